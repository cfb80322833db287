// The flags that choose files of a tree, added to a subcommand and read
// back after parsing: --include and --exclude and the files of patterns
// --include-from and --exclude-from (repeatable, kept in the order typed),
// --files-from and, where given, --shard I/N.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "path_filter.h"

namespace vrixcli {

void AddSelectionFlags(CLI::App* sub, bool with_shard);
// The selection the parsed flags of `sub` ask for; false with *error for
// an unusable --shard, an empty pattern or a file of patterns or paths that
// cannot be read or holds a line that cannot be one.
bool ReadSelectionFlags(const CLI::App* sub, Selection* selection, std::string* error);

}  // namespace vrixcli
