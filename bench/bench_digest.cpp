// Cost of one listing-request signature, and SHA-1 throughput on 8 KiB blocks
// beside OpenSSL's. The "ratio" counter of BM_Sha1VsOpenSsl is our throughput
// divided by OpenSSL's, both measured in the same loop.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "vrix/hmac_sha1.h"
#include "vrix/sha1.h"
#include "vrix/vrix_signature.h"

namespace {

constexpr size_t kBlock = 8192;

std::vector<unsigned char> RandomBlock() {
  std::mt19937 rng(1);
  std::vector<unsigned char> b(kBlock);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

void HashOurs(std::vector<unsigned char>& block, unsigned char* digest) {
  vrixsdk::CSHA1 sha;
  sha.Update(block.data(), static_cast<unsigned int>(block.size()));
  sha.Final();
  sha.GetHash(digest);
}

void HashOpenSsl(const std::vector<unsigned char>& block, unsigned char* digest) {
  unsigned int len = 0;
  EVP_Digest(block.data(), block.size(), digest, &len, EVP_sha1(), nullptr);
}

// The fields of a listing request as the client sends them, in map order.
void BM_ListingSignature(benchmark::State& state) {
  std::list<vrixsdk::VRIXParamItem> items = {
      {"accessId", "1251000004"},
      {"bucketId", "photos-archive"},
      {"marker", "IMG_20240517_183012.jpg"},
      {"path", "/camera/2024/05/holiday trip/"},
      {"sdk", "vrix-cpp-sdk/1.0"},
      {"secretId", "AKIDz8krbsJ5yKBZQpn74WFkmLPx3gnPhESA"},
      {"time", "1716000000"},
  };
  const std::string key = "Gu5t9xGARNpq86cd98joQYCN3Cozk1qA";
  for (auto _ : state) {
    std::string sign = vrixsdk::Signature::MakeSignature(items, "/api/vrix_list_file", key);
    benchmark::DoNotOptimize(sign);
  }
}
BENCHMARK(BM_ListingSignature);

void BM_Sha1_8KiB_Ours(benchmark::State& state) {
  auto block = RandomBlock();
  unsigned char digest[20];
  for (auto _ : state) {
    HashOurs(block, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_Sha1_8KiB_Ours);

void BM_Sha1_8KiB_OpenSsl(benchmark::State& state) {
  auto block = RandomBlock();
  unsigned char digest[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    HashOpenSsl(block, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_Sha1_8KiB_OpenSsl);

// Both implementations alternate on the same block so that they see the same
// machine load; the counters give each one's MB/s and their ratio.
void BM_Sha1VsOpenSsl(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  auto block = RandomBlock();
  unsigned char ours[20], theirs[EVP_MAX_MD_SIZE];
  Clock::duration t_ours{}, t_theirs{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    HashOurs(block, ours);
    benchmark::DoNotOptimize(ours);
    const auto t1 = Clock::now();
    HashOpenSsl(block, theirs);
    benchmark::DoNotOptimize(theirs);
    const auto t2 = Clock::now();
    t_ours += t1 - t0;
    t_theirs += t2 - t1;
  }
  const double bytes = static_cast<double>(state.iterations()) * kBlock;
  const double s_ours = std::chrono::duration<double>(t_ours).count();
  const double s_theirs = std::chrono::duration<double>(t_theirs).count();
  if (s_ours > 0 && s_theirs > 0) {
    state.counters["ours_MBps"] = bytes / s_ours / 1e6;
    state.counters["openssl_MBps"] = bytes / s_theirs / 1e6;
    state.counters["ratio"] = s_theirs / s_ours;
  }
}
BENCHMARK(BM_Sha1VsOpenSsl);

}  // namespace

BENCHMARK_MAIN();
