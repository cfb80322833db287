// The commands of vrix, one entry each: the words that name it, what it
// does in one line, its usage line, examples, the global options that matter
// to it, and the function that declares its arguments and options on its
// subcommand and records what a parsed command line runs. Each command file
// adds its own entries (the Add*Commands functions below, called in the
// order of the listing, so no entry depends on what a linker keeps); the
// command line, the help, the usage errors and the completion scripts are
// all made from this one table.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context.h"
#include "remote_form.h"
#include "settings.h"

namespace CLI {
class App;
}  // namespace CLI

namespace vrixcli {

class GlobalOptions;

// What a parsed command line asks the run to do, filled by the callback of
// the command that was parsed.
struct Invocation {
  // A command that talks to the service.
  std::function<int(Context&)> run;
  // Whether `run` needs a bucket; the bucket commands name their own.
  bool needs_bucket = true;
  // The account and bucket the remote arguments named
  // ("PROFILE:BUCKET/PATH", see remote_form.h), over the configured ones.
  NamedRemote named_remote;
  // The profile names of the configuration file, which tell a remote form
  // from a local path; read when first asked, once the global options are
  // known.
  std::function<const std::vector<std::string>&()> profile_names;
  // A command that sends nothing and needs no account records itself here
  // instead; it gets the resolved settings, or none when `offline_alone`.
  std::function<int(const Settings&)> offline;
  bool offline_alone = false;
};

// What a command's declaration is handed.
struct CommandSetup {
  CLI::App* sub = nullptr;   // the command's own subcommand
  CLI::App* root = nullptr;  // the whole command line
  const GlobalOptions* globals = nullptr;
  const vrixsdk::EnvLookup* env = nullptr;
  Io* io = nullptr;
  Invocation* invocation = nullptr;
  // Where the values a parse fills are kept: as long as the command line.
  std::shared_ptr<std::vector<std::shared_ptr<void>>> kept;

  // A new T, kept as long as the command line, for the parse to fill.
  template <typename T>
  T* Keep() {
    auto value = std::make_shared<T>();
    kept->push_back(value);
    return value.get();
  }
};

// One line of a command's examples.
struct Example {
  std::string line;  // "vrix ls -l /photos"
  std::string says;  // what it does
};

struct CommandEntry {
  std::string name;     // its words: "ls", "bucket rm"; a group is "bucket"
  std::string summary;  // one line, lower case, no full stop
  // "vrix ls [OPTIONS] [PATH]": every positional in the order declared,
  // optional ones in brackets, repeatable ones followed by "...". Empty for
  // a group, whose help lists its commands.
  std::string usage;
  std::vector<Example> examples;
  // The global options its help shows beside its own; the rest are behind
  // `vrix help globals`.
  std::vector<SettingId> globals;
  // Declares the arguments and options on setup.sub and the callback that
  // fills setup.invocation. Null for a group.
  std::function<void(CommandSetup&)> declare;
  // More about it, for its help alone; may be empty.
  std::string details = {};

  bool IsGroup() const { return !declare; }
};

// Every command and group, in the order of the listing.
const std::vector<CommandEntry>& CommandTable();
// The entry named by `words` ("bucket rm"); null when none is.
const CommandEntry* FindCommand(const std::string& words);

// Declares every command of the table on `root` (which has the global
// options already), each from a copy of `setup`.
void DeclareCommands(CLI::App* root, const CommandSetup& setup);

// The subcommand of `root` named by `words` ("bucket rm"); null when none.
CLI::App* FindSubcommand(CLI::App* root, const std::string& words);

// The entries of each command file.
void AddObjectCommands(std::vector<CommandEntry>* table);
void AddTransferCommands(std::vector<CommandEntry>* table);
void AddTreeCommands(std::vector<CommandEntry>* table);
void AddWalkCommands(std::vector<CommandEntry>* table);
void AddBucketCommands(std::vector<CommandEntry>* table);
void AddConfigCommands(std::vector<CommandEntry>* table);
void AddHelpCommand(std::vector<CommandEntry>* table);

}  // namespace vrixcli
