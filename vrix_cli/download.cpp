#include "download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <curl/curl.h>

#include "context.h"
#include "json_value.h"

namespace vrixcli {
namespace {

using vrixsdk::VRIX;
using vrixsdk::VRIXParams;

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct Sink {
  int fd = -1;
  std::uint64_t written = 0;
  std::uint64_t limit = 0;  // more than this is a wrong reply
  bool write_failed = false;
  bool too_long = false;
  long retry_after = -1;
  ProgressCounters* progress = nullptr;
};

size_t WriteBody(char* data, size_t size, size_t nmemb, void* user) {
  Sink* sink = static_cast<Sink*>(user);
  size_t len = size * nmemb;
  if (sink->written + len > sink->limit) {  // longer than the file: abort
    sink->too_long = true;
    return 0;
  }
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(sink->fd, data + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sink->write_failed = true;
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  sink->written += len;
  if (sink->progress != nullptr) sink->progress->bytes += len;
  return len;
}

size_t ReadHeader(char* data, size_t size, size_t nmemb, void* user) {
  Sink* sink = static_cast<Sink*>(user);
  size_t len = size * nmemb;
  std::string line(data, len);
  static const char kName[] = "retry-after:";
  if (line.size() > sizeof(kName) - 1 &&
      strncasecmp(line.c_str(), kName, sizeof(kName) - 1) == 0) {
    std::string value = line.substr(sizeof(kName) - 1);
    char* end = nullptr;
    long v = std::strtol(value.c_str(), &end, 10);
    while (end != nullptr && (*end == ' ' || *end == '\r' || *end == '\n')) ++end;
    if (end != nullptr && *end == '\0' && v >= 0) sink->retry_after = v;
  }
  return len;
}

std::string FolderOf(const std::string& file) {
  std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

std::string NameOf(const std::string& file) {
  std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

}  // namespace

bool DownloadFile(Remote& remote, const Settings& settings, const DownloadPlan& plan,
                  bool show_progress, int progress_fd, std::string* error) {
  auto client = remote.NewClient();
  CallResult meta = remote.Call(*client, [&](VRIX& c, std::string& reply) {
    VRIXParams p{{"bucketId", plan.bucket}, {"path", plan.remote_path}};
    return c.GETMETA(reply, p);
  });
  if (!meta.ok) {
    *error = meta.service_code == kServiceNotFound ? "not found (" + meta.error + ")" : meta.error;
    return false;
  }
  const Json::Value& data = meta.reply["data"];
  if (data["type"].isInt() && data["type"].asInt() == 2) {
    *error = "is a directory";
    return false;
  }
  if (!data["size"].isIntegral() || data["size"].asLargestInt() < 0) {
    *error = "the service gave no size for the file";
    return false;
  }
  const std::uint64_t expected = data["size"].asLargestUInt();

  std::string url;
  CallResult made = remote.Call(*client, [&](VRIX& c, std::string& reply) {
    VRIXParams p{{"bucketId", plan.bucket}, {"path", plan.remote_path}};
    bool ok = c.GETDownLoadUrl(reply, p);
    if (ok) url = reply;
    return ok;
  });
  if (!made.ok) {
    *error = "making the download URL: " + made.error;
    return false;
  }

  std::string temp = FolderOf(plan.local_path) + "/." + NameOf(plan.local_path) + ".vrix-XXXXXX";
  int fd = ::mkstemp(&temp[0]);
  if (fd < 0) {
    *error = "cannot create a temporary file in " + FolderOf(plan.local_path) + ": " +
             std::strerror(errno);
    return false;
  }
  // Removes the temporary file on every way out but the final rename.
  struct TempGuard {
    std::string path;
    int fd;
    bool keep = false;
    ~TempGuard() {
      if (fd >= 0) ::close(fd);
      if (!keep) ::unlink(path.c_str());
    }
  } guard{temp, fd};

  ProgressMeter progress_meter(show_progress, progress_fd, ProgressKind::kTransfer, expected);
  Sink sink;
  sink.fd = fd;
  sink.limit = expected;
  sink.progress = &progress_meter.counters();

  CurlHandle curl(curl_easy_init());
  if (!curl) {
    *error = "cannot start libcurl";
    return false;
  }
  const vrixsdk::ClientOptions& o = remote.client_options();
  std::string last_error;
  std::mt19937_64 rng = remote.NewRng();
  Verdict verdict = RunWithRetry(
      remote.policy(),
      [&]() -> Attempt {
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
          last_error = std::string("cannot rewind the temporary file: ") + std::strerror(errno);
          return {Verdict::kFinal, -1};
        }
        progress_meter.counters().bytes -= sink.written;
        sink.written = 0;
        sink.write_failed = false;
        sink.too_long = false;
        sink.retry_after = -1;
        char curl_error[CURL_ERROR_SIZE] = "";
        CURL* h = curl.get();
        curl_easy_reset(h);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curl_error);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, o.connect_timeout_seconds);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, o.stall_timeout_seconds);
        if (settings.timeout_given) curl_easy_setopt(h, CURLOPT_TIMEOUT, o.request_timeout_seconds);
        if (!o.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, o.ca_file.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &ReadHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
        CURLcode rc = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (sink.write_failed) {
          last_error = std::string("cannot write ") + temp + ": " + std::strerror(errno);
          return {Verdict::kFinal, -1};
        }
        if (status != 0 && status != 200) {
          last_error = "download: HTTP status " + std::to_string(status);
          if (status == 429 || status == 503) return {Verdict::kTransient, sink.retry_after};
          return {status >= 500 ? Verdict::kTransient : Verdict::kFinal, -1};
        }
        if (sink.too_long) {
          last_error = "download: the reply is longer than the file's size " +
                       std::to_string(expected);
          return {Verdict::kTransient, -1};
        }
        if (rc != CURLE_OK) {
          last_error = std::string("download: ") +
                       (curl_error[0] != '\0' ? curl_error : curl_easy_strerror(rc));
          return {Verdict::kTransient, -1};
        }
        if (sink.written != expected) {
          last_error = "download: got " + std::to_string(sink.written) + " bytes of " +
                       std::to_string(expected);
          return {Verdict::kTransient, -1};
        }
        return {Verdict::kOk, -1};
      },
      remote.sleeper(), rng, [&] { remote.pacer().Acquire(); });
  progress_meter.Stop();
  if (verdict != Verdict::kOk) {
    *error = last_error;
    return false;
  }
  // Files get the usual mode of new files (mkstemp made it 0600).
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0) {
    *error = std::string("cannot finish ") + temp + ": " + std::strerror(errno);
    return false;
  }
  if (::rename(temp.c_str(), plan.local_path.c_str()) != 0) {
    *error = "cannot rename " + temp + " to " + plan.local_path + ": " + std::strerror(errno);
    return false;
  }
  guard.keep = true;
  return true;
}

}  // namespace vrixcli
