// What vrix prints to show the way: the list of commands (bare `vrix`,
// `vrix help`, a group alone), one command's help, every global option
// (`vrix help globals`), the closest names to a mistyped command, and the
// two lines of a usage error.
#pragma once

#include <string>
#include <vector>

#include "command_table.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace vrixcli {

// The commands directly below `group` ("" for the top, "bucket"), one line
// each with its summary, and how to learn more.
std::string CommandListing(const std::string& group);

// `vrix --help`: the listing, then the exit statuses.
std::string TopHelp();

// One command's help: its usage line and summary, its arguments and its own
// options, the global options that matter to it, a pointer to the rest,
// and its examples. `sub` is the command as declared.
std::string CommandHelp(const CommandEntry& entry, const CLI::App* sub);

// `vrix help globals`: every global option, then the variables and keys.
std::string GlobalsHelp();

// The names below `group` closest to `word` by edit distance (letters
// added, dropped, changed or swapped), when any is close enough to be
// what was meant; several only when they are equally close.
std::vector<std::string> ClosestCommands(const std::string& group, const std::string& word);

// "unknown command 'lst'; did you mean 'ls'?" (without "vrix: " and line
// end); `group` is "" for the top.
std::string UnknownCommandLine(const std::string& group, const std::string& word);

// "-r, --recursive", "--part-size SIZE", "PATH".
std::string OptionSynopsis(const CLI::Option* option);

// The word that names the help's extra topic.
constexpr char kGlobalsTopic[] = "globals";

}  // namespace vrixcli
