// A copy between two buckets through vrix: the service cannot copy by
// itself, so the bytes stream from a download into an upload in parts.
// Copies one object of MIB MiB (256 by default), then FILES objects of
// MIB/FILES MiB each (4 by default), each at --jobs 1 and at --jobs 8, and
// prints vrix's peak resident memory with wall time, user and kernel CPU
// apart, and the load average before and after: on a busy machine the
// figures are taken under that load. What one file holds is one part
// (8 MiB) and a buffer, so the peak should follow jobs x part size, not
// the object's size.
//
// Usage: bench_remote_copy [MIB [FILES]]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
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
  const long mib = argc > 1 ? std::atol(argv[1]) : 256;
  const long files = argc > 2 ? std::atol(argv[2]) : 4;
  if (mib < 1 || files < 1 || mib % files != 0) {
    std::fprintf(stderr, "usage: bench_remote_copy [MIB [FILES dividing MIB]]\n");
    return 64;
  }
  std::printf("load average before: %s\n", LoadAverage().c_str());
  char dir_template[] = "/tmp/bench_remote_copy.XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const std::string dir = dir_template;

  vrixemu::Options options;
  options.keep_log = false;
  vrixemu::Emulator emu(options);
  emu.AddAccount(kAccessId, kSecretKey, kSecretId);
  emu.AddBucket("from");
  emu.AddBucket("to");
  std::mt19937_64 rng(1);
  auto bytes = [&rng](std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      const std::uint64_t v = rng();
      std::copy(reinterpret_cast<const char*>(&v), reinterpret_cast<const char*>(&v) + 8, &s[i]);
    }
    return s;
  };
  emu.PutFile("from", "/one/big", bytes(static_cast<std::size_t>(mib) << 20));
  for (long i = 0; i < files; ++i) {
    emu.PutFile("from", "/many/f" + std::to_string(i),
                bytes(static_cast<std::size_t>(mib / files) << 20));
  }
  emu.Start();
  const std::vector<std::string> env = {"VRIX_API_HOST=" + emu.HostPort(),
                                        "VRIX_DOWNLOAD_HOST=" + emu.HostPort()};
  const std::string conf = WriteConfig(dir, "from");

  int failures = 0;
  for (const char* tree : {"one", "many"}) {
    std::printf("%s: %s\n", tree,
                std::string(tree) == "one"
                    ? (std::to_string(mib) + " MiB in one object").c_str()
                    : (std::to_string(files) + " objects of " + std::to_string(mib / files) +
                       " MiB").c_str());
    double peak[2] = {0, 0};
    int k = 0;
    for (const char* jobs : {"1", "8"}) {
      const std::string target = std::string("vrix:to/") + tree + "-" + jobs;
      const Figures f = Run({VRIX_BIN, "--config", conf, "--no-progress", "--jobs", jobs, "copy",
                             std::string("vrix:from/") + tree, target},
                            env, dir);
      Print(std::string("copy --jobs ") + jobs, f);
      if (f.exit_status != 0) ++failures;
      peak[k++] = f.peak_rss_kb / 1024.0;
    }
    std::printf("    peak at --jobs 8 / peak at --jobs 1: %.2f\n", peak[1] / peak[0]);
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
