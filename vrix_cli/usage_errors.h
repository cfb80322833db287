// The text of a usage error: one sentence naming the command, the option
// or argument and what it takes, then the command's usage line, in place
// of the parser's own wording. Exit status 64 goes with it.
#pragma once

#include <string>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace vrixcli {

// The words of the deepest command `root` parsed ("bucket rm"); empty when
// none.
std::string ParsedCommand(CLI::App* root);

// The lines (each ending in "\n", each but the usage line starting with
// "vrix: ") for `error`, which the parse of `root` threw.
std::string ParseErrorText(const CLI::ParseError& error, CLI::App* root);

// The lines for a refusal `why` ("rm: PATH \"\" is empty") of the command
// `words`: the refusal and the command's usage line.
std::string RefusalText(const std::string& why, const std::string& words);

}  // namespace vrixcli
