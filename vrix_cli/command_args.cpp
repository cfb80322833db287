#include "command_args.h"

#include <CLI/CLI.hpp>

#include "command_table.h"
#include "commands.h"
#include "context.h"
#include "selection_flags.h"
#include "vrixsdk/client.h"

namespace vrixcli {

void CheckRemotePath(const std::string& command, const char* label, const std::string& value) {
  const std::string why = RemotePathProblem(value);
  if (!why.empty()) {
    throw RefusedArgument(command + ": " + label + " \"" + vrixsdk::Printable(value) + "\" " + why);
  }
}

void TakeRemoteMark(const std::string& command, Invocation* run, std::string* arg) {
  std::string why;
  if (!run->named_remote.Take(arg, run->profile_names(), &why)) {
    throw RefusedArgument(command + ": " + why);
  }
}

void ReadSelection(const std::string& command, const CLI::App* sub, Selection* selection) {
  std::string why;
  if (!ReadSelectionFlags(sub, selection, &why)) throw RefusedArgument(command + ": " + why);
}

void CheckBucketName(const std::string& command, const std::string& name) {
  if (name.empty()) throw RefusedArgument(command + ": NAME \"\" is empty");
}

void AddLinksFlag(CLI::App* sub, TreeOptions* tree) {
  sub->add_option_function<std::string>(
         "--links",
         [tree](const std::string& value) {
           if (!ParseLinkMode(value, &tree->links)) {
             throw CLI::ValidationError("--links", "must be skip or follow, not [" + value + "]");
           }
         },
         "symbolic links of a local source: skip (the default; counted in the summary) or "
         "follow")
      ->type_name("skip|follow");
}

bool ParseFields(const std::vector<std::string>& args,
                 std::vector<std::pair<std::string, std::string>>* out, std::string* error) {
  for (const std::string& a : args) {
    std::size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) {
      *error = "expected KEY=VALUE, got \"" + a + "\"";
      return false;
    }
    std::string key = a.substr(0, eq);
    if (vrixsdk::IsReservedField(key)) {
      *error = "\"" + key + "\" is filled by vrix itself and cannot be set";
      return false;
    }
    out->emplace_back(std::move(key), a.substr(eq + 1));
  }
  return true;
}

}  // namespace vrixcli
