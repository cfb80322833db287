// The tree march against the emulator over loopback, every request 20 ms
// late: put -r, get -r and sync of FILES small files (2,000 by default, in
// folders of 100) at --jobs 1 and at --jobs 16, and sync --dry-run of a
// synthetic remote tree of MILLION files (1,000,000 by default) into an
// empty folder, with vrix's peak resident memory. Prints wall time, user
// and kernel CPU apart, the ratio of the two job counts within this run,
// and the load average before and after: on a busy machine the figures
// are taken under that load.
//
// Usage: bench_tree [FILES [MILLION]]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulator.h"
#include "vrix_run.h"

namespace {

using vrixbench::Figures;
using vrixbench::LoadAverage;
using vrixbench::Print;
using vrixbench::Run;

constexpr char kAccessId[] = "10001";
constexpr char kSecretKey[] = "bench-secret-key";
constexpr char kSecretId[] = "AKIDbench";

std::string WriteConfig(const std::string& dir, const std::string& bucket) {
  const std::string conf = dir + "/vrix-" + bucket + ".ini";
  std::ofstream(conf) << "[SrcStorageInfo]\nSrcStorageAppId=" << kAccessId
                      << "\nSrcStorageAccessKey=" << kSecretId
                      << "\nSrcStorageSecretKey=" << kSecretKey << "\nSrcStorageBucket=" << bucket
                      << "\n";
  ::chmod(conf.c_str(), 0600);
  return conf;
}

}  // namespace

int main(int argc, char** argv) {
  const long files = argc > 1 ? std::atol(argv[1]) : 2000;
  const long million = argc > 2 ? std::atol(argv[2]) : 1000000;
  if (files < 1 || million < 100) {
    std::fprintf(stderr, "usage: bench_tree [FILES [MILLION >= 100]]\n");
    return 64;
  }
  std::printf("load average before: %s\n", LoadAverage().c_str());
  char dir_template[] = "/tmp/bench_tree.XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const std::string dir = dir_template;
  const std::string src = dir + "/src";
  for (long i = 0; i < files; ++i) {
    const std::string folder = src + "/d" + std::to_string(i / 100);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/f" + std::to_string(i)) << "file " << i << "\n";
  }

  vrixemu::Options options;
  options.latency_ms = 20;
  options.page_size = 100;
  options.keep_log = false;
  vrixemu::Emulator emu(options);
  emu.AddAccount(kAccessId, kSecretKey, kSecretId);
  emu.AddBucket("trees");
  // Leaf folders of 100 files below two levels.
  vrixemu::SyntheticShape shape;
  shape.fanout = std::max(1, static_cast<int>(std::lround(std::sqrt(million / 100.0))));
  shape.depth = 2;
  shape.files = static_cast<int>(million / (static_cast<long>(shape.fanout) * shape.fanout));
  shape.files_at_leaves_only = true;
  emu.AddSynthetic("million", shape);
  emu.Start();
  const std::vector<std::string> env = {"VRIX_API_HOST=" + emu.HostPort(),
                                        "VRIX_DOWNLOAD_HOST=" + emu.HostPort()};
  const std::string conf = WriteConfig(dir, "trees");

  std::printf("%ld small files in folders of 100, 20 ms per request\n", files);
  int failures = 0;
  for (const char* mode : {"put -r", "get -r", "sync"}) {
    double wall[2] = {0, 0};
    int k = 0;
    for (const char* jobs : {"1", "16"}) {
      const std::string tag = std::string(jobs);
      std::vector<std::string> args = {VRIX_BIN, "--config", conf, "--no-progress", "--jobs", jobs};
      const std::string m = mode;
      if (m == "put -r") {
        args.insert(args.end(), {"put", "-r", src, "/put" + tag});
      } else if (m == "get -r") {
        args.insert(args.end(), {"get", "-r", "/put" + tag, dir + "/get" + tag});
      } else {
        args.insert(args.end(), {"sync", src, "vrix:/sync" + tag});
      }
      const Figures f = Run(args, env, dir);
      Print(m + " --jobs " + jobs, f);
      if (f.exit_status != 0) ++failures;
      wall[k++] = f.wall_s;
    }
    std::printf("    %s: --jobs 16 is %.1f times as fast as --jobs 1\n", mode, wall[0] / wall[1]);
  }

  emu.SetLatencyMs(0);
  const std::string million_conf = WriteConfig(dir, "million");
  std::printf("sync --dry-run of %llu remote files (%llu folders) into an empty folder\n",
              static_cast<unsigned long long>(shape.FileCount()),
              static_cast<unsigned long long>(shape.DirCount()));
  const Figures dry = Run({VRIX_BIN, "--config", million_conf, "--no-progress", "sync",
                           "--dry-run", "vrix:/", dir + "/empty"},
                          env, dir);
  Print("sync --dry-run", dry);
  if (dry.exit_status != 0) ++failures;
  std::printf("load average after: %s\n", LoadAverage().c_str());
  std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
