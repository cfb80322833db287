#include "remote_tree.h"

#include <atomic>
#include <thread>

#include "vrixsdk/client.h"
#include "vrixsdk/printable.h"
#include "printer.h"
#include "run_record.h"
#include "selected_dirs.h"
#include "transfer_summary.h"
#include "walk_state.h"

namespace vrixcli {
namespace {

// "/a/b/" as the walk forms directories, to "/a/b".
std::string WithoutSlash(const std::string& dir) {
  return dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
}

class TreeCollector : public WalkVisitor {
 public:
  TreeCollector(RemoteTree* tree, std::string* error, const SelectedDirs* dirs)
      : tree_(tree), error_(error), dirs_(dirs) {}
  PathJoin Join() const override { return PathJoin::kTrailingSlash; }
  const DirFilter* Dirs() const override { return dirs_; }
  void OnFailedTry(const FailedTry&) override {}
  void OnPageFailed(const std::string& dir, const ListingPage& page) override {
    *error_ = "listing " + Printable(dir) + " failed: " +
              (page.failed_tries.empty() ? std::string("cancelled")
                                         : Describe(page.failed_tries.back().status));
  }
  void OnRefused(const std::string& dir, const Refusal& refusal) override {
    *error_ = "the listing of " + Printable(dir) + " cannot be walked on (" +
              (refusal.kind == Refusal::kBadName ? "an unusable name \"" : "a repeated marker \"") +
              Printable(std::string(refusal.text)) + "\")";
  }
  void OnFile(const std::string& dir, const Entry& file) override {
    tree_->files.push_back(
        {dir + file.name, file.size ? static_cast<std::int64_t>(*file.size) : std::int64_t{-1}});
  }
  void OnDirEnd(const std::string& dir, bool walked) override {
    if (walked) tree_->dirs.push_back(WithoutSlash(dir));
  }

 private:
  RemoteTree* tree_;
  std::string* error_;
  const SelectedDirs* dirs_;  // null: every directory
};

}  // namespace

bool ListRemoteTree(Context& ctx, const std::string& bucket, const std::string& start,
                    RemoteTree* tree, std::string* error, const Selection* selection) {
  const std::string from = start == "/" ? "/" : start + "/";
  const SelectedDirs dirs(selection, from.size());
  const bool all = selection == nullptr || selection->TakesAll();
  TreeCollector collector(tree, error, all ? nullptr : &dirs);
  vrixsdk::WalkOptions options;
  options.jobs = ctx.settings.jobs;
  WalkResult result = ctx.client.WalkTree(bucket, from, collector, options);
  if (result != WalkResult::kComplete) {
    if (error->empty()) *error = "the listing of " + Printable(start) + " did not complete";
    return false;
  }
  // The start itself is not part of what lies below it.
  if (!tree->dirs.empty() && tree->dirs.back() == start) tree->dirs.pop_back();
  return true;
}

bool RemoveRemoteTree(Context& ctx, const std::string& bucket, const RemoteTree& tree,
                      TransferSummary* summary) {
  std::atomic<bool> all{true};
  ForEachParallel(tree.files.size(), ctx.settings.jobs, [&](std::size_t i) {
    const std::string& path = tree.files[i].path;
    vrixsdk::Status removed = ctx.client.Remove(bucket, path);
    if (!removed.ok()) {
      ctx.Error("rm " + Printable(path), Describe(removed));
      all = false;
      if (summary != nullptr) summary->Failed();
    } else {
      RunRecord::Current().Deleted();
      Printer(ctx).Event(Fields().Text("action", "delete").Text("path", path), "");
      if (summary != nullptr) {
        summary->Done(tree.files[i].size > 0 ? static_cast<std::uint64_t>(tree.files[i].size) : 0);
      }
    }
  });
  if (!all) return false;  // their folders cannot go either
  for (const std::string& dir : tree.dirs) {  // each after everything below it
    vrixsdk::Status removed = ctx.client.RemoveDirectory(bucket, dir);
    if (!removed.ok()) {
      ctx.Error("rmdir " + Printable(dir), Describe(removed));
      return false;
    }
    Printer(ctx).Event(Fields().Text("action", "rmdir").Text("path", dir), "");
  }
  return true;
}

}  // namespace vrixcli
