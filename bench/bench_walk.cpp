// Walk benchmarks: get_vrix_file_num counting synthetic buckets served by a
// vrix_emulator process on loopback. Prints, per run, the listing requests
// (counted from the tree's shape: every directory takes its pages plus the
// reply without "files"), wall time, requests per second, the tool's CPU
// time per request, its peak resident memory (VmHWM) and, for the parallel
// runs, the lower bound of the wall time and the ratio to it.
//
//   bench_walk count      1,000,000 and 100,000 files, sequential walk
//   bench_walk parallel   10 ms latency per request, VRIX_JOBS 1, 8, 32, 64
//   bench_walk speed [--rounds=N] [TOOL...]
//                         per tool (the given builds of get_vrix_file_num,
//                         then this build's), medians of N rounds (3) in
//                         which the tools take turns: CPU per listing page
//                         with pages of 100 and of 1,000 entries, 1,000,000
//                         files sequential and with VRIX_JOBS=8, peak memory
//                         of 1,000,000 files against 100,000; then the first
//                         tool's medians over this build's
//   bench_walk flat [FILES [BASE_VRIX BASE_FILE_NUM]] [--jobs=N]
//                         one flat directory of FILES files (1,000,000), 20 ms
//                         per request: vrix count and get_vrix_file_num with
//                         1 job and with N (16), wall, user and system time, peak
//                         memory (also on a tenth of the files), load average;
//                         with another build's two programs, those beside
//                         this build's, in the same run
//   bench_walk shapes [FILES...] [--jobs=N] [--shape=TEXT] [--base BASE_VRIX BASE_FILE_NUM]
//                         one flat directory per name shape (numbered at two
//                         pads, 40 hex digits, a 30-byte prefix with a date
//                         and a counter, random bytes; those whose name holds
//                         TEXT) of each FILES (10,000
//                         and 100,000), 20 ms per request, served by an
//                         emulator in this process: vrix count and
//                         get_vrix_file_num at 1 job and at N (16), wall,
//                         user and system time, the speed-up, whether the
//                         count is exact and the output the same as at 1
//                         job, the load average; with another build's two
//                         programs, those beside this build's in the same run
//   bench_walk            count and parallel
#include <spawn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>

#include "emulator.h"
#include "name_shapes.h"

extern char** environ;

namespace {

constexpr char kAccessId[] = "10001";
constexpr char kSecretKey[] = "bench-secret-key";
constexpr char kSecretId[] = "AKIDbench";

struct Synthetic {
  int fanout, depth, files;
};

// A vrix_emulator process with one generated bucket (files at the leaves
// only, names of 8 characters).
class EmulatorProcess {
 public:
  EmulatorProcess(const std::string& bucket, Synthetic shape, int page_size, int latency_ms) {
    const std::string shape_text = bucket + "=fanout=" + std::to_string(shape.fanout) +
                                   ",depth=" + std::to_string(shape.depth) +
                                   ",files=" + std::to_string(shape.files) + ",name=8,leaves";
    std::vector<std::string> args = {VRIX_EMULATOR_BIN, "--port", "0", "--account",
                                     std::string(kAccessId) + ":" + kSecretKey + ":" + kSecretId,
                                     "--synthetic", shape_text, "--page-size", std::to_string(page_size),
                                     "--latency-ms", std::to_string(latency_ms), "--no-memory-log",
                                     // the walk's targets are short: a small head buffer is
                                     // less for libmicrohttpd to clear after each request
                                     "--max-request-bytes", "16384"};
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
      std::perror("vrix_emulator");
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    out_ = out[0];  // kept open so the emulator can write
    host_ = "127.0.0.1:" + line;
  }
  ~EmulatorProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    close(out_);
  }
  const std::string& host() const { return host_; }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string host_;
};

struct RunFigures {
  int exit_status = -1;
  double wall_s = 0;
  double cpu_s = 0;      // user + system time of the tool
  double user_s = 0;
  double sys_s = 0;
  long peak_rss_kb = 0;  // the tool's maximum resident set
  std::uint64_t requests = 0;
  std::string last_line;
};

// A configuration file naming the bench account and `bucket`, in `dir`.
std::string WriteConfig(const std::string& dir, const std::string& bucket) {
  std::string conf = dir + "/bench.ini";
  std::ofstream(conf) << "[SrcStorageInfo]\nSrcStorageAppId=" << kAccessId
                      << "\nSrcStorageAccessKey=" << kSecretId
                      << "\nSrcStorageSecretKey=" << kSecretKey
                      << "\nSrcStorageBucket=" << bucket << "\n";
  chmod(conf.c_str(), 0600);  // vrix warns of a secret key others can read
  return conf;
}

// Runs `args` once with `env` added to this process's environment, output
// to a file in `dir`; the last line of that output is kept.
RunFigures RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& dir, std::uint64_t requests) {
  const std::string out = dir + "/out.txt";
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.push_back(*e);
  env_strings.insert(env_strings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = args;
  std::vector<char*> argv;
  for (auto& a : arg_strings) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  RunFigures f;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  // The kernel's peak resident memory of a spawned child starts from the
  // spawning process's own; the child's VmHWM counts its own pages only.
  int status = 0;
  struct rusage usage {};
  const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
  for (;;) {
    std::ifstream proc(status_path);
    for (std::string line; std::getline(proc, line);) {
      if (line.rfind("VmHWM:", 0) == 0) f.peak_rss_kb = std::max(f.peak_rss_kb, std::atol(line.c_str() + 6));
    }
    if (wait4(pid, &status, WNOHANG, &usage) == pid) break;
    usleep(5000);
  }
  f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  f.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  f.user_s = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
  f.sys_s = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  f.cpu_s = f.user_s + f.sys_s;
  f.requests = requests;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) f.last_line = line;
  std::remove(out.c_str());
  return f;
}

// Runs the tool once on `bucket` with VRIX_JOBS=jobs, output to a file.
RunFigures RunTool(const EmulatorProcess& emu, const std::string& bucket, int jobs,
                   std::uint64_t requests, const std::string& tool = VRIX_FILE_NUM_BIN) {
  char dir_template[] = "/tmp/bench_walk.XXXXXX";
  std::string dir = mkdtemp(dir_template);
  const std::string conf = WriteConfig(dir, bucket);
  RunFigures f = RunProgram({tool, conf},
                            {"VRIX_API_HOST=" + emu.host(), "VRIX_JOBS=" + std::to_string(jobs)}, dir,
                            requests);
  std::remove(conf.c_str());
  rmdir(dir.c_str());
  return f;
}

// Requests needed to list a directory of n entries in pages of p: the pages
// with entries, then the reply without "files".
std::uint64_t ListRequests(std::uint64_t n, std::uint64_t p) { return n == 0 ? 1 : (n + p - 1) / p + 1; }

// The longest chain of requests that must follow each other in a synthetic
// tree: a directory's pages follow each other, and a subdirectory's first
// page follows the page that lists it. Directories sort before files.
// Listing requests of a whole synthetic tree.
std::uint64_t TreeRequests(const Synthetic& s, int page_size) {
  std::uint64_t total = 0;
  std::uint64_t dirs_at_level = 1;
  for (int level = 0; level <= s.depth; ++level) {
    const bool leaf = level == s.depth;
    const std::uint64_t entries = static_cast<std::uint64_t>(leaf ? s.files : s.fanout);
    total += dirs_at_level * ListRequests(entries, static_cast<std::uint64_t>(page_size));
    dirs_at_level *= static_cast<std::uint64_t>(s.fanout);
  }
  return total;
}

std::uint64_t LongestChain(const Synthetic& s, int page_size, int level = 0) {
  const std::uint64_t p = static_cast<std::uint64_t>(page_size);
  const bool leaf = level == s.depth;
  const std::uint64_t dirs = leaf ? 0 : static_cast<std::uint64_t>(s.fanout);
  const std::uint64_t files = leaf ? static_cast<std::uint64_t>(s.files) : 0;
  std::uint64_t chain = ListRequests(dirs + files, p);
  if (dirs > 0) chain = std::max(chain, (dirs - 1) / p + 1 + LongestChain(s, page_size, level + 1));
  return chain;
}

void Header() {
  std::printf("%-28s %5s %9s %9s %10s %11s %10s %8s\n", "bucket", "jobs", "requests", "wall s",
              "req/s", "cpu us/req", "peak MB", "status");
}

void Row(const std::string& name, int jobs, const RunFigures& f) {
  std::printf("%-28s %5d %9llu %9.3f %10.0f %11.1f %10.1f %8d\n", name.c_str(), jobs,
              static_cast<unsigned long long>(f.requests), f.wall_s, f.requests / f.wall_s,
              f.cpu_s * 1e6 / static_cast<double>(f.requests), f.peak_rss_kb / 1024.0, f.exit_status);
  std::printf("    %s\n", f.last_line.c_str());
}

void CountBench() {
  std::printf("\n== sequential count, pages of 100, no added latency\n");
  Header();
  RunFigures big, small;
  {
    const Synthetic shape{100, 2, 100};  // 10,000 leaves of 100 files
    EmulatorProcess emu("million", shape, 100, 0);
    big = RunTool(emu, "million", 1, TreeRequests(shape, 100));
    Row("1,000,000 files", 1, big);
  }
  {
    const Synthetic shape{10, 3, 100};  // 1,000 leaves of 100 files
    EmulatorProcess emu("hundred-k", shape, 100, 0);
    small = RunTool(emu, "hundred-k", 1, TreeRequests(shape, 100));
    Row("100,000 files", 1, small);
  }
  std::printf("peak memory, 1,000,000 files / 100,000 files: %.3f\n",
              static_cast<double>(big.peak_rss_kb) / static_cast<double>(small.peak_rss_kb));
}

void ParallelBench() {
  const int latency_ms = 10;
  const int page_size = 100;
  std::printf("\n== parallel count, pages of %d, %d ms latency per request\n", page_size, latency_ms);
  const Synthetic shape{71, 2, 20};  // 5,112 directories, 100,820 files
  EmulatorProcess emu("five-k-dirs", shape, page_size, latency_ms);
  const double chain_s = LongestChain(shape, page_size) * latency_ms / 1000.0;
  std::printf("%-6s %9s %9s %9s %9s %9s %10s\n", "jobs", "requests", "wall s", "bound s", "wall/bnd",
              "speed-up", "peak MB");
  double base_wall = 0;
  for (int jobs : {1, 8, 32, 64}) {
    RunFigures f = RunTool(emu, "five-k-dirs", jobs, TreeRequests(shape, page_size));
    if (jobs == 1) base_wall = f.wall_s;
    const double bound = std::max(f.requests * latency_ms / 1000.0 / jobs, chain_s);
    std::printf("%-6d %9llu %9.3f %9.3f %9.2f %9.2f %10.1f   %s (exit %d)\n", jobs,
                static_cast<unsigned long long>(f.requests), f.wall_s, bound, f.wall_s / bound,
                base_wall / f.wall_s, f.peak_rss_kb / 1024.0, f.last_line.c_str(), f.exit_status);
  }
  const Synthetic million{100, 2, 100};
  EmulatorProcess big("million", million, page_size, latency_ms);
  RunFigures f = RunTool(big, "million", 64, TreeRequests(million, page_size));
  std::printf("1,000,000 files at VRIX_JOBS=64: %llu requests, %.3f s, peak %.1f MB   %s\n",
              static_cast<unsigned long long>(f.requests), f.wall_s, f.peak_rss_kb / 1024.0,
              f.last_line.c_str());
}

// The machine's load average, as /proc/loadavg gives it.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// One flat directory of `files` files in pages of 100 at 20 ms per request:
// vrix count and get_vrix_file_num with 1 job and with `jobs`, then the peak
// memory of `jobs` jobs on a tenth of the files, to show it does not grow
// with the directory.
void FlatBench(std::uint64_t files, int jobs_at_once, const std::string& base_vrix,
               const std::string& base_file_num) {
  const int latency_ms = 20;
  const int page_size = 100;
  std::printf("\n== one flat directory of %llu files, pages of %d, %d ms per request\n",
              static_cast<unsigned long long>(files), page_size, latency_ms);
  const Synthetic shape{1, 0, static_cast<int>(files)};
  const Synthetic tenth{1, 0, static_cast<int>(files / 10)};
  EmulatorProcess emu("flat", shape, page_size, latency_ms);
  EmulatorProcess small("flat", tenth, page_size, latency_ms);
  char dir_template[] = "/tmp/bench_walk.XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string conf = WriteConfig(dir, "flat");
  std::printf("%-22s %5s %9s %9s %8s %8s %9s %8s  %-16s %s\n", "program", "jobs", "files", "wall s",
              "user s", "sys s", "peak MB", "speed-up", "load average", "output");
  struct Program {
    std::string name;
    bool cli;
    std::string binary;
  };
  std::vector<Program> programs = {{"vrix count", true, VRIX_BIN},
                                   {"get_vrix_file_num", false, VRIX_FILE_NUM_BIN}};
  if (!base_vrix.empty()) {
    programs.push_back({"base vrix count", true, base_vrix});
    programs.push_back({"base get_vrix_file_num", false, base_file_num});
  }
  for (const Program& program : programs) {
    double base = 0;
    for (int jobs : {1, jobs_at_once}) {
      for (const EmulatorProcess* e : {&emu, &small}) {
        if (e == &small && jobs == 1) continue;
        const std::uint64_t n = e == &emu ? files : files / 10;
        std::vector<std::string> args;
        std::vector<std::string> env = {"VRIX_API_HOST=" + e->host()};
        if (program.cli) {
          args = {program.binary, "--config", conf, "--jobs", std::to_string(jobs), "count"};
        } else {
          args = {program.binary, conf};
          env.push_back("VRIX_JOBS=" + std::to_string(jobs));
        }
        const std::string load = LoadAverage();
        RunFigures f = RunProgram(args, env, dir, ListRequests(n, page_size));
        if (e == &emu && jobs == 1) base = f.wall_s;
        char speed_up[16] = "-";  // only against the same directory
        if (e == &emu) std::snprintf(speed_up, sizeof speed_up, "%.2f", base / f.wall_s);
        std::printf("%-22s %5d %9llu %9.3f %8.3f %8.3f %9.1f %8s  %-16s %s (exit %d)\n", program.name.c_str(),
                    jobs, static_cast<unsigned long long>(n), f.wall_s, f.user_s, f.sys_s,
                    f.peak_rss_kb / 1024.0, speed_up, load.c_str(), f.last_line.c_str(), f.exit_status);
        std::fflush(stdout);
      }
    }
  }
  std::printf("load average at end: %s\n", LoadAverage().c_str());
  std::remove(conf.c_str());
  rmdir(dir.c_str());
}

// One flat directory per name shape, 20 ms per request, pages of 100: the
// programs at 1 job and at `jobs`, per shape and size. The wall-time ratio
// of the two is latency-bound, so it holds under load; the CPU times are the
// programs' own (the emulator runs in this process).
void ShapesBench(const std::vector<std::uint64_t>& sizes, int jobs, const std::string& only,
                 const std::string& base_vrix, const std::string& base_file_num) {
  const int latency_ms = 20;
  const int page_size = 100;
  vrixemu::Options options;
  options.keep_log = false;
  options.page_size = page_size;
  options.latency_ms = latency_ms;
  options.max_request_head_bytes = 16384;  // short targets: a smaller buffer to clear
  vrixemu::Emulator emu(options);
  emu.AddAccount(kAccessId, kSecretKey, kSecretId);
  std::printf("\n== one flat directory per name shape, pages of %d, %d ms per request, jobs 1 and %d\n",
              page_size, latency_ms, jobs);
  std::printf("load average at start: %s\n", LoadAverage().c_str());
  struct Bucket {
    std::string name, shape;
    std::uint64_t files;
  };
  std::vector<Bucket> buckets;
  int serial = 0;
  for (std::uint64_t n : sizes) {
    for (const vrixtest::NameShape& shape : vrixtest::kNameShapes) {
      if (std::string(shape.name).find(only) == std::string::npos) continue;
      std::mt19937 rng(7);
      const std::string bucket = "shape" + std::to_string(++serial);
      emu.AddBucket(bucket);
      for (const std::string& name : shape.make(n, rng)) emu.PutFile(bucket, "/" + name, "");
      buckets.push_back({bucket, shape.name, n});
    }
  }
  emu.Start();
  const std::string host = emu.HostPort();
  char dir_template[] = "/tmp/bench_walk.XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  struct Program {
    std::string name;
    bool cli;
    std::string binary;
  };
  std::vector<Program> programs = {{"vrix count", true, VRIX_BIN},
                                   {"get_vrix_file_num", false, VRIX_FILE_NUM_BIN}};
  if (!base_vrix.empty()) {
    programs.push_back({"base vrix count", true, base_vrix});
    programs.push_back({"base get_vrix_file_num", false, base_file_num});
  }
  std::printf("%-22s %-22s %8s %5s %9s %8s %8s %8s %6s %6s  %s\n", "program", "names", "files", "jobs",
              "wall s", "user s", "sys s", "speed-up", "exact", "same", "load average");
  for (const Bucket& b : buckets) {
    const std::string conf = WriteConfig(dir, b.name);
    for (const Program& program : programs) {
      RunFigures one;
      for (int j : {1, jobs}) {
        std::vector<std::string> args;
        std::vector<std::string> env = {"VRIX_API_HOST=" + host};
        if (program.cli) {
          args = {program.binary, "--config", conf, "--jobs", std::to_string(j), "count"};
        } else {
          args = {program.binary, conf};
          env.push_back("VRIX_JOBS=" + std::to_string(j));
        }
        const std::string load = LoadAverage();
        RunFigures f = RunProgram(args, env, dir, ListRequests(b.files, page_size));
        if (j == 1) one = f;
        // Both programs end with the count: vrix count "<n> files ...",
        // get_vrix_file_num "files num : <n>".
        const std::string count = std::to_string(b.files);
        const bool exact = f.exit_status == 0 && f.last_line.find(count) != std::string::npos;
        std::printf("%-22s %-22s %8llu %5d %9.3f %8.3f %8.3f %8.2f %6s %6s  %s\n", program.name.c_str(),
                    b.shape.c_str(), static_cast<unsigned long long>(b.files), j, f.wall_s, f.user_s,
                    f.sys_s, one.wall_s / f.wall_s, exact ? "yes" : "NO",
                    f.last_line == one.last_line ? "yes" : "NO", load.c_str());
        if (j == 1) std::printf("    %s\n", f.last_line.c_str());
        std::fflush(stdout);
      }
    }
    std::remove(conf.c_str());
  }
  std::printf("load average at end: %s\n", LoadAverage().c_str());
  rmdir(dir.c_str());
}

struct SpeedRun {
  const char* name;
  Synthetic shape;
  int page_size;
  int jobs;
  double files;
};

const SpeedRun kSpeedRuns[] = {
    {"1,000,000 files, pages of 100", {100, 2, 100}, 100, 1, 1e6},
    {"100,000 files, pages of 100", {10, 3, 100}, 100, 1, 1e5},
    {"100,000 files, pages of 1,000", {10, 2, 1000}, 1000, 1, 1e5},
    {"1,000,000 files, pages of 100", {100, 2, 100}, 100, 8, 1e6},
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Every build of the tool (the given ones, then this one) on every run, in
// `rounds` rounds; within a round the builds take turns on one emulator per
// run, so a slow spell of the machine falls on all of them alike. Prints
// each build's medians, then the ratios of the first build's medians to the
// last one's.
void SpeedBench(const std::vector<std::string>& tools, int rounds) {
  const std::size_t runs = sizeof kSpeedRuns / sizeof kSpeedRuns[0];
  const std::string load_before = LoadAverage();
  // figures[tool][run] over the rounds
  std::vector<std::vector<std::vector<RunFigures>>> figures(
      tools.size(), std::vector<std::vector<RunFigures>>(runs));
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t r = 0; r < runs; ++r) {
      const SpeedRun& run = kSpeedRuns[r];
      EmulatorProcess emu("b", run.shape, run.page_size, 0);
      for (std::size_t t = 0; t < tools.size(); ++t) {
        figures[t][r].push_back(
            RunTool(emu, "b", run.jobs, TreeRequests(run.shape, run.page_size), tools[t]));
      }
    }
  }
  std::vector<std::vector<double>> wall(tools.size(), std::vector<double>(runs));
  std::vector<std::vector<double>> cpu(tools.size(), std::vector<double>(runs));
  for (std::size_t t = 0; t < tools.size(); ++t) {
    std::printf("\n== %s (medians of %d rounds)\n", tools[t].c_str(), rounds);
    std::printf("%-34s %5s %9s %9s %10s %11s %16s %9s %9s %10s %8s\n", "run", "jobs", "pages",
                "wall s", "files/s", "cpu us/page", "cpu range", "user us", "sys us", "peak MB",
                "status");
    std::vector<double> peak(runs);
    for (std::size_t r = 0; r < runs; ++r) {
      const SpeedRun& run = kSpeedRuns[r];
      std::vector<double> w, c, m, u, k;
      int worst_status = 0;
      std::string last_line;
      for (const RunFigures& f : figures[t][r]) {
        w.push_back(f.wall_s);
        c.push_back(f.cpu_s * 1e6 / static_cast<double>(f.requests));
        u.push_back(f.user_s * 1e6 / static_cast<double>(f.requests));
        k.push_back(f.sys_s * 1e6 / static_cast<double>(f.requests));
        m.push_back(f.peak_rss_kb / 1024.0);
        if (f.exit_status != 0) worst_status = f.exit_status;
        last_line = f.last_line;
      }
      wall[t][r] = Median(w);
      cpu[t][r] = Median(c);
      peak[r] = Median(m);
      char range[40];
      std::snprintf(range, sizeof range, "%.1f-%.1f", *std::min_element(c.begin(), c.end()),
                    *std::max_element(c.begin(), c.end()));
      std::printf("%-34s %5d %9llu %9.3f %10.0f %11.1f %16s %9.1f %9.1f %10.1f %8d   %s\n",
                  run.name, run.jobs, static_cast<unsigned long long>(figures[t][r][0].requests),
                  wall[t][r], run.files / wall[t][r], cpu[t][r], range, Median(u), Median(k),
                  peak[r], worst_status, last_line.c_str());
    }
    std::printf("peak memory, 1,000,000 files / 100,000 files (sequential): %.3f\n",
                peak[0] / peak[1]);
  }
  std::printf("\nload average before %s, after %s\n", load_before.c_str(), LoadAverage().c_str());
  if (tools.size() > 1) {
    const std::size_t first = 0, last = tools.size() - 1;
    std::printf("\n== %s against %s, ratios of the medians\n", tools[first].c_str(),
                tools[last].c_str());
    std::printf("%-34s %5s %12s %12s\n", "run", "jobs", "wall ratio", "cpu ratio");
    for (std::size_t r = 0; r < runs; ++r) {
      std::printf("%-34s %5d %12.2f %12.2f\n", kSpeedRuns[r].name, kSpeedRuns[r].jobs,
                  wall[first][r] / wall[last][r], cpu[first][r] / cpu[last][r]);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "all";
  std::printf("tool %s\n", VRIX_FILE_NUM_BIN);
  if (what == "speed") {
    std::vector<std::string> tools;
    int rounds = 3;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg.rfind("--rounds=", 0) == 0) {
        rounds = std::max(1, std::atoi(arg.c_str() + 9));
      } else {
        tools.push_back(arg);
      }
    }
    tools.push_back(VRIX_FILE_NUM_BIN);
    SpeedBench(tools, rounds);
    return 0;
  }
  if (what == "flat") {
    std::vector<std::string> args;
    int jobs = 16;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg.rfind("--jobs=", 0) == 0) {
        jobs = std::max(2, std::atoi(arg.c_str() + 7));
      } else {
        args.push_back(arg);
      }
    }
    if (args.size() == 2 || args.size() > 3) {
      std::fprintf(stderr, "usage: bench_walk flat [FILES [BASE_VRIX BASE_FILE_NUM]] [--jobs=N]\n");
      return 64;
    }
    FlatBench(!args.empty() ? std::strtoull(args[0].c_str(), nullptr, 10) : 1000000, jobs,
              args.size() > 2 ? args[1] : "", args.size() > 2 ? args[2] : "");
    return 0;
  }
  if (what == "shapes") {
    std::vector<std::uint64_t> sizes;
    std::string base_vrix, base_file_num, only;
    int jobs = 16;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--base" && i + 2 < argc) {
        base_vrix = argv[++i];
        base_file_num = argv[++i];
      } else if (arg.rfind("--jobs=", 0) == 0) {
        jobs = std::max(2, std::atoi(arg.c_str() + 7));
      } else if (arg.rfind("--shape=", 0) == 0) {
        only = arg.substr(8);
      } else if (std::strtoull(arg.c_str(), nullptr, 10) > 0) {
        sizes.push_back(std::strtoull(arg.c_str(), nullptr, 10));
      } else {
        std::fprintf(stderr, "usage: bench_walk shapes [FILES...] [--jobs=N] [--shape=TEXT] [--base VRIX FILE_NUM]\n");
        return 64;
      }
    }
    if (sizes.empty()) sizes = {10000, 100000};
    ShapesBench(sizes, jobs, only, base_vrix, base_file_num);
    return 0;
  }
  if (what == "count" || what == "all") CountBench();
  if (what == "parallel" || what == "all") ParallelBench();
  return 0;
}
