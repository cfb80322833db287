// vrix put and get of one large file over loopback against the emulator, at
// --jobs 1 and --jobs 4, beside the curl program moving the same bytes to and
// from the same emulator in the same run (curl: one whole signed upload
// streamed from the file, and one download of the file's URL). Prints MB/s (10^6 bytes per second) and
// vrix's ratio to curl.
//
// Usage: bench_transfer [MiB]   (1024 unless given; smaller for quick runs)
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "emu_client.h"
#include "emulator.h"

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

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  if (mib <= 0) {
    std::fprintf(stderr, "usage: bench_transfer [MiB]\n");
    return 64;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(mib) << 20;

  vrixemu::Options options;
  options.keep_log = false;
  vrixemu::Emulator emu(options);
  emu.AddAccount(kAccessId, kSecretKey, kSecretId);
  emu.AddBucket(kBucket);
  emu.Start();
  const std::string host = emu.HostPort();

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
  const std::vector<std::string> env = {"VRIX_API_HOST=" + host, "VRIX_DOWNLOAD_HOST=" + host};
  const double mb = static_cast<double>(size) / 1e6;

  std::printf("%ld MiB over loopback (MB/s = 10^6 bytes per second)\n", mib);
  // curl: one whole signed upload, one download of the file's URL.
  emuclient::Account account{kAccessId, kSecretKey, kSecretId};
  const std::string upload_url =
      "http://" + host +
      emuclient::SignedTarget("/api/vrix_upload",
                              {{"bucketId", kBucket}, {"path", "/curl.bin"}, {"vrixFile", "curl.bin"}},
                              account, std::to_string(std::time(nullptr)));
  double curl_put = Timed("curl upload", {"curl", "-sS", "--fail", "-o", "/dev/null",
                                          "-H", "Expect:", "-X", "POST", "--upload-file", local,
                                          upload_url});
  const std::string download_url =
      "http://" + host + emuclient::DownloadTarget(account, kBucket, "/curl.bin", false);
  double curl_get = Timed("curl download", {"curl", "-sS", "--fail", "-o", back, download_url});
  Check(SameFiles(local, back), "curl's download differs from the file");
  std::printf("%-16s put %8.1f MB/s   get %8.1f MB/s\n", "curl", mb / curl_put, mb / curl_get);

  for (int jobs : {1, 4}) {
    const std::string j = std::to_string(jobs);
    const std::string remote = "/vrix" + j + ".bin";
    double put = Timed("vrix put", {VRIX_BIN, "--config", conf, "--jobs", j, "--no-progress", "put",
                                    local, remote}, env);
    std::filesystem::remove(back);
    double get = Timed("vrix get", {VRIX_BIN, "--config", conf, "--jobs", j, "--no-progress", "get",
                                    remote, back}, env);
    Check(SameFiles(local, back), "vrix's download differs from the file");
    std::printf("vrix --jobs %-4d put %8.1f MB/s   get %8.1f MB/s   ratio to curl: put %.2f get %.2f\n",
                jobs, mb / put, mb / get, curl_put / put, curl_get / get);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
