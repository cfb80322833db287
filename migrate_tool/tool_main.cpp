#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "vrixsdk/VRIX.h"
#include "parallel_walk.h"
#include "vrix_tool.h"

namespace {

// Checks the command line and loads the configuration; false after printing
// why the run cannot go on.
bool StartUp(int argc, char** argv, const char* usage) {
  if (argc <= 1) {
    printf(usage, argv[0]);
    return false;
  }
  if (!LoadConf(argv[1])) {
    printf("load conf[%s] failed.\n", argv[1]);
    return false;
  }
  return true;
}

// The one client of a run; it lives until the process ends.
vrixsdk::VRIX* RunClient() {
  static std::unique_ptr<vrixsdk::VRIX> vrix(
      new vrixsdk::VRIX(g_accessId, g_accessKey, g_secretId));
  return vrix.get();
}

}  // namespace

int FileNumMain(int argc, char** argv) {
  if (!StartUp(argc, argv, "usage : %s conf_path\n")) return 1;
  int jobs = 1;
  std::string error;
  if (!ParseJobs(getenv("VRIX_JOBS"), &jobs, &error)) {
    printf("%s\n", error.c_str());
    return 1;
  }
  bool walked = jobs == 1 ? getFilesNum(RunClient(), g_bucket, "/")
                          : getFilesNumParallel(g_bucket, "/", jobs);
  if (walked) {
    printf("files num : %" PRId64 "\n", g_real_total);
    return 0;
  }
  printf("get files num failed.\n");
  return 1;
}

int DownloadUrlsMain(int argc, char** argv) {
  if (!StartUp(argc, argv, "usage : %s conf_path [start_dir]\n")) return 1;
  const std::string start_dir = argc > 2 ? argv[2] : "/";
  if (getAlldownloadUrl(RunClient(), g_bucket, start_dir)) return 0;
  printf("get download urls failed.\n");
  return 1;
}
