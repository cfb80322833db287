#include "remote_tree.h"

#include <atomic>
#include <thread>

#include "vrixsdk/page_feeds.h"
#include "printable.h"
#include "walk_state.h"

namespace vrixcli {
namespace {

using vrixsdk::VRIX;
using vrixsdk::VRIXParams;

// "/a/b/" as the walk forms directories, to "/a/b".
std::string WithoutSlash(const std::string& dir) {
  return dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
}

class TreeCollector : public WalkVisitor {
 public:
  TreeCollector(RemoteTree* tree, std::string* error) : tree_(tree), error_(error) {}
  PathJoin Join() const override { return PathJoin::kTrailingSlash; }
  void OnFailedTry(const FailedTry&) override {}
  void OnPageFailed(const std::string& dir, const ListingPage& page) override {
    *error_ = "listing " + Printable(dir) + " failed: service code " + std::to_string(page.code) +
              (page.msg.empty() ? "" : " (" + Printable(page.msg) + ")");
  }
  void OnRefused(const std::string& dir, const Refusal& refusal) override {
    *error_ = "the listing of " + Printable(dir) + " cannot be walked on (" +
              (refusal.kind == Refusal::kBadName ? "an unusable name \"" : "a repeated marker \"") +
              Printable(std::string(refusal.text)) + "\")";
  }
  void OnFile(const std::string& dir, const ListingEntry& file) override {
    tree_->files.push_back({dir + file.name, file.size});
  }
  void OnDirEnd(const std::string& dir, bool walked) override {
    if (walked) tree_->dirs.push_back(WithoutSlash(dir));
  }

 private:
  RemoteTree* tree_;
  std::string* error_;
};

}  // namespace

bool ListRemoteTree(Context& ctx, const std::string& bucket, const std::string& start,
                    RemoteTree* tree, std::string* error) {
  ::Account account{ctx.account.access_id, ctx.account.secret_key, ctx.account.secret_id, bucket};
  WalkSettings settings;
  settings.jobs = ctx.settings.jobs;
  settings.client = ctx.remote.client_options();
  settings.retry = vrixsdk::RetryPolicy::Backoff(ctx.settings.retries + 1);
  settings.sleep = [&ctx](std::chrono::milliseconds d) { ctx.remote.sleeper()(d); };
  VrixListingClient lister(account, settings.client);
  ListingClientFactory make_client = [account, options = settings.client] {
    return std::make_unique<VrixListingClient>(account, options);
  };
  TreeCollector collector(tree, error);
  const std::string from = start == "/" ? "/" : start + "/";
  WalkResult result = RunWalk(settings, lister, make_client, collector, from);
  if (result != WalkResult::kComplete) {
    if (error->empty()) *error = "the listing of " + Printable(start) + " did not complete";
    return false;
  }
  // The start itself is not part of what lies below it.
  if (!tree->dirs.empty() && tree->dirs.back() == start) tree->dirs.pop_back();
  return true;
}

bool RemoveRemoteTree(Context& ctx, const std::string& bucket, const RemoteTree& tree) {
  std::atomic<bool> all{true};
  ForEachParallel(ctx.remote, tree.files.size(), ctx.settings.jobs, [&](VRIX& client, std::size_t i) {
    const std::string& path = tree.files[i].path;
    // The service deletes the file "deleteObj" inside the folder "path".
    CallResult r = ctx.remote.Call(client, [&](VRIX& c, std::string& reply) {
      VRIXParams p{{"bucketId", bucket}, {"path", ParentPath(path)}, {"deleteObj", BaseName(path)}};
      return c.RMFILE(reply, p);
    });
    if (!r.ok) {
      ctx.Error("rm " + Printable(path), r.error);
      all = false;
    }
  });
  if (!all) return false;  // their folders cannot go either
  auto client = ctx.remote.NewClient();
  for (const std::string& dir : tree.dirs) {  // each after everything below it
    CallResult r = ctx.remote.Call(*client, [&](VRIX& c, std::string& reply) {
      VRIXParams p{{"bucketId", bucket}, {"path", dir}};
      return c.RMDIR(reply, p);
    });
    if (!r.ok) {
      ctx.Error("rmdir " + Printable(dir), r.error);
      return false;
    }
  }
  return true;
}

}  // namespace vrixcli
