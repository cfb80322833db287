// What the in-process walk tests share: a listing client that asks a fake
// tree for each page, and a visitor that writes every event down as text.
#pragma once

#include <string>
#include <vector>

#include "vrix/walk_engine.h"

namespace vrixsdk {

// Serves every page from `Tree::Serve(path, marker, out)`.
template <typename Tree>
class ServingClient : public ListingClient {
 public:
  explicit ServingClient(Tree* tree) : tree_(tree) {}
  void List(const std::string& path, const std::string& marker, ListingTry* out) override {
    tree_->Serve(path, marker, out);
  }

 private:
  Tree* tree_;
};

// Writes down every event, in order.
class RecordingVisitor : public WalkVisitor {
 public:
  explicit RecordingVisitor(PathJoin join = PathJoin::kTrailingSlash) : join_(join) {}
  PathJoin Join() const override { return join_; }
  void OnFailedTry(const FailedTry& t) override { events.push_back("try " + t.reply); }
  void OnPageFailed(const std::string& dir, const ListingPage& page) override {
    events.push_back("failed " + dir + " " + std::to_string(page.code) + " " + page.msg);
  }
  void OnRefused(const std::string& dir, const Refusal& r) override {
    events.push_back("refused " + dir + " " + std::to_string(r.kind) + " [" + std::string(r.text) + "]");
  }
  void OnFile(const std::string& dir, const ListingEntry& f) override {
    events.push_back("file " + dir + " " + f.name + " " +
                     (f.size ? std::to_string(*f.size) : std::string("-1")));
  }
  void OnDirEnd(const std::string& dir, bool walked) override {
    events.push_back("end " + dir + (walked ? " ok" : " fail"));
  }
  std::vector<std::string> events;

 private:
  PathJoin join_;
};

}  // namespace vrixsdk
