// vrix put and get of one large file over loopback against the emulator, at
// --jobs 1 and --jobs 4, beside the curl program moving the same bytes to and
// from the same emulator in the same run (curl: one whole signed upload
// streamed from the file, and one download of the file's URL). Prints MB/s (10^6 bytes per second) and
// vrix's ratio to curl.
//
// The emulator runs as a vrix_emulator process, so its own cost is printed
// apart: for each curl transfer its user and system CPU time, and its peak
// resident memory (VmHWM) during the upload and its resident memory after
// it, against the bytes it stores. With another build's vrix_emulator, the
// same curl transfers run against that one too, in the same run, and the
// ratios of the two are printed.
//
// Usage: bench_transfer [MiB [BASE_VRIX_EMULATOR]]   (1024 MiB unless given)
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "emu_client.h"

extern char** environ;

namespace {

constexpr char kAccessId[] = "10001";
constexpr char kSecretKey[] = "bench-secret-key";
constexpr char kSecretId[] = "AKIDbench";
constexpr char kBucket[] = "bench";

// Runs argv with `extra_env` added; true when it exited with status 0.
bool Run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Seconds `args` took; exits the bench when it failed.
double Timed(const char* what, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}) {
  auto start = std::chrono::steady_clock::now();
  if (!Run(args, env)) {
    std::fprintf(stderr, "bench_transfer: %s failed\n", what);
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The machine's load average, as /proc/loadavg gives it.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// A vrix_emulator process with the bench account and an empty bucket, its
// CPU time and memory read from /proc while it runs.
class EmulatorProcess {
 public:
  explicit EmulatorProcess(const std::string& binary) {
    std::vector<std::string> args = {binary, "--port", "0", "--no-memory-log", "--account",
                                     std::string(kAccessId) + ":" + kSecretKey + ":" + kSecretId,
                                     "--bucket", kBucket};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      std::perror(binary.c_str());
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    out_ = out[0];
    if (line.empty()) {
      std::fprintf(stderr, "bench_transfer: %s did not start\n", binary.c_str());
      std::exit(1);
    }
    host_ = "127.0.0.1:" + line;
  }
  ~EmulatorProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    close(out_);
  }
  const std::string& host() const { return host_; }
  // User and system CPU seconds so far.
  void Cpu(double* user, double* sys) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close_paren = text.rfind(')');
    std::istringstream fields(text.substr(close_paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {  // the state is field 3
      if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
      if (i == 15) {
        stime = std::strtoull(field.c_str(), nullptr, 10);
        break;
      }
    }
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    *user = static_cast<double>(utime) / tick;
    *sys = static_cast<double>(stime) / tick;
  }
  // A line of /proc/PID/status in KiB ("VmHWM", "VmRSS").
  long StatusKb(const char* key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    const std::string want = std::string(key) + ":";
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
    }
    return -1;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string host_;
};

struct EmulatorCost {
  double seconds = 0, user = 0, sys = 0;
};

// Runs a timed step against `emu` and what it cost the emulator.
template <typename Step>
EmulatorCost Measure(const EmulatorProcess& emu, Step step) {
  double u0 = 0, s0 = 0, u1 = 0, s1 = 0;
  emu.Cpu(&u0, &s0);
  EmulatorCost c;
  c.seconds = step();
  emu.Cpu(&u1, &s1);
  c.user = u1 - u0;
  c.sys = s1 - s0;
  return c;
}

bool SameFiles(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) {
      return false;
    }
  }
  return fa.eof() && fb.eof();
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_transfer: %s\n", what);
    std::exit(1);
  }
}

struct CurlRun {
  EmulatorCost put, get;
  double peak_ratio = 0;  // the emulator's peak resident memory over the bytes it stores
};

// curl's whole upload and download of `local` against the emulator
// `binary`: rates, the emulator's CPU time for each, and its memory against
// the bytes it stores.
CurlRun CurlAgainst(const char* label, const std::string& binary,
                                      const std::string& local, const std::string& back,
                                      std::uint64_t size) {
  EmulatorProcess emu(binary);
  const std::string host = emu.host();
  const double mb = static_cast<double>(size) / 1e6;
  emuclient::Account account{kAccessId, kSecretKey, kSecretId};
  const std::string upload_url =
      "http://" + host +
      emuclient::SignedTarget("/api/vrix_upload",
                              {{"bucketId", kBucket}, {"path", "/curl.bin"}, {"vrixFile", "curl.bin"}},
                              account, std::to_string(std::time(nullptr)));
  const long base_kb = emu.StatusKb("VmRSS");
  const std::string load_before = LoadAverage();
  const EmulatorCost put = Measure(emu, [&] {
    return Timed("curl upload", {"curl", "-sS", "--fail", "-o", "/dev/null", "-H", "Expect:", "-X",
                                 "POST", "--upload-file", local, upload_url});
  });
  const long peak_put_kb = emu.StatusKb("VmHWM");
  const long after_put_kb = emu.StatusKb("VmRSS");
  const std::string download_url =
      "http://" + host + emuclient::DownloadTarget(account, kBucket, "/curl.bin", false);
  const EmulatorCost get = Measure(emu, [&] {
    return Timed("curl download", {"curl", "-sS", "--fail", "-o", back, download_url});
  });
  const long peak_get_kb = emu.StatusKb("VmHWM");
  const long after_get_kb = emu.StatusKb("VmRSS");
  Check(SameFiles(local, back), "curl's download differs from the file");
  const double stored_kb = static_cast<double>(size) / 1024.0;
  std::printf("%s (%s)\n", label, binary.c_str());
  std::printf("  curl put %8.1f MB/s   emulator user %6.3f s  sys %6.3f s\n", mb / put.seconds, put.user,
              put.sys);
  std::printf("  curl get %8.1f MB/s   emulator user %6.3f s  sys %6.3f s\n", mb / get.seconds, get.user,
              get.sys);
  std::printf("  emulator memory (MiB): at start %.1f; during the put peak %.1f = %.2f x stored, after "
              "it %.1f = %.2f x; peak after the get %.1f = %.2f x, resident %.1f = %.2f x\n",
              base_kb / 1024.0, peak_put_kb / 1024.0, peak_put_kb / stored_kb, after_put_kb / 1024.0,
              after_put_kb / stored_kb, peak_get_kb / 1024.0, peak_get_kb / stored_kb,
              after_get_kb / 1024.0, after_get_kb / stored_kb);
  std::printf("  load average before %s, after %s\n", load_before.c_str(), LoadAverage().c_str());
  std::filesystem::remove(back);
  CurlRun run;
  run.put = put;
  run.get = get;
  run.peak_ratio = std::max(peak_put_kb, peak_get_kb) / stored_kb;
  return run;
}

// This emulator against the base one, in the same run: time and CPU ratios
// below 1 and rate ratios above 1 are gains.
void PrintRatios(const CurlRun& base, const CurlRun& mine) {
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("this emulator against the base: curl put rate %.2f x, get rate %.2f x; emulator CPU "
              "put user %.2f x sys %.2f x, get user %.2f x sys %.2f x; peak memory %.2f x\n",
              ratio(base.put.seconds, mine.put.seconds), ratio(base.get.seconds, mine.get.seconds),
              ratio(mine.put.user, base.put.user), ratio(mine.put.sys, base.put.sys),
              ratio(mine.get.user, base.get.user), ratio(mine.get.sys, base.get.sys),
              ratio(mine.peak_ratio, base.peak_ratio));
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  if (mib <= 0 || argc > 3) {
    std::fprintf(stderr, "usage: bench_transfer [MiB [BASE_VRIX_EMULATOR]]\n");
    return 64;
  }
  const std::string base_emulator = argc > 2 ? argv[2] : "";
  const std::uint64_t size = static_cast<std::uint64_t>(mib) << 20;

  char dir_template[] = "/tmp/bench_transfer.XXXXXX";
  Check(::mkdtemp(dir_template) != nullptr, "cannot make a temporary folder");
  const std::string dir = dir_template;
  const std::string local = dir + "/file.bin", back = dir + "/back.bin", conf = dir + "/vrix.ini";
  {
    std::ofstream out(local, std::ios::binary);
    std::mt19937_64 rng(1);
    std::vector<std::uint64_t> block((1 << 20) / 8);
    for (std::uint64_t done = 0; done < size; done += 1 << 20) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
    std::ofstream ini(conf);
    ini << "[SrcStorageInfo]\nSrcStorageAppId=" << kAccessId << "\nSrcStorageAccessKey="
        << kSecretId << "\nSrcStorageSecretKey=" << kSecretKey << "\nSrcStorageBucket=" << kBucket
        << "\n";
  }
  ::chmod(conf.c_str(), 0600);
  const double mb = static_cast<double>(size) / 1e6;

  std::printf("%ld MiB over loopback (MB/s = 10^6 bytes per second)\n", mib);
  const CurlRun mine = CurlAgainst("this emulator", VRIX_EMULATOR_BIN, local, back, size);
  if (!base_emulator.empty()) {
    PrintRatios(CurlAgainst("base emulator", base_emulator, local, back, size), mine);
  }
  const double curl_put = mine.put.seconds, curl_get = mine.get.seconds;

  EmulatorProcess emu(VRIX_EMULATOR_BIN);
  const std::vector<std::string> env = {"VRIX_API_HOST=" + emu.host(), "VRIX_DOWNLOAD_HOST=" + emu.host()};
  for (int jobs : {1, 4}) {
    const std::string j = std::to_string(jobs);
    const std::string remote = "/vrix.bin";  // replaced: the emulator holds one copy
    const EmulatorCost put = Measure(emu, [&] {
      return Timed("vrix put", {VRIX_BIN, "--config", conf, "--jobs", j, "--no-progress", "put", local,
                                remote}, env);
    });
    const long after_put_kb = emu.StatusKb("VmRSS");
    std::filesystem::remove(back);
    const EmulatorCost get = Measure(emu, [&] {
      return Timed("vrix get", {VRIX_BIN, "--config", conf, "--jobs", j, "--no-progress", "get", remote,
                                back}, env);
    });
    Check(SameFiles(local, back), "vrix's download differs from the file");
    std::printf("vrix --jobs %-4d put %8.1f MB/s   get %8.1f MB/s   ratio to curl: put %.2f get %.2f   "
                "emulator user+sys: put %.3f+%.3f s, get %.3f+%.3f s\n",
                jobs, mb / put.seconds, mb / get.seconds, curl_put / put.seconds, curl_get / get.seconds,
                put.user, put.sys, get.user, get.sys);
    std::printf("  emulator resident after the put %.1f MiB = %.2f x the file it stores\n",
                after_put_kb / 1024.0, after_put_kb * 1024.0 / static_cast<double>(size));
  }
  // While a put replaces the file, the emulator holds the old file and the
  // new one's parts: twice the file's bytes, which it must keep until the
  // new file is complete (a download meanwhile gets the old one whole).
  const double peak = static_cast<double>(emu.StatusKb("VmHWM")) * 1024.0;
  std::printf("emulator peak resident memory over vrix's runs: %.1f MiB = %.2f x the file, %.2f x what "
              "it held at most (the old file and the new one's parts, %.1f MiB)\n",
              peak / 1048576.0, peak / static_cast<double>(size), peak / (2.0 * static_cast<double>(size)),
              2.0 * static_cast<double>(size) / 1048576.0);
  std::filesystem::remove_all(dir);
  return 0;
}
