#include "app.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>

#include "command_args.h"
#include "command_help.h"
#include "command_table.h"
#include "exit_status.h"
#include "first_contact.h"
#include "global_options.h"
#include "profile_account.h"
#include "run_record.h"
#include "std_output.h"
#include "stop_signals.h"
#include "usage_errors.h"

#ifndef VRIX_CLI_VERSION
#define VRIX_CLI_VERSION "1.4.0"
#endif

namespace vrixcli {

const char kVrixVersion[] = VRIX_CLI_VERSION;

int RunVrix(const std::vector<std::string>& args, const vrixsdk::EnvLookup& env, Io& io) {
  CLI::App app{"vrix: files and buckets of the vrix storage service", "vrix"};
  // Bare `vrix` and a group alone list what is there: told after the parse.
  app.require_subcommand(0, 1);
  app.fallthrough();
  app.set_help_flag("-h,--help", "Print this help and exit");
  bool show_version = false;
  app.add_flag("--version", show_version, "Print the version of vrix and of its SDK and exit");

  // The global settings' flags, from the settings table.
  GlobalOptions global_options(&app);

  // The commands, from the command table; the one parsed records what it
  // runs in `invocation`.
  Invocation invocation;
  std::optional<std::vector<std::string>> profiles;
  invocation.profile_names = [&]() -> const std::vector<std::string>& {
    if (!profiles) {
      bool named = false;
      profiles = ProfileNames(ConfigPath(global_options.Given(), env, &named));
    }
    return *profiles;
  };
  CommandSetup setup;
  setup.root = &app;
  setup.globals = &global_options;
  setup.env = &env;
  setup.io = &io;
  setup.invocation = &invocation;
  setup.kept = std::make_shared<std::vector<std::shared_ptr<void>>>();
  DeclareCommands(&app, setup);

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    const std::string words = ParsedCommand(&app);
    const CommandEntry* entry = FindCommand(words);
    if (entry == nullptr) {
      io.out << TopHelp();
    } else if (entry->IsGroup()) {
      io.out << CommandListing(words);
    } else {
      io.out << CommandHelp(*entry, FindSubcommand(&app, words));
    }
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    io.out << TopHelp();
    return kExitOk;
  } catch (const RefusedArgument& e) {
    io.err << RefusalText(e.what(), ParsedCommand(&app));
    return kExitUsage;
  } catch (const CLI::ParseError& e) {
    if (show_version) {
      io.out << "vrix " << kVrixVersion << " (SDK " << vrixsdk::SdkVersion() << ")\n";
      return kExitOk;
    }
    io.err << ParseErrorText(e, &app);
    return kExitUsage;
  }

  if (show_version) {
    io.out << "vrix " << kVrixVersion << " (SDK " << vrixsdk::SdkVersion() << ")\n";
    return kExitOk;
  }
  if (const std::string words = ParsedCommand(&app);
      words.empty() || FindCommand(words) == nullptr || FindCommand(words)->IsGroup()) {
    // A command is missing: the list of those there are, as a usage error.
    io.err << CommandListing(words);
    return kExitUsage;
  }
  // The run's log and figure files, checked before anything is read or sent.
  if (std::string why; !RunRecord::Current().Start(global_options.Outputs(), ParsedCommand(&app), &why)) {
    io.err << "vrix: " << why << "\n";
    return kExitUsage;
  }
  if (invocation.offline_alone) return invocation.offline(Settings());
  // Every setting is resolved and checked before any request.
  Settings settings;
  SettingsError settings_error;
  if (!ResolveRun(global_options.Given(), env, &settings, &settings_error)) {
    io.err << "vrix: " << settings_error.message << "\n";
    return settings_error.exit_status;
  }
  if (invocation.offline) return invocation.offline(settings);
  std::string error;
  if (!invocation.named_remote.profile().empty()) {
    // The remote arguments name another profile's account: the run is
    // made with it.
    if (!SettingsOfProfile(settings, invocation.named_remote.profile(), &settings, &error)) {
      io.err << "vrix: " << error << "\n";
      return kExitConfig;
    }
  }
  if (!CheckAccount(settings, &error)) {
    io.err << "vrix: " << error << "\n";
    return kExitConfig;
  }
  const Account& account = settings.account;
  if (!settings.profile.file.empty() &&
      settings.Origin(SettingId::kSecretKey).source == SettingSource::kProfile) {
    const std::string warning = ConfigPermissionWarning(settings.profile.file);
    if (!warning.empty()) io.err << "vrix: " << warning << "\n";
  }

  StopSignals stop;
  auto first_contact = std::make_shared<FirstContact>(settings, io.err);
  std::unique_ptr<vrixsdk::Client> client =
      MakeClient(settings, account, stop.cancel_flag(), &io.err, first_contact);
  // The command's messages pass a gate that closes when the host could not
  // be reached at all: the one line about it says everything.
  FirstContact::Gate gate(io.err.rdbuf(), *first_contact);
  std::ostream gated_err(&gate);
  Io run_io{io.out, gated_err, io.err_fd, io.err_is_terminal, io.out_is_terminal, io.in_fd};
  Context ctx{settings, account, *client, run_io,
              invocation.named_remote.bucket().empty() ? settings.bucket
                                                       : invocation.named_remote.bucket()};
  if (invocation.needs_bucket && ctx.bucket.empty()) {
    io.err << "vrix: no bucket: give --bucket NAME, set VRIX_BUCKET, or set bucket in "
           << (settings.profile.name.empty() ? std::string("a profile")
                                             : settings.profile.tools_form
                                                   ? "SrcStorageBucket in " + settings.profile.file
                                                   : settings.profile.Label())
           << "\n";
    return kExitConfig;
  }
  int status = invocation.run(ctx);
  // A run asked to stop ends as the signal asked, whatever the command made
  // of its cancelled requests.
  if (const int signo = CaughtStopSignal(); signo != 0) status = 128 + signo;
  RunRecord::Current().Summarize(status, settings, io);
  io.out.flush();
  gated_err.flush();
  return status;
}

int VrixMain(int argc, char** argv) {
  // A write to a closed pipe or socket fails with EPIPE instead of killing
  // the run; standard output tells it apart (see std_output.h).
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  OutputBuffer out_buffer(1);
  std::ostream out(&out_buffer);
  Io io{out, std::cerr, 2, ::isatty(2) == 1, ::isatty(1) == 1};
  int status = RunVrix(args, [](const char* name) { return std::getenv(name); }, io);
  status = RunRecord::Current().Finish(status, std::cerr);
  return FinishOutput(out, out_buffer, std::cerr, status);
}

}  // namespace vrixcli
