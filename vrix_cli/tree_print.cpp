/*
 * Builds the text for du --tree, one line per folder. TreeLines first gathers every Row: the start
 * itself, then whatever AddFolders finds as it walks the SizeNode tree depth-first. Only once all
 * rows exist is the widest size text known. That width right-aligns the size column, followed by
 * the share, the bar, the branch and the name. Share and Bar both measure each row against the
 * root's bytes, so every line is a part of the same whole.
 */
#include "tree_print.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "vrixsdk/printable.h"

namespace vrixcli {
namespace {

// One line of output before alignment. The byte count is kept beside its text because Share and
// Bar need the number.
struct Row {
  std::string size;
  ByteCount bytes = 0;
  std::string branch;  // the tree's lines before the name
  std::string name;    // printable
};

// "100.0%", " 66.6%": a share of `total` with one decimal, rounded down so
// a part short of the whole never reads 100.0%.
std::string Share(ByteCount part, ByteCount total) {
  // With a zero total, a zero part reads 0.0% and any other part reads 100.0%.
  unsigned permille = 0;
  if (total == 0) {
    permille = part == 0 ? 0 : 1000;
  } else {
    // Integer division rounds down, so part 2 of total 3 gives 2000/3 = 666, shown as " 66.6%".
    // The min caps a part larger than the total at 1000.
    permille = static_cast<unsigned>(std::min<ByteCount>(part * 1000 / total, 1000));
  }
  char text[16];
  // %3u pads the whole percent to three columns, so "100.0%" and "  5.0%" keep the same width.
  std::snprintf(text, sizeof text, "%3u.%u%%", permille / 10, permille % 10);
  return text;
}

std::string Bar(ByteCount part, ByteCount total, const TreeStyle& style) {
  // A bar_width of zero or less still draws a one-cell bar.
  const auto width = static_cast<ByteCount>(std::max(style.bar_width, 1));
  std::string bar;
  std::size_t drawn = 0;
  if (style.unicode) {
    // Eighths of a cell, rounded to nearest.
    const ByteCount eighths = total == 0 ? 0 : (part * width * 8 * 2 + total) / (total * 2);
    // Entry k is a block k eighths wide. Only a nonzero remainder indexes it, so the empty entry 0
    // is never drawn.
    static const char* const kPartial[] = {"", "\u258f", "\u258e", "\u258d",
                                           "\u258c", "\u258b", "\u258a", "\u2589"};
    for (ByteCount i = 0; i < eighths / 8; ++i, ++drawn) bar += "\u2588";
    if (eighths % 8 != 0) {
      bar += kPartial[static_cast<std::size_t>(eighths % 8)];
      ++drawn;
    }
  } else {
    // Whole cells rounded to nearest. Part 1 of 3 at width 20 gives (40+3)/6 = 7 '#'.
    const ByteCount cells = total == 0 ? 0 : (part * width * 2 + total) / (total * 2);
    bar.append(static_cast<std::size_t>(cells), '#');
    drawn = static_cast<std::size_t>(cells);
  }
  // Pads to exactly `width` cells. The min keeps the subtraction from wrapping when a part larger
  // than the total drew more cells than the width.
  bar.append(static_cast<std::size_t>(width) - std::min<std::size_t>(drawn, width), ' ');
  return bar;
}

std::string SizeText(ByteCount bytes, const TreeStyle& style) {
  return style.human ? HumanSize(bytes) : HumanBytes(bytes);
}

void AddFolders(const SizeNode& node, const std::string& indent, int level,
                const TreeStyle& style, std::vector<Row>* rows) {
  // Level 1 is the start's children, so depth 1 lists only those.
  if (level > style.depth) return;
  // Files get no row; only folders are drawn.
  std::vector<const SizeNode*> dirs;
  for (const SizeNode& child : node.children) {
    if (child.dir) dirs.push_back(&child);
  }
  // Largest first, ties by name, so equal sizes always come out in the same order.
  std::stable_sort(dirs.begin(), dirs.end(), [](const SizeNode* a, const SizeNode* b) {
    return a->bytes != b->bytes ? a->bytes > b->bytes : a->name < b->name;
  });
  // Folded folders get a closing row. Then no real folder is last, and each keeps a tee instead of
  // the corner.
  const bool more = node.other.dir_items > 0;
  const char* tee = style.unicode ? "\u251c\u2500\u2500 " : "|-- ";
  const char* last_tee = style.unicode ? "\u2514\u2500\u2500 " : "`-- ";
  const char* pipe = style.unicode ? "\u2502   " : "|   ";
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const bool last = i + 1 == dirs.size() && !more;
    const SizeNode& d = *dirs[i];
    Row row;
    row.bytes = d.bytes;
    row.size = SizeText(d.bytes, style);
    row.branch = indent + (last ? last_tee : tee);
    row.name = vrixsdk::Printable(d.name) + "/";
    if (d.failed) row.name += " (failed)";
    rows->push_back(std::move(row));
    // Below a last entry the column is blank; below any other it carries the pipe, so the line
    // reaches the later siblings.
    AddFolders(d, indent + (last ? "    " : pipe), level + 1, style, rows);
  }
  if (more) {
    Row row;
    row.bytes = node.other.dir_bytes;
    row.size = SizeText(node.other.dir_bytes, style);
    // The folded row always comes last, so it always takes the corner.
    row.branch = indent + last_tee;
    row.name = "(" + Counted(node.other.dir_items, "more folder", "more folders");
    if (node.other.failed > 0) row.name += ", " + Counted(node.other.failed, "failed", "failed");
    row.name += ")";
    rows->push_back(std::move(row));
  }
}

}  // namespace

std::string TreeLines(const SizeNode& root, const std::string& start, const TreeStyle& style,
                      bool partial) {
  std::vector<Row> rows;
  Row top;
  top.bytes = root.bytes;
  top.size = SizeText(root.bytes, style);
  top.name = vrixsdk::Printable(start) + (partial ? " (partial)" : "");
  rows.push_back(std::move(top));
  // The top row has an empty branch, and its children start at level 1.
  AddFolders(root, "", 1, style, &rows);

  std::size_t width = 0;
  for (const Row& r : rows) width = std::max(width, r.size.size());
  std::string out;
  for (const Row& r : rows) {
    // Right-aligns every size to the widest one gathered above.
    out.append(width - r.size.size(), ' ');
    // Every share and bar is against root.bytes, so the top row reads 100.0% with a full bar
    // whenever the root has bytes.
    out += r.size + " " + Share(r.bytes, root.bytes) + " " + Bar(r.bytes, root.bytes, style) +
           " " + r.branch + r.name + "\n";
  }
  return out;
}

}  // namespace vrixcli
