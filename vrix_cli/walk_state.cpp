#include "walk_state.h"

#include <charconv>
#include <string_view>

namespace vrixcli {
namespace {

void PutNumber(std::string* out, std::uint64_t n) {
  out->append(std::to_string(n));
  out->push_back('\n');
}

void PutText(std::string* out, std::string_view text) {
  PutNumber(out, text.size());
  out->append(text);
  out->push_back('\n');
}

class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  bool Number(std::uint64_t* n) {
    const std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos || end == 0) return false;
    auto [ptr, ec] = std::from_chars(rest_.data(), rest_.data() + end, *n);
    if (ec != std::errc() || ptr != rest_.data() + end) return false;
    rest_.remove_prefix(end + 1);
    return true;
  }

  bool Text(std::string* text) {
    std::uint64_t n = 0;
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

}  // namespace

std::string SerializeWalkState(const WalkState& state) {
  std::string out;
  PutText(&out, kMagic);
  PutText(&out, state.command);
  PutNumber(&out, state.totals.files);
  PutNumber(&out, state.totals.dirs);
  PutNumber(&out, state.totals.bytes);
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
  return out;
}

bool ParseWalkState(const std::string& payload, WalkState* out) {
  Reader in(payload);
  WalkState state;
  std::string magic;
  if (!in.Text(&magic) || magic != kMagic) return false;
  if (!in.Text(&state.command)) return false;
  if (!in.Number(&state.totals.files) || !in.Number(&state.totals.dirs) ||
      !in.Number(&state.totals.bytes) || !in.Number(&state.totals.files_without_size)) {
    return false;
  }
  std::uint64_t n = 0;
  if (!in.Count(&n)) return false;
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
        !in.Count(&markers)) {
      return false;
    }
    frame.done = static_cast<std::size_t>(done);
    frame.earlier_markers.resize(markers);
    for (std::string& m : frame.earlier_markers) {
      if (!in.Text(&m)) return false;
    }
  }
  if (!in.AtEnd()) return false;
  *out = std::move(state);
  return true;
}

}  // namespace vrixcli
