// The flags that choose files of a tree, added to a subcommand and read
// back after parsing: --include and --exclude (repeatable, kept in the
// order typed) and, where given, --shard I/N.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "path_filter.h"

namespace vrixcli {

void AddSelectionFlags(CLI::App* sub, bool with_shard);
// The selection the parsed flags of `sub` ask for; false with *error for
// an unusable --shard.
bool ReadSelectionFlags(const CLI::App* sub, Selection* selection, std::string* error);

}  // namespace vrixcli
