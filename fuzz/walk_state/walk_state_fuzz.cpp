// Checkpoint files: any bytes, read as a checkpoint file or as the saved walk
// inside one, parse without harm and cost no more memory than their size;
// what parses writes back as the very same bytes; a saved walk that passes
// WalkStateProblem stands at its start with every frame a directory of the
// one above, and the walk engine goes on from it (one job and two) without
// harm against a listing of its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "checkpoint.h"
#include "fuzz_check.h"
#include "vrix/page_feeds.h"
#include "walk_state.h"

namespace {

constexpr std::size_t kLargestReply = 4096;

// Every directory lists a file "f" and a directory "d" down to a few
// levels, one entry a page; deeper directories are empty.
class SmallListing : public vrixsdk::ListingClient {
 public:
  void List(const std::string& path, const std::string& marker, vrixsdk::ListingTry* out) override {
    out->client_ok = true;
    out->reply = "{}";
    out->reading = vrixsdk::ListingReading();
    out->reading.verdict = vrixsdk::ReplyReader::kSuccess;
    out->reading.status = vrixsdk::ListingReading::kComplete;
    std::size_t depth = 0;
    for (char c : path) depth += c == '/';
    if (depth > 4) return;
    if (marker.empty()) {
      out->reading.status = vrixsdk::ListingReading::kEntries;
      out->reading.entries.push_back({"d", vrixsdk::EntryType::kDirectory, std::nullopt, std::nullopt});
    } else if (marker == "d") {
      out->reading.status = vrixsdk::ListingReading::kEntries;
      out->reading.entries.push_back({"f", vrixsdk::EntryType::kFile, 1, std::nullopt});
    }
  }
};

class Counter : public vrixsdk::WalkVisitor {
 public:
  vrixsdk::PathJoin Join() const override { return vrixsdk::PathJoin::kTrailingSlash; }
  void OnFailedTry(const vrixsdk::FailedTry&) override {}
  void OnPageFailed(const std::string&, const vrixsdk::ListingPage&) override {}
  void OnRefused(const std::string&, const vrixsdk::Refusal&) override {}
  void OnFile(const std::string&, const vrixsdk::ListingEntry&) override { ++files; }
  void OnDirEnd(const std::string&, bool) override { ++dirs; }
  std::size_t files = 0;
  std::size_t dirs = 0;
};

void GoOn(const vrixcli::WalkState& state, const std::string& start, int jobs) {
  vrixsdk::WalkSettings settings;
  settings.jobs = jobs;
  SmallListing client;
  vrixsdk::ListingClientFactory factory = [] { return std::make_unique<SmallListing>(); };
  Counter visitor;
  const vrixsdk::WalkResult result =
      vrixsdk::RunWalk(settings, client, factory, visitor, start, nullptr, &state.frontier);
  FUZZ_CHECK(result == vrixsdk::WalkResult::kComplete || result == vrixsdk::WalkResult::kFailed);
  // The listing holds 5 files below the root at most: no entry is visited
  // twice, however the frontier stands.
  FUZZ_CHECK(visitor.files <= 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string payload = text;
  vrixcli::Checkpoint checkpoint;
  if (vrixcli::ParseCheckpoint(text, &checkpoint)) {
    FUZZ_CHECK(vrixcli::SerializeCheckpoint(checkpoint) == text);
    payload = checkpoint.payload;
  }
  vrixcli::WalkState state;
  std::string why;
  if (!vrixcli::ParseWalkState(payload, &state, &why)) {
    FUZZ_CHECK(!why.empty());
    return 0;
  }
  FUZZ_CHECK(why.empty());
  FUZZ_CHECK(vrixcli::SerializeWalkState(state) == payload);

  const auto& frames = state.frontier.frames;
  std::string start = frames.empty() ? "/" : frames[0].path;
  if (start.empty() || start[0] != '/' || start.back() != '/') start = "/";
  if (!vrixcli::WalkStateProblem(state, start, kLargestReply).empty()) return 0;
  FUZZ_CHECK(!frames.empty() && frames[0].path == start);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    FUZZ_CHECK(frames[i].done <= kLargestReply);
    if (i == 0) continue;
    const std::string& above = frames[i - 1].path;
    FUZZ_CHECK(frames[i].path.size() > above.size() + 1);
    FUZZ_CHECK(frames[i].path.compare(0, above.size(), above) == 0);
  }
  FUZZ_CHECK(state.totals.files_without_size <= state.totals.files);
  FUZZ_CHECK(state.failed_dirs.size() <= state.totals.dirs);
  GoOn(state, start, 1);
  GoOn(state, start, 2);
  return 0;
}
