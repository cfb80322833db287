// Finding the way in vrix: the listing of commands, help, the closest names
// to a mistyped command, usage errors that name what is wrong and print the
// command's usage line, and a wrong host that ends the run at its first
// request. The command table is read in-process and the program is run
// against the emulator.
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "cli_env.h"
#include "command_help.h"
#include "command_table.h"
#include "global_options.h"

namespace clitest {
namespace {

using vrixtest::ProcessOptions;
using vrixtest::ProcessResult;
using vrixtest::TempDir;

std::size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The command line of vrix as a run declares it, for reading back what the
// table declared.
struct DeclaredCommandLine {
  DeclaredCommandLine() : io{out, err}, globals(&app) {
    vrixcli::CommandSetup setup;
    setup.root = &app;
    setup.globals = &globals;
    setup.env = &env;
    setup.io = &io;
    setup.invocation = &invocation;
    setup.kept = std::make_shared<std::vector<std::shared_ptr<void>>>();
    vrixcli::DeclareCommands(&app, setup);
  }
  CLI::App app{"vrix", "vrix"};
  std::ostringstream out, err;
  vrixcli::Io io;
  vrixcli::GlobalOptions globals;
  vrixsdk::EnvLookup env = [](const char*) -> const char* { return nullptr; };
  vrixcli::Invocation invocation;
};

// The usage line the declared arguments call for: "[OPTIONS]" when the
// command has options of its own beside help, then each positional in
// order, optional ones in brackets, repeatable ones followed by "...".
std::string UsageFromDeclaration(const std::string& name, const CLI::App* sub) {
  std::string usage = "vrix " + name;
  bool options = false;
  std::string positionals;
  for (const CLI::Option* option : sub->get_options()) {
    if (option->nonpositional()) {
      options = options || option != sub->get_help_ptr();
      continue;
    }
    std::string word = option->get_name();
    if (option->get_items_expected_max() > 1) word += "...";
    positionals += " " + (option->get_required() ? word : "[" + word + "]");
  }
  return usage + (options ? " [OPTIONS]" : "") + positionals;
}

TEST(CommandTable, EveryUsageLineMatchesTheArgumentsItsCommandDeclares) {
  DeclaredCommandLine line;
  std::size_t commands = 0;
  for (const vrixcli::CommandEntry& entry : vrixcli::CommandTable()) {
    SCOPED_TRACE(entry.name);
    const CLI::App* sub = vrixcli::FindSubcommand(&line.app, entry.name);
    ASSERT_NE(sub, nullptr) << "declared on the command line";
    EXPECT_EQ(sub->get_description(), entry.summary);
    if (entry.IsGroup()) {
      EXPECT_TRUE(entry.usage.empty());
      continue;
    }
    ++commands;
    EXPECT_EQ(entry.usage, UsageFromDeclaration(entry.name, sub));
    EXPECT_FALSE(entry.examples.empty()) << "every command shows an example";
    for (const vrixcli::Example& example : entry.examples) {
      // Its words, after global options where the example has them.
      const std::string words = " " + entry.name;
      const std::string padded = example.line + " ";
      EXPECT_EQ(example.line.compare(0, 4, "vrix") == 0 || example.line.find("vrix ") != std::string::npos, true)
          << example.line;
      EXPECT_NE(padded.find(words + " "), std::string::npos) << example.line;
    }
  }
  EXPECT_GT(commands, 0u);
}

// What the program prints for --help and for a usage error is that same
// usage line.
TEST(CommandTable, HelpAndUsageErrorsPrintTheRegisteredUsageLine) {
  for (const vrixcli::CommandEntry& entry : vrixcli::CommandTable()) {
    if (entry.IsGroup()) continue;
    SCOPED_TRACE(entry.name);
    std::vector<std::string> words;
    std::istringstream split(entry.name);
    for (std::string w; split >> w;) words.push_back(w);
    std::vector<std::string> help = words;
    help.push_back("--help");
    ProcessResult r = Vrix(help);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Usage: " + entry.usage);
    std::vector<std::string> wrong = words;
    wrong.push_back("--no-such-option");
    r = Vrix(wrong);
    EXPECT_EQ(r.exit_status, 64);
    EXPECT_EQ(r.err, "vrix: " + entry.name + ": --no-such-option is not an option of " + entry.name +
                         " nor a global one; run 'vrix help " + entry.name + "' for its options\n" +
                         "Usage: " + entry.usage + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandTable, TheClosestNamesAreOfferedForAMistypedCommand) {
  const struct {
    const char* group;
    const char* word;
    std::vector<std::string> closest;
  } cases[] = {
      {"", "lst", {"ls"}},         // a letter too many
      {"", "sycn", {"sync"}},      // two letters swapped
      {"", "buckt", {"bucket"}},   // a letter missing
      {"", "buck", {"bucket"}},    // the start of a name
      {"", "gat", {"cat", "get"}}, // equally close: both, in the listing's order
      {"", "delete", {}},          // nothing near
      {"", "x", {}},               // one letter is no command
      {"bucket", "crate", {"create"}},
      {"bucket", "sync", {}},      // a command of another level is not offered
      {"config", "shwo", {"show"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.group) + " " + c.word);
    EXPECT_EQ(vrixcli::ClosestCommands(c.group, c.word), c.closest);
  }
  EXPECT_EQ(vrixcli::UnknownCommandLine("", "gat"), "unknown command 'gat'; did you mean 'cat' or 'get'?");
  EXPECT_EQ(vrixcli::UnknownCommandLine("bucket", "crate"),
            "unknown command 'bucket crate'; did you mean 'bucket create'?");
  EXPECT_EQ(vrixcli::UnknownCommandLine("", "delete"),
            "unknown command 'delete'; run 'vrix help' for the list");
}

// The manual names every command of the table and has the sections a
// reader looks for.
TEST(CommandTable, TheManualNamesEveryCommand) {
  std::ifstream in(std::string(VRIX_SOURCE_DIR) + "/man/vrix.1");
  ASSERT_TRUE(in.good());
  std::stringstream text;
  text << in.rdbuf();
  const std::string man = text.str();
  for (const vrixcli::CommandEntry& entry : vrixcli::CommandTable()) {
    SCOPED_TRACE(entry.name);
    const std::size_t space = entry.name.find(' ');
    if (entry.IsGroup()) {
      // Named by its commands: "\fBbucket ls\fR".
      EXPECT_NE(man.find("\\fB" + entry.name + " "), std::string::npos);
      continue;
    }
    if (space == std::string::npos) {
      EXPECT_NE(man.find("\\fB" + entry.name + "\\fR"), std::string::npos);
      continue;
    }
    // "bucket rm" is on the line of its group: "\fBbucket ls\fR | ... \fBrm\fR".
    const std::string group = entry.name.substr(0, space), word = entry.name.substr(space + 1);
    bool found = man.find("\\fB" + entry.name + "\\fR") != std::string::npos;
    for (std::size_t at = man.find("\\fB" + group + " "); !found && at != std::string::npos;
         at = man.find("\\fB" + group + " ", at + 1)) {
      const std::string line = man.substr(at, man.find('\n', at) - at);
      found = line.find("\\fB" + word + "\\fR") != std::string::npos;
    }
    EXPECT_TRUE(found);
  }
  for (const char* section : {".SH EXAMPLES", ".SH FILES", ".SH ENVIRONMENT", ".SH EXIT STATUS",
                              ".SH SEE ALSO", "128+N"}) {
    EXPECT_NE(man.find(section), std::string::npos) << section;
  }
}

// ---- the program -----------------------------------------------------------

// The rows of a person's first minutes: each was a raw parser message or
// silence before.
TEST(FindingTheWay, ListingsHelpAndUsageErrors) {
  TempDir dir;
  Emu().AddBucket("way");
  const std::string conf = WriteConfig(dir, "way");
  const std::string site = dir.path() + "/site";
  ASSERT_EQ(::mkdir(site.c_str(), 0700), 0);
  dir.WriteFile("site/index.html", "<p>hello</p>\n");
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out_has;  // "" for none expected at all
    std::string err;      // the whole of standard error, when `err_is_whole`
    bool err_is_whole;
    std::vector<std::string> err_has;
  } cases[] = {
      {"mistyped command", {"lst", "/"}, 64, "", "vrix: unknown command 'lst'; did you mean 'ls'?\n", true, {}},
      {"swapped letters", {"sycn", "a", "b"}, 64, "", "vrix: unknown command 'sycn'; did you mean 'sync'?\n",
       true, {}},
      {"mistyped in a group", {"bucket", "lst"}, 64, "",
       "vrix: unknown command 'bucket lst'; did you mean 'bucket ls'?\n", true, {}},
      {"bare vrix", {}, 64, "", "", false, {"Commands:\n", "\n  sync ", "\n  bucket ", "vrix help globals"}},
      {"bare group", {"bucket"}, 64, "", "", false, {"Commands of vrix bucket:\n", "\n  create ", "\n  rm "}},
      {"bare config", {"config"}, 64, "", "", false, {"\n  init ", "\n  show ", "\n  profiles "}},
      {"missing argument", {"put", "loc/one.txt"}, 64, "",
       "vrix: put: missing REMOTE (remote path; one ending in / gets the local name)\n"
       "Usage: vrix put [OPTIONS] LOCAL REMOTE\n",
       true, {}},
      {"option of other commands", {"du", "--shard", "0/2", "/"}, 64, "",
       "vrix: du: --shard is not an option of du; --shard I/N is an option of check, copy, get, ls, sync, urls\n"
       "Usage: vrix du [OPTIONS] [PATH]\n",
       true, {}},
      {"one argument too many", {"stat", "/a", "/b"}, 64, "",
       "vrix: stat: unexpected argument \"/b\"; stat takes PATH\nUsage: vrix stat PATH\n", true, {}},
      {"value of the wrong form", {"du", "--depth", "deep", "/"}, 64, "", "", false,
       {"vrix: du: --depth takes N (", ", not \"deep\"\nUsage: vrix du [OPTIONS] [PATH]\n"}},
      {"switch and its negation", {"--progress", "--no-progress", "ls"}, 64, "", "", false,
       {"vrix: ls: --no-progress and --progress contradict each other: give one\n"}},
      {"a value missing", {"ls", "--shard"}, 64, "", "", false, {"vrix: ls: --shard takes I/N (", "; none was given\n"}},
      {"help", {"help"}, 0, "\n  sync ", "", true, {}},
      {"help of a command", {"help", "sync"}, 0, "Usage: vrix sync [OPTIONS] SRC DST\n", "", true, {}},
      {"help of a group's command", {"help", "bucket", "rm"}, 0, "Usage: vrix bucket rm [OPTIONS] NAME\n", "",
       true, {}},
      {"help of a group", {"help", "config"}, 0, "Commands of vrix config:\n", "", true, {}},
      {"help of nothing known", {"help", "lst"}, 64, "", "vrix: help: unknown command 'lst'; did you mean 'ls'?\n",
       true, {}},
      {"options after the arguments", {"--config", conf, "sync", "--max-delete", "1", site, "vrix:/www"}, 0, "",
       "", false, {}},
      {"option after the path", {"--config", conf, "ls", "/", "-l"}, 0, "www", "", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = Vrix(c.args);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    if (c.out_has.empty()) {
      if (c.status != 0) {
        EXPECT_EQ(r.out, "");
      }
    } else {
      EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    }
    if (c.err_is_whole) {
      EXPECT_EQ(r.err, c.err);
    }
    for (const std::string& part : c.err_has) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
    for (const char* raw : {"is required", "were not expected", "Excludes", "excludes", "A subcommand",
                            "Run 'vrix --help'"}) {
      EXPECT_EQ(r.err.find(raw), std::string::npos) << raw << "\n" << r.err;
    }
  }
}

// A command's help: its own options, the global options that matter to it
// and not the others, the pointer to the rest, then examples.
TEST(FindingTheWay, ACommandsHelpShowsWhatMattersToIt) {
  ProcessResult r = Vrix({"sync", "--help"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string& help = r.out;
  const std::size_t own = help.find("\nOptions:\n"), globals = help.find("\nGlobal options that matter here"),
                    pointer = help.find("\nRun 'vrix help globals' for every global option.\n"),
                    examples = help.find("\nExamples:\n  vrix sync ");
  ASSERT_NE(own, std::string::npos) << help;
  ASSERT_NE(globals, std::string::npos) << help;
  ASSERT_NE(pointer, std::string::npos) << help;
  ASSERT_NE(examples, std::string::npos) << help;
  EXPECT_LT(own, globals);
  EXPECT_LT(globals, pointer);
  EXPECT_LT(pointer, examples);
  EXPECT_NE(help.find("  --max-delete N ", own), std::string::npos);
  EXPECT_NE(help.find("  --jobs N ", globals), std::string::npos) << "walks and copies show --jobs";
  EXPECT_EQ(help.find("--ca-file"), std::string::npos) << "the other global options are behind the pointer";
  EXPECT_EQ(help.find("--retries"), std::string::npos);
  EXPECT_EQ(Count(help, "  --jobs N "), 1u);
}

// ---- a host that cannot be reached -------------------------------------------

// A loopback port nothing listens on: bound, then closed.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// A refused connection on the first request ends the run after that one
// try, with one line naming the host and where it came from; -v shows that
// no second try was made (the default retries would make ten more).
TEST(UnreachableHost, TheFirstRequestRefusedEndsTheRunWithOneLine) {
  const int port = ClosedPort();
  ASSERT_GT(port, 0);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  TempDir dir;
  const std::string profile_file =
      dir.WriteFile("p.ini", "[default]\napp_id = 1\nsecret_id = s\nsecret_key = k\nbucket = b\napi_host = " +
                                 host + "\n");
  const std::string account_only =
      dir.WriteFile("a.ini", "[default]\napp_id = 1\nsecret_id = s\nsecret_key = k\nbucket = b\n");
  ::chmod(profile_file.c_str(), 0600);
  ::chmod(account_only.c_str(), 0600);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string origin;
  } cases[] = {
      {"flag", {"--config", account_only, "--api-host", host, "ls", "/"}, {}, "(given by --api-host)"},
      {"variable", {"--config", account_only, "stat", "/"}, {{"VRIX_API_HOST", host}}, "(from VRIX_API_HOST)"},
      {"profile", {"--config", profile_file, "du", "/"}, {}, "(from api_host of profile default in " + profile_file + ")"},
      {"a copy", {"--config", account_only, "--api-host", host, "sync", dir.path(), "vrix:/x"}, {},
       "(given by --api-host)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool verbose : {false, true}) {
      ProcessOptions options;
      options.env = c.env;
      options.env.emplace("VRIX_API_HOST", "");
      options.timeout_seconds = 30;
      std::vector<std::string> args = c.args;
      if (verbose) args.insert(args.begin(), "-v");
      // Not through the shared emulator's hosts: they would stand in for
      // the ones under test.
      std::vector<std::string> argv{VRIX_BIN};
      argv.insert(argv.end(), args.begin(), args.end());
      ProcessResult r = vrixtest::RunProcess(argv, options);
      EXPECT_EQ(r.exit_status, 1) << r.err;
      const std::string line = "vrix: API host " + host + " " + c.origin + " cannot be reached: ";
      EXPECT_EQ(r.err.compare(0, line.size(), line), 0) << r.err;
      if (verbose) {
        EXPECT_EQ(Count(r.err, "vrix: try 1 of 11 failed: "), 1u) << r.err;
        EXPECT_EQ(Count(r.err, "; not tried again\n"), 1u) << r.err;
        EXPECT_EQ(Count(r.err, "vrix: try 2 "), 0u) << r.err;
        EXPECT_EQ(Lines(r.err), 2u) << r.err;
      } else {
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
      }
    }
  }
}

// With no host named anywhere the build's placeholder is used, and the
// line says so and what to do.
TEST(UnreachableHost, ThePlaceholderHostSaysToRunConfigInit) {
  TempDir dir;
  const std::string account_only =
      dir.WriteFile("a.ini", "[default]\napp_id = 1\nsecret_id = s\nsecret_key = k\nbucket = b\n");
  ::chmod(account_only.c_str(), 0600);
  ProcessOptions options;
  options.env["VRIX_API_HOST"] = "";
  options.timeout_seconds = 30;
  ProcessResult r = vrixtest::RunProcess({VRIX_BIN, "--config", account_only, "stat", "/"}, options);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("(the build's placeholder: run vrix config init) cannot be reached: "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
}

}  // namespace
}  // namespace clitest
