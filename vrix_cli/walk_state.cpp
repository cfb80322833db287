/*
 * Saves a resumable walk as newline-separated text and reads it back. SerializeWalkState writes,
 * in order, the magic line, the command, four totals, the failed directories with their count,
 * then each frame's path, marker, entry index and earlier markers, and finally the extra text.
 * ParseWalkState reads the same order through a Reader that consumes its view from the front. It
 * checks only the form, leaving meaning to WalkStateProblem. WalkStateProblem checks the values
 * against the starting directory and reply size, using IsDirBelow, IsChildDir and FrameProblem.
 */
#include "walk_state.h"

#include <limits>
#include <set>
#include <string_view>

#include "vrixsdk/walk.h"
#include "vrixsdk/printable.h"

namespace vrixcli {
namespace {

void PutDigits(std::string* out, const std::string& digits) {
  out->append(digits);
  out->push_back('\n');
}

void PutNumber(std::string* out, std::uint64_t n) { PutDigits(out, std::to_string(n)); }

// The length line lets a text hold newlines or any other byte: "ab\nc" is written as "4\nab\nc\n",
// and Reader::Text takes exactly four bytes back.
void PutText(std::string* out, std::string_view text) {
  PutNumber(out, text.size());
  out->append(text);
  out->push_back('\n');
}

class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  // A whole number in decimal digits alone (no sign, no leading zero but
  // for 0 itself), ending its line, no larger than `max`.
  template <typename T>
  bool Whole(T* n, T max) {
    const std::size_t end = rest_.find('\n');
    // An empty line, a missing newline, or more than 39 characters are refused before any digit is
    // read.
    if (end == std::string_view::npos || end == 0 || end > 39) return false;
    if (end > 1 && rest_[0] == '0') return false;
    T value = 0;
    for (std::size_t i = 0; i < end; ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') return false;
      const auto digit = static_cast<unsigned>(c - '0');
      // Using floor division, value*10+digit stays within max exactly when value ≤ (max-digit)/10.
      // With max 255, 25 followed by 5 passes (250/10=25, giving 255), but 25 followed by 6 fails
      // (249/10=24).
      if (value > (max - digit) / 10) return false;
      value = value * 10 + digit;
    }
    *n = value;
    rest_.remove_prefix(end + 1);
    return true;
  }

  bool Number(std::uint64_t* n) { return Whole(n, std::numeric_limits<std::uint64_t>::max()); }
  bool Bytes(ByteCount* n) { return Whole(n, ~ByteCount{0}); }

  bool Text(std::string* text) {
    std::uint64_t n = 0;
    // The byte right after the n taken must be the newline. For "3\nabc\n", n is 3, rest_ is
    // "abc\n" and rest_[3] is '\n'. A shorter rest fails the size test instead of reading past the
    // end.
    if (!Number(&n) || n >= rest_.size() || rest_[n] != '\n') return false;
    text->assign(rest_.data(), n);
    rest_.remove_prefix(n + 1);
    return true;
  }

  // A count of items that follow, each at least two bytes long: bounds what
  // a damaged file can make us reserve.
  bool Count(std::uint64_t* n) { return Number(n) && *n <= rest_.size() / 2; }

  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

constexpr char kMagic[] = "vrix-walk 1";

// True when `dir` is `parent` + a usable name + "/".
bool IsChildDir(const std::string& parent, const std::string& dir) {
  if (dir.size() < parent.size() + 2 || dir.compare(0, parent.size(), parent) != 0 ||
      dir.back() != '/') {
    return false;
  }
  // The name is what lies between the parent prefix and the final slash: parent "a/" and dir
  // "a/b/" give "b".
  return vrixsdk::UsableName(dir.substr(parent.size(), dir.size() - parent.size() - 1));
}

// True when `dir` lies below `start`: usable names, each followed by "/".
bool IsDirBelow(const std::string& start, const std::string& dir) {
  if (dir.size() < start.size() + 2 || dir.compare(0, start.size(), start) != 0 ||
      dir.back() != '/') {
    return false;
  }
  std::size_t begin = start.size();
  // Because dir ends in '/', find always hits a slash, and the loop stops once begin passes the
  // last one. For start "s/" and dir "s/x/y/", the names checked are "x" and "y".
  while (begin < dir.size()) {
    const std::size_t slash = dir.find('/', begin);
    if (!vrixsdk::UsableName(dir.substr(begin, slash - begin))) return false;
    begin = slash + 1;
  }
  return true;
}

std::string Quoted(const std::string& text) { return "\"" + vrixsdk::Printable(text) + "\""; }

std::string FrameProblem(const WalkFrontier& frontier, std::size_t i, std::size_t max_reply_bytes) {
  const WalkFrontier::Frame& frame = frontier.frames[i];
  const std::string where = "directory " + Quoted(frame.path);
  // Each frame must be a direct child of the frame above, so the frontier is one chain down from
  // its root.
  if (i > 0 && !IsChildDir(frontier.frames[i - 1].path, frame.path)) {
    return where + " is not a directory of " + Quoted(frontier.frames[i - 1].path);
  }
  // An empty marker means the first page, where no earlier pages exist.
  if (frame.marker.empty() && !frame.earlier_markers.empty()) {
    return where + " is on its first page yet names earlier markers";
  }
  std::set<std::string> seen;
  for (const std::string& m : frame.earlier_markers) {
    if (m.empty() || m == frame.marker || !seen.insert(m).second) {
      return where + " names the marker " + Quoted(m) + " twice or empty";
    }
  }
  // Every entry takes at least a byte of its reply. Below the last frame,
  // `done` is the entry being walked; on the last, the entries visited.
  const bool last = i + 1 == frontier.frames.size();
  // With max_reply_bytes 1000, the last frame may have visited 1000 entries. An upper frame's
  // entry index 1000 would need a 1001st entry, so it is refused.
  if (frame.done > max_reply_bytes || (!last && frame.done == max_reply_bytes)) {
    return where + " stands at entry " + std::to_string(frame.done) +
           ", beyond any page a listing reply can hold";
  }
  return "";
}

}  // namespace

std::string SerializeWalkState(const WalkState& state) {
  std::string out;
  PutText(&out, kMagic);
  PutText(&out, state.command);
  PutNumber(&out, state.totals.files);
  PutNumber(&out, state.totals.dirs);
  PutDigits(&out, Decimal(state.totals.bytes));
  PutNumber(&out, state.totals.files_without_size);
  PutNumber(&out, state.failed_dirs.size());
  for (const std::string& dir : state.failed_dirs) PutText(&out, dir);
  PutNumber(&out, state.frontier.frames.size());
  for (const WalkFrontier::Frame& frame : state.frontier.frames) {
    PutText(&out, frame.path);
    PutText(&out, frame.marker);
    PutNumber(&out, frame.done);
    PutNumber(&out, frame.earlier_markers.size());
    for (const std::string& m : frame.earlier_markers) PutText(&out, m);
  }
  // An empty extra is never written, so a payload that ends after the frames parses as an empty
  // extra.
  if (!state.extra.empty()) PutText(&out, state.extra);
  return out;
}

bool ParseWalkState(const std::string& payload, WalkState* out, std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  Reader in(payload);
  // Parsing fills a local state, so *out is left untouched on every failure and replaced by a move
  // only at the end.
  WalkState state;
  std::string magic;
  if (!in.Text(&magic) || magic != kMagic) {
    *why = "is not a saved walk";
    return false;
  }
  *why = "is damaged or cut short";
  if (!in.Text(&state.command)) return false;
  if (!in.Number(&state.totals.files) || !in.Number(&state.totals.dirs) ||
      !in.Bytes(&state.totals.bytes) || !in.Number(&state.totals.files_without_size)) {
    return false;
  }
  std::uint64_t n = 0;
  if (!in.Count(&n)) return false;
  // Count has bounded n by half the remaining bytes, so this resize cannot exceed the payload's
  // size.
  state.failed_dirs.resize(n);
  for (std::string& dir : state.failed_dirs) {
    if (!in.Text(&dir)) return false;
  }
  if (!in.Count(&n)) return false;
  state.frontier.frames.resize(n);
  for (WalkFrontier::Frame& frame : state.frontier.frames) {
    std::uint64_t done = 0;
    std::uint64_t markers = 0;
    if (!in.Text(&frame.path) || !in.Text(&frame.marker) || !in.Number(&done) ||
        done > std::numeric_limits<std::size_t>::max() || !in.Count(&markers)) {
      return false;
    }
    frame.done = static_cast<std::size_t>(done);
    frame.earlier_markers.resize(markers);
    for (std::string& m : frame.earlier_markers) {
      if (!in.Text(&m)) return false;
    }
  }
  // Leftover bytes must form exactly one non-empty text that ends the payload; an empty or
  // trailing text is refused.
  if (!in.AtEnd() && (!in.Text(&state.extra) || state.extra.empty() || !in.AtEnd())) {
    return false;
  }
  why->clear();
  *out = std::move(state);
  return true;
}

std::string WalkStateProblem(const WalkState& state, const std::string& start,
                             std::size_t max_reply_bytes) {
  const WalkTotals& t = state.totals;
  if (t.files_without_size > t.files) {
    return "counts " + std::to_string(t.files_without_size) + " files without a size among " +
           std::to_string(t.files) + " files";
  }
  // Every size the walk adds is below 2^63.
  const ByteCount most = ByteCount{t.files - t.files_without_size} *
                         static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // For example, 3 files of which 1 has no size allow at most 2 × (2^63−1) bytes.
  if (t.bytes > most) {
    return "counts " + Decimal(t.bytes) + " bytes, more than " +
           std::to_string(t.files - t.files_without_size) + " files can hold";
  }
  if (state.failed_dirs.size() > t.dirs) {
    return "names " + std::to_string(state.failed_dirs.size()) + " failed directories among " +
           std::to_string(t.dirs) + " directories";
  }
  // The views point into state.failed_dirs, which outlives the set.
  std::set<std::string_view> failed;
  for (const std::string& dir : state.failed_dirs) {
    if (!IsDirBelow(start, dir) || !failed.insert(dir).second) {
      return "names the failed directory " + Quoted(dir) + " twice or not below " + Quoted(start);
    }
  }
  const WalkFrontier& frontier = state.frontier;
  // The root frame must be the start itself; IsChildDir then ties each deeper frame to it.
  if (frontier.frames.empty() || frontier.frames[0].path != start) {
    return "does not stand in " + Quoted(start);
  }
  for (std::size_t i = 0; i < frontier.frames.size(); ++i) {
    // Frames are checked top-down, and only the first problem found is reported.
    std::string problem = FrameProblem(frontier, i, max_reply_bytes);
    if (!problem.empty()) return problem;
  }
  return "";
}

}  // namespace vrixcli
