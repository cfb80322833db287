// What libcurl alone costs on the listing requests of bench/static_pages.sh:
// the same requests the tool sends, with nothing signed, parsed or walked,
// so the tool's figures can be read against the floor the transport sets.
//
//   bench_curl_floor HOST flat PAGES
//       one easy handle, one request after the other, over the flat
//       bucket's PAGES pages of 100 (and the empty page after them)
//   bench_curl_floor HOST tree DIRS CONNECTIONS
//       one thread driving CONNECTIONS connections through one multi handle
//       (libcurl's event loop) over each of DIRS directories' full and empty
//       pages: the shape a single event loop in place of worker threads
//       would have
//   bench_curl_floor HOST threads DIRS CONNECTIONS
//       the same requests from CONNECTIONS threads, each with an easy handle
//       of its own taking the next request when done: the walk's shape
//
// Prints "requests user_us sys_us wall_us" for the shell script to format.
#include <curl/curl.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

size_t Discard(char*, size_t size, size_t n, void* total) {
  *static_cast<size_t*>(total) += size * n;
  return size * n;
}

std::string Url(const std::string& host, const std::string& bucket, const std::string& path,
                const std::string& marker) {
  return "http://" + host + "/api/vrix_list_file?accessId=bench&bucketId=" + bucket +
         "&marker=" + marker + "&path=" + path +
         "&sdk=VRIX_CPP_SDK_V1.4&secretId=bench-secret-id&sign=0123456789abcdefghijABCDEFG%3D"
         "&time=1797517699";
}

std::string Number(const char* prefix, long n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%07ld", prefix, n);
  return text;
}

Easy NewHandle(size_t* total) {
  Easy h(curl_easy_init());
  if (h == nullptr) std::exit(1);
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, total);
  return h;
}

bool Succeeded(CURL* h, CURLcode result) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (result == CURLE_OK && status == 200) return true;
  std::fprintf(stderr, "bench_curl_floor: a request failed (%s, status %ld)\n",
               curl_easy_strerror(result), status);
  return false;
}

// The flat bucket's pages, one after the other on one easy handle.
long Flat(const std::string& host, long pages) {
  size_t total = 0;
  Easy h = NewHandle(&total);
  for (long i = 0; i <= pages; ++i) {
    const std::string url = Url(host, "flat", "%2F", i == 0 ? "" : Number("f", i * 100 - 1));
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    if (!Succeeded(h.get(), curl_easy_perform(h.get()))) std::exit(1);
  }
  return pages + 1;
}

// Every directory's two pages over `connections` connections of one multi
// handle, driven from this thread.
long Tree(const std::string& host, long dirs, int connections) {
  const long requests = dirs * 2;
  size_t total = 0;
  Multi multi(curl_multi_init());
  if (multi == nullptr) std::exit(1);
  curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(connections));
  std::vector<Easy> handles;
  std::vector<std::string> urls(static_cast<size_t>(connections));
  long next = 0;
  auto start = [&](size_t slot) {
    const long dir = next / 2;
    const std::string path = "%2F" + Number("d", dir) + "%2F";
    urls[slot] = Url(host, "tree", path, next % 2 == 0 ? "" : "f0000099");
    ++next;
    curl_easy_setopt(handles[slot].get(), CURLOPT_URL, urls[slot].c_str());
    curl_multi_add_handle(multi.get(), handles[slot].get());
  };
  for (int c = 0; c < connections; ++c) {
    handles.push_back(NewHandle(&total));
    curl_easy_setopt(handles.back().get(), CURLOPT_PRIVATE, reinterpret_cast<void*>(static_cast<intptr_t>(c)));
  }
  for (size_t c = 0; c < handles.size() && next < requests; ++c) start(c);
  long done = 0;
  while (done < requests) {
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* h = message->easy_handle;
      if (!Succeeded(h, message->data.result)) std::exit(1);
      ++done;
      void* slot = nullptr;
      curl_easy_getinfo(h, CURLINFO_PRIVATE, &slot);
      curl_multi_remove_handle(multi.get(), h);
      if (next < requests) start(static_cast<size_t>(reinterpret_cast<intptr_t>(slot)));
    }
    if (done < requests) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  return requests;
}

// The same requests from `connections` threads, each on a handle of its own.
long Threads(const std::string& host, long dirs, int connections) {
  const long requests = dirs * 2;
  std::atomic<long> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&] {
      size_t total = 0;
      Easy h = NewHandle(&total);
      for (long i = next++; i < requests && !failed; i = next++) {
        const std::string path = "%2F" + Number("d", i / 2) + "%2F";
        const std::string url = Url(host, "tree", path, i % 2 == 0 ? "" : "f0000099");
        curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
        if (!Succeeded(h.get(), curl_easy_perform(h.get()))) failed = true;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  if (failed) std::exit(1);
  return requests;
}

long Microseconds(const timeval& t) { return t.tv_sec * 1000000L + t.tv_usec; }

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[2] : "";
  if (!((mode == "flat" && argc == 4) || ((mode == "tree" || mode == "threads") && argc == 5))) {
    std::fprintf(stderr,
                 "usage: bench_curl_floor HOST flat PAGES | HOST tree|threads DIRS CONNECTIONS\n");
    return 64;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto t0 = std::chrono::steady_clock::now();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const long requests = mode == "flat"   ? Flat(argv[1], std::atol(argv[3]))
                        : mode == "tree" ? Tree(argv[1], std::atol(argv[3]), std::atoi(argv[4]))
                                         : Threads(argv[1], std::atol(argv[3]), std::atoi(argv[4]));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - t0);
  std::printf("%ld %ld %ld %lld\n", requests, Microseconds(after.ru_utime) - Microseconds(before.ru_utime),
              Microseconds(after.ru_stime) - Microseconds(before.ru_stime),
              static_cast<long long>(wall.count()));
  curl_global_cleanup();
  return 0;
}
