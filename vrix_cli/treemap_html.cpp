/*
 * Serializes the walk into one JSON object: the run's totals, the failed folders, the largest
 * files and folders, and the folded tree. It then sets that object between the page's head and
 * tail. AppendNode writes each node with the short keys the page script reads: n name, t "d" or
 * "f", b bytes, f and d counts, x failed, o folded part and c children. ForScriptElement runs over
 * the finished text last, so no string can end the element it sits in.
 */
#include "treemap_html.h"

#include <cstdio>

namespace vrixcli {

// The page around the data (treemap_page.cpp): its text before and after.
extern const char kTreemapPageHead[];
// Both arrays are defined with external linkage in treemap_page.cpp.
extern const char kTreemapPageTail[];

namespace {

void AppendNumber(std::string* out, ByteCount n) { *out += Decimal(n); }

// Recurses once per child, so the depth of the call stack follows the depth of the folded tree.
void AppendNode(std::string* out, const SizeNode& node) {
  *out += "{\"n\":";
  AppendJsonString(out, node.name);
  *out += ",\"t\":";
  *out += node.dir ? "\"d\"" : "\"f\"";
  *out += ",\"b\":";
  AppendNumber(out, node.bytes);
  if (node.dir) {
    *out += ",\"f\":" + std::to_string(node.files) + ",\"d\":" + std::to_string(node.dirs);
  }
  // Written only when set; the script tests it for truth, so an absent key reads as not failed.
  if (node.failed) *out += ",\"x\":1";
  // Written only when something was folded. The script draws "other" only when the key is there.
  if (!node.other.Empty()) {
    const FoldedPart& o = node.other;
    *out += ",\"o\":{\"b\":";
    AppendNumber(out, o.bytes());
    *out += ",\"f\":" + std::to_string(o.files()) + ",\"fi\":" + std::to_string(o.file_items) +
            ",\"di\":" + std::to_string(o.dir_items) + ",\"x\":" + std::to_string(o.failed) + "}";
  }
  // Leaves omit "c", and the script reads a missing list as empty.
  if (!node.children.empty()) {
    *out += ",\"c\":[";
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      if (i > 0) *out += ",";
      AppendNode(out, node.children[i]);
    }
    *out += "]";
  }
  *out += "}";
}

// Each entry is a [bytes, path] pair, which the page's tables read as r[0] and r[1].
void AppendRanked(std::string* out, const std::vector<RankedPath>& list) {
  *out += "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) *out += ",";
    *out += "[";
    AppendNumber(out, list[i].bytes);
    *out += ",";
    AppendJsonString(out, list[i].path);
    *out += "]";
  }
  *out += "]";
}

// JSON placed inside a <script> element: no "<" may appear as itself, so
// no name can close the element. Outside strings the text has none.
std::string ForScriptElement(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string TreemapHtml(const SizeNode& root, const SizeTreeBuilder& tree, const TreemapRun& run) {
  std::string data = "{\"bucket\":";
  AppendJsonString(&data, run.bucket);
  data += ",\"start\":";
  AppendJsonString(&data, run.start);
  data += ",\"files\":" + std::to_string(run.totals.files) +
          ",\"dirs\":" + std::to_string(run.totals.dirs) + ",\"bytes\":";
  AppendNumber(&data, run.totals.bytes);
  data += ",\"bytesText\":";
  AppendJsonString(&data, GroupThousands(run.totals.bytes));
  data += ",\"sizeless\":" + std::to_string(run.totals.files_without_size);
  data += ",\"partial\":";
  data += run.partial ? "true" : "false";
  data += ",\"failedCount\":" + std::to_string(run.failed_dirs.size()) + ",\"failed\":[";
  // At most kTreemapFailedListed paths are written. failedCount carries the full number, from
  // which the page shows "and N more".
  for (std::size_t i = 0; i < run.failed_dirs.size() && i < kTreemapFailedListed; ++i) {
    if (i > 0) data += ",";
    AppendJsonString(&data, run.failed_dirs[i]);
  }
  data += "],\"started\":";
  AppendJsonString(&data, run.started);
  char seconds[32];
  // One decimal, the same figure the page prints after "in".
  std::snprintf(seconds, sizeof seconds, "%.1f", run.seconds);
  data += ",\"seconds\":";
  data += seconds;
  data += ",\"depth\":" + std::to_string(tree.depth());
  data += ",\"largestFiles\":";
  AppendRanked(&data, tree.largest_files());
  data += ",\"largestDirs\":";
  AppendRanked(&data, tree.largest_dirs());
  data += ",\"tree\":";
  AppendNode(&data, root);
  data += "}";
  return std::string(kTreemapPageHead) + ForScriptElement(data) + kTreemapPageTail;
}

}  // namespace vrixcli
