// du --tree: the folders of a walked subtree down to a depth, largest
// first, each with its size, its share of the whole and a bar of that
// share. Every column but the last has a fixed width, and the name (with
// its branch of the tree) comes last, so a name of any width or bytes
// never moves another column. On a terminal the bars and branches are
// drawn with block and box characters; elsewhere (a pipe, a file) in
// ASCII alone, so tools that count bytes keep the columns too.
#pragma once

#include <string>

#include "size_tree.h"

namespace vrixcli {

struct TreeStyle {
  int depth = 1;         // folders this many levels below the start
  bool human = false;    // sizes as du -h prints them ("1.5K"), else "1.5 KiB"
  bool unicode = false;  // block and box characters
  int bar_width = 20;
};

// The lines of `root`, the folded tree of `start`; `partial` marks the
// start's line when directories were given up on.
std::string TreeLines(const SizeNode& root, const std::string& start, const TreeStyle& style,
                      bool partial);

}  // namespace vrixcli
