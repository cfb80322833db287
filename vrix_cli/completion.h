// vrix completion bash|zsh|fish: a completion script made from the command
// tree itself, so every subcommand and flag vrix takes is offered and none
// it does not. Profile names are read from the configuration file when the
// user presses TAB, through `vrix config profiles`.
#pragma once

#include <string>

namespace CLI {
class App;
}  // namespace CLI

namespace vrixcli {

// The shells a script is made for.
constexpr const char* kCompletionShells[] = {"bash", "zsh", "fish"};

// The script for `shell` (one of kCompletionShells) from the tree under
// `root`.
std::string CompletionScript(CLI::App* root, const std::string& shell);

}  // namespace vrixcli
