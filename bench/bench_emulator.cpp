// Throughput of the emulator: signed listing pages of 100 entries per second
// over keep-alive loopback connections, one libcurl connection per thread.
//
//   bench_emulator                       the Google Benchmark figures
//   bench_emulator --wrk-url             serves the same bucket and prints a
//                                        signed listing URL for wrk; runs
//                                        until standard input closes
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "emu_client.h"
#include "emulator.h"

namespace {

const emuclient::Account kAccount{"10001", "bench-secret-key", "bench-secret-id"};

// Request heads the benchmark emulator takes: its targets are a few hundred
// bytes, and a smaller limit is a smaller buffer for libmicrohttpd to clear
// after every request. The *DefaultHeadLimit runs show the default.
constexpr std::size_t kBenchHeadLimit = std::size_t{16} << 10;

std::unique_ptr<vrixemu::Emulator> MakeEmulator(std::size_t head_limit) {
  vrixemu::Options o;
  o.time_window_seconds = 0;  // requests are signed with a preset time
  o.keep_log = false;  // as a benchmark run would
  o.page_size = 100;
  o.max_request_head_bytes = head_limit;
  auto e = std::make_unique<vrixemu::Emulator>(o);
  e->AddAccount(kAccount.access_id, kAccount.secret_key, kAccount.secret_id);
  e->AddSynthetic("bench", *vrixemu::SyntheticShape::Parse("fanout=100,depth=2,files=100,name=8"));
  e->PutFile("stored", "/dir/placeholder", "");
  for (int i = 0; i < 200; ++i) e->PutFile("stored", "/dir/file-" + std::to_string(1000 + i), "x");
  e->Start();
  return e;
}

// One directory of 200 entries: two full pages of 100.
vrixemu::Emulator& SharedEmulator(bool default_head_limit = false) {
  static std::unique_ptr<vrixemu::Emulator> bench = MakeEmulator(kBenchHeadLimit);
  static std::unique_ptr<vrixemu::Emulator> standard =
      MakeEmulator(vrixemu::Options().max_request_head_bytes);
  return default_head_limit ? *standard : *bench;
}

std::string PageUrl(const std::string& bucket, const std::string& path, const std::string& marker,
                    bool default_head_limit = false) {
  std::map<std::string, std::string> f = {{"bucketId", bucket}, {"path", path}};
  if (!marker.empty()) f["marker"] = marker;
  return "http://" + SharedEmulator(default_head_limit).HostPort() +
         emuclient::SignedTarget("/api/vrix_list_file", f, kAccount);
}

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void ListPages(benchmark::State& state, const std::string& bucket, const std::string& path,
               const std::string& second_marker, bool default_head_limit = false) {
  const std::string urls[2] = {PageUrl(bucket, path, "", default_head_limit),
                               PageUrl(bucket, path, second_marker, default_head_limit)};
  emuclient::Connection conn;
  std::size_t bytes = 0;
  int i = 0;
  // With one client thread, the process's CPU time less the client's is the
  // emulator's (its connection thread, libmicrohttpd and the kernel work
  // charged to them): the pages per second one core could serve.
  const double process_start = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double client_start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) {
    emuclient::HttpResult r = conn.Get(urls[i++ & 1]);
    if (r.status != 200 || r.body.find("\"files\"") == std::string::npos) {
      state.SkipWithError(("bad reply: " + r.error + r.body.substr(0, 100)).c_str());
      break;
    }
    bytes += r.body.size();
  }
  if (state.threads() == 1 && state.iterations() > 0) {
    const double server = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process_start) -
                          (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - client_start);
    state.counters["emu_cpu_us_per_page"] =
        server * 1e6 / static_cast<double>(state.iterations());
  }
  state.SetItemsProcessed(state.iterations());  // items = pages of 100 entries
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_GeneratedBucketPages(benchmark::State& state) {
  ListPages(state, "bench", "/d0000042", "d0000099");
}

void BM_GeneratedBucketPagesDefaultHeadLimit(benchmark::State& state) {
  ListPages(state, "bench", "/d0000042", "d0000099", true);
}

void BM_StoredBucketPages(benchmark::State& state) {
  ListPages(state, "stored", "/dir", "file-1099");
}

BENCHMARK(BM_GeneratedBucketPages)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_GeneratedBucketPagesDefaultHeadLimit)->Threads(1)->UseRealTime();
BENCHMARK(BM_StoredBucketPages)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--wrk-url") == 0) {
    std::cout << PageUrl("bench", "/d0000042", "") << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    SharedEmulator().Stop();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  SharedEmulator().Stop();
  SharedEmulator(true).Stop();
  return 0;
}
