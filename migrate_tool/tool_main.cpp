#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "vrixsdk/VRIX.h"
#include "vrix/page_feeds.h"
#include "tool_settings.h"
#include "tool_visitors.h"
#include "vrix_tool.h"

using namespace vrixsdk;  // NOLINT(google-build-using-namespace)

namespace {

// What a run works with, read once at its start.
struct ToolRun {
  Account account;
  WalkSettings settings;
};

// Checks the command line, loads the configuration and reads the
// environment; false after printing why the run cannot go on. Nothing is
// sent before this has succeeded.
bool StartUp(int argc, char** argv, const char* usage, ToolRun* run) {
  if (argc <= 1) {
    printf(usage, argv[0]);
    return false;
  }
  if (!LoadConf(argv[1])) {
    printf("load conf[%s] failed.\n", argv[1]);
    return false;
  }
  run->account.credentials =
      Credentials().WithAppId(g_accessId).WithSecretId(g_secretId).WithSecretKey(g_accessKey);
  run->account.bucket = g_bucket;
  std::string error;
  if (!ReadToolSettings([](const char* name) { return std::getenv(name); }, &run->settings, &error)) {
    printf("%s\n", error.c_str());
    return false;
  }
  return true;
}

// The walk of a run: the run's client lists on the walk's thread, and a
// parallel walk gives each worker a client of its own with the same options.
WalkResult WalkBucket(const ToolRun& run, vrixsdk::VRIX* client, WalkVisitor& visitor,
                      const std::string& start) {
  VrixListingClient lister(client, run.account.bucket);
  const Account& account = run.account;
  const vrixsdk::ClientOptions& options = run.settings.client;
  ListingClientFactory make_client = [&account, &options] {
    return std::make_unique<VrixListingClient>(account, options);
  };
  return RunWalk(run.settings, lister, make_client, visitor, start);
}

}  // namespace

int FileNumMain(int argc, char** argv) {
  ToolRun run;
  if (!StartUp(argc, argv, "usage : %s conf_path\n", &run)) return 1;
  // The one client of the run; it lives until the process ends.
  auto client = std::make_unique<vrixsdk::VRIX>(
      run.account.credentials.app_id, run.account.credentials.secret_key,
      run.account.credentials.secret_id, run.settings.client);
  CountVisitor visitor(stdout);
  WalkResult result = WalkBucket(run, client.get(), visitor, "/");
  g_real_total += visitor.files();
  if (result == WalkResult::kComplete) {
    printf("files num : %" PRId64 "\n", g_real_total);
    return 0;
  }
  printf("get files num failed.\n");
  return 1;
}

int DownloadUrlsMain(int argc, char** argv) {
  ToolRun run;
  if (!StartUp(argc, argv, "usage : %s conf_path [start_dir]\n", &run)) return 1;
  const std::string start_dir = argc > 2 ? argv[2] : "/";
  auto client = std::make_unique<vrixsdk::VRIX>(
      run.account.credentials.app_id, run.account.credentials.secret_key,
      run.account.credentials.secret_id, run.settings.client);
  UrlVisitor visitor(stdout, client.get(), run.account.bucket);
  if (WalkBucket(run, client.get(), visitor, start_dir) == WalkResult::kComplete) return 0;
  printf("get download urls failed.\n");
  return 1;
}
