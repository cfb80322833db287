// The checks every command makes of its arguments before any request, and
// the refusal they end in: one line naming the argument and what is wrong
// with it (exit status 64).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace vrixcli {

struct Invocation;
struct Selection;
struct TreeOptions;

// An argument refused before any request, told in one line: "COMMAND: why".
struct RefusedArgument : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws RefusedArgument when `value`, a remote path given as `label`, is
// unusable (see RemotePathProblem).
void CheckRemotePath(const std::string& command, const char* label, const std::string& value);

// A remote argument may name its account and bucket as sync's sides do
// (remote_form.h): the form is taken off *arg, and what it names goes to
// run->named_remote, which every remote argument of the command must agree
// with.
void TakeRemoteMark(const std::string& command, Invocation* run, std::string* arg);

// The --include, --exclude and --shard flags of `sub`, read into *selection.
void ReadSelection(const std::string& command, const CLI::App* sub, Selection* selection);

// An empty bucket name is refused.
void CheckBucketName(const std::string& command, const std::string& name);

// --links of the commands that read a local tree: skip or follow.
void AddLinksFlag(CLI::App* sub, TreeOptions* tree);

// KEY=VALUE arguments; false with *error for a malformed or reserved one.
bool ParseFields(const std::vector<std::string>& args,
                 std::vector<std::pair<std::string, std::string>>* out, std::string* error);

}  // namespace vrixcli
