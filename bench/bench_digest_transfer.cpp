// What the content digest costs a transfer: one large file put and got over
// loopback against an in-process emulator, each way with the digest (the
// command line's UploadFile and DownloadFile: hashed as read, "sha1" set,
// the bytes checked) and without (the SDK's Upload and Download of the same
// bytes, with the same attribute request after the upload). The two kinds
// take turns, several rounds, so a change of load on the machine meets both.
// Prints wall time, user and kernel CPU of this process apart (the emulator
// runs in it too, the same for both kinds), MB/s, the ratios within the run
// and the load average before and after.
//
// Usage: bench_digest_transfer [MiB] [ROUNDS]   (1024 and 3 unless given)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "download.h"
#include "emulator.h"
#include "local_target.h"
#include "mtime_attribute.h"
#include "settings.h"
#include "upload.h"
#include "vrixsdk/client.h"

namespace {

constexpr char kAccessId[] = "10001";
constexpr char kSecretKey[] = "bench-secret-key";
constexpr char kBucket[] = "bench";

struct Cost {
  double wall = 0, user = 0, sys = 0;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

template <typename Fn>
Cost Measure(const char* what, Fn fn) {
  rusage before {}, after {};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  if (!fn()) {
    std::fprintf(stderr, "bench_digest_transfer: %s failed\n", what);
    std::exit(1);
  }
  Cost c;
  c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  c.user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
  c.sys = Seconds(after.ru_stime) - Seconds(before.ru_stime);
  return c;
}

std::string LoadAverage() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// Writes the bytes it is given to a file, as a download without a digest.
class PlainFileSink : public vrixsdk::DownloadSink {
 public:
  explicit PlainFileSink(int fd) : fd_(fd) {}
  vrixsdk::Status Restart() override {
    return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0
               ? vrixsdk::Status()
               : vrixsdk::Status::Local("cannot start over");
  }
  vrixsdk::Status Write(const char* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n <= 0) return vrixsdk::Status::Local("cannot write");
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return vrixsdk::Status();
  }

 private:
  int fd_;
};

Cost Median(std::vector<Cost> costs) {
  std::sort(costs.begin(), costs.end(), [](const Cost& a, const Cost& b) { return a.wall < b.wall; });
  return costs[costs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::uint64_t size = mib << 20;
  const std::string load_before = LoadAverage();

  vrixemu::Options emu_options;
  emu_options.keep_log = false;
  vrixemu::Emulator emu(emu_options);
  emu.AddAccount(kAccessId, kSecretKey);
  emu.AddBucket(kBucket);
  emu.Start();

  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("bench_digest." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string source = (dir / "source").string();
  {
    std::mt19937_64 rng(27);
    std::vector<std::uint64_t> block((std::size_t{1} << 20) / 8);
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (std::uint64_t m = 0; m < mib; ++m) {
      for (auto& w : block) w = rng();
      if (::write(fd, block.data(), block.size() * 8) != static_cast<ssize_t>(block.size() * 8)) {
        std::fprintf(stderr, "bench_digest_transfer: cannot write %s\n", source.c_str());
        return 1;
      }
    }
    ::close(fd);
  }

  vrixsdk::ClientOptions options;
  options.api_host = emu.HostPort();
  options.download_host = emu.HostPort();
  vrixsdk::Client client(vrixsdk::Credentials().WithAppId(kAccessId).WithSecretKey(kSecretKey),
                         options);
  vrixcli::Settings settings;
  const int jobs = 4;
  const std::uint64_t part_size = std::uint64_t{8} << 20;
  std::ostringstream warnings;

  auto put_plain = [&] {
    vrixsdk::Status opened;
    auto file = vrixsdk::OpenUploadFile(source, &opened);
    if (!file) return false;
    vrixsdk::UploadOptions upload;
    upload.part_size = part_size;
    upload.jobs = jobs;
    if (!client.Upload(kBucket, "/plain", *file, upload).ok()) return false;
    return client.SetAttributes(kBucket, "/plain", {{vrixcli::kMtimeAttribute, "1700000000"}}).ok();
  };
  auto put_digest = [&] {
    vrixsdk::Status opened;
    auto file = vrixsdk::OpenUploadFile(source, &opened);
    if (!file) return false;
    vrixcli::UploadPlan plan{kBucket, "/digest", "source", part_size, jobs};
    plan.attributes[vrixcli::kMtimeAttribute] = "1700000000";
    std::string error;
    return vrixcli::UploadFile(client, *file, plan, nullptr, warnings, &error);
  };
  auto get_plain = [&] {
    const std::string to = (dir / "got_plain").string();
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    PlainFileSink sink(fd);
    vrixsdk::DownloadOptions download;
    const bool ok = client.Download(kBucket, "/plain", sink, download).ok();
    ::close(fd);
    return ok;
  };
  auto get_digest = [&] {
    std::string error;
    auto target = vrixcli::LocalTarget::ForPath((dir / "got_digest").string(), &error);
    if (!target) return false;
    vrixcli::DownloadPlan plan{kBucket, "/digest", target.get()};
    return vrixcli::DownloadFile(client, settings, plan, false, -1, &error);
  };

  std::vector<Cost> puts[2], gets[2];  // [0] without, [1] with the digest
  for (int r = 0; r < rounds; ++r) {
    // Which kind goes first changes every round.
    for (int k = 0; k < 2; ++k) {
      const int kind = (r + k) % 2;
      puts[kind].push_back(Measure(kind ? "put with digest" : "put", kind ? std::function<bool()>(put_digest) : std::function<bool()>(put_plain)));
    }
    for (int k = 0; k < 2; ++k) {
      const int kind = (r + k) % 2;
      gets[kind].push_back(Measure(kind ? "get with digest" : "get", kind ? std::function<bool()>(get_digest) : std::function<bool()>(get_plain)));
    }
  }
  std::filesystem::remove_all(dir);
  const std::string load_after = LoadAverage();

  std::printf("%llu MiB, %d rounds, jobs %d, part size 8 MiB; medians by wall time\n",
              static_cast<unsigned long long>(mib), rounds, jobs);
  std::printf("load average before: %s  after: %s\n", load_before.c_str(), load_after.c_str());
  auto line = [&](const char* what, const Cost& c) {
    std::printf("%-18s wall %7.3f s  user %7.3f s  sys %7.3f s  %8.1f MB/s\n", what, c.wall, c.user,
                c.sys, static_cast<double>(size) / 1e6 / c.wall);
  };
  const Cost put0 = Median(puts[0]), put1 = Median(puts[1]);
  const Cost get0 = Median(gets[0]), get1 = Median(gets[1]);
  line("put", put0);
  line("put with digest", put1);
  line("get", get0);
  line("get with digest", get1);
  std::printf("with/without: put wall %.3f cpu %.3f   get wall %.3f cpu %.3f\n",
              put1.wall / put0.wall, (put1.user + put1.sys) / (put0.user + put0.sys),
              get1.wall / get0.wall, (get1.user + get1.sys) / (get0.user + get0.sys));
  return 0;
}
