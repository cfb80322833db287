// The commands that send nothing: config show, profiles and init, and
// completion.
#include <unistd.h>

#include <array>

#include <CLI/CLI.hpp>

#include "command_table.h"
#include "completion.h"
#include "config_commands.h"
#include "global_options.h"
#include "setting_table.h"

namespace vrixcli {
namespace {

// vrix config init: the file and the profile as a run would find them, the
// values given checked as the flags they are.
int InitProfile(const GlobalFlags& flags, const vrixsdk::EnvLookup& env, Io& io) {
  Settings checked;
  SettingsError error;
  const vrixsdk::EnvLookup no_environment = [](const char*) -> const char* { return nullptr; };
  if (!ResolveSettings(flags, no_environment, &checked, &error)) {
    io.err << "vrix: config init: " << error.message << "\n";
    return error.exit_status;
  }
  ConfigInitRequest request;
  bool named = false;
  request.path = ConfigPath(flags, env, &named);
  if (request.path.empty()) {
    io.err << "vrix: config init: no place for the file: give --config FILE\n";
    return kExitUsage;
  }
  if (const std::optional<std::string>& profile = flags.Get(SettingId::kProfile)) {
    request.profile = *profile;
  } else if (const char* variable = env("VRIX_PROFILE"); variable != nullptr) {
    request.profile = variable;
  }
  if (request.profile.find_first_of(std::string("[]\n\r\0", 5)) != std::string::npos) {
    io.err << "vrix: config init: a profile name may not hold \"[\", \"]\" or a line break\n";
    return kExitUsage;
  }
  for (const SettingRow& row : SettingTable()) {
    if (row.profile_key == nullptr) continue;
    if (const std::optional<std::string>& given = flags.Get(row.id)) request.given[row.profile_key] = *given;
  }
  request.ask = ::isatty(0) == 1;
  return RunConfigInit(request, io);
}

void DeclareConfigShow(CommandSetup& s) {
  Invocation* run = s.invocation;
  Io* io = s.io;
  s.sub->callback([=] { run->offline = [=](const Settings& settings) { return RunConfigShow(settings, *io); }; });
}

void DeclareConfigProfiles(CommandSetup& s) {
  Invocation* run = s.invocation;
  Io* io = s.io;
  s.sub->callback(
      [=] { run->offline = [=](const Settings& settings) { return RunConfigProfiles(settings, *io); }; });
}

struct InitValues {
  std::array<std::string, kSettingCount> text;
  std::vector<std::pair<SettingId, CLI::Option*>> options;
};

void DeclareConfigInit(CommandSetup& s) {
  auto* v = s.Keep<InitValues>();
  // The account has no global flag; config init gives it three of its own.
  for (SettingId id : {SettingId::kAppId, SettingId::kSecretId, SettingId::kSecretKey}) {
    const SettingRow& row = RowOf(id);
    std::string flag = std::string("--") + row.profile_key;
    for (char& c : flag) c = c == '_' ? '-' : c;
    v->options.emplace_back(
        row.id, s.sub->add_option(flag, v->text[static_cast<std::size_t>(row.id)], row.help)
                    ->type_name(row.id == SettingId::kSecretKey ? "KEY" : "ID"));
  }
  Invocation* run = s.invocation;
  const GlobalOptions* globals = s.globals;
  const vrixsdk::EnvLookup* env = s.env;
  Io* io = s.io;
  s.sub->callback([=] {
    run->offline_alone = true;
    run->offline = [=](const Settings&) {
      GlobalFlags flags = globals->Given();
      for (const auto& [id, option] : v->options) {
        if (option->count() > 0) flags.Set(id, v->text[static_cast<std::size_t>(id)]);
      }
      return InitProfile(flags, *env, *io);
    };
  });
}

void DeclareCompletion(CommandSetup& s) {
  auto* shell = s.Keep<std::string>();
  s.sub->add_option("SHELL", *shell, "bash, zsh or fish")
      ->required()
      ->check(CLI::IsMember({"bash", "zsh", "fish"}).description(""));
  Invocation* run = s.invocation;
  CLI::App* root = s.root;
  Io* io = s.io;
  s.sub->callback([=] {
    run->offline_alone = true;
    run->offline = [=](const Settings&) {
      io->out << CompletionScript(root, *shell);
      return static_cast<int>(kExitOk);
    };
  });
}

}  // namespace

void AddConfigCommands(std::vector<CommandEntry>* table) {
  table->push_back({"config", "write, show and list the configuration's profiles", "", {}, {}, nullptr});
  table->push_back({"config init",
                    "write a profile from the flags given, asking on a terminal for the rest",
                    "vrix config init [OPTIONS]",
                    {{"vrix config init", "asks for each value, offering the build's hosts"},
                     {"vrix --profile work --api-host api.example.com config init --app-id 1 "
                      "--secret-id ID --secret-key KEY",
                      "a profile without questions"}},
                    {SettingId::kConfig, SettingId::kProfile, SettingId::kApiHost,
                     SettingId::kDownloadHost, SettingId::kBucket},
                    DeclareConfigInit,
                    "The profile is --profile NAME, else [default]. The global flags given\n"
                    "(--bucket, --api-host, --jobs...) are written to it too; on a terminal the\n"
                    "account values missing are asked for, then the bucket and the API and\n"
                    "download hosts, offering the build's (an empty answer keeps them)."});
  table->push_back({"config show",
                    "print every setting, its value and where it came from (the secret key masked)",
                    "vrix config show",
                    {{"vrix --profile work config show", "what a run with that profile would use"}},
                    {SettingId::kConfig, SettingId::kProfile, SettingId::kJson}, DeclareConfigShow});
  table->push_back({"config profiles", "print the names of the configuration file's profiles",
                    "vrix config profiles", {{"vrix config profiles", "one name a line"}},
                    {SettingId::kConfig}, DeclareConfigProfiles});
  table->push_back({"completion", "print a completion script for bash, zsh or fish",
                    "vrix completion SHELL",
                    {{"source <(vrix completion bash)", "completion in this bash"},
                     {"vrix completion fish > ~/.config/fish/completions/vrix.fish", "for fish"}},
                    {}, DeclareCompletion});
}

}  // namespace vrixcli
