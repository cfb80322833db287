#include "download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "context.h"
#include "json_value.h"
#include "vrixsdk/http_comm.h"

namespace vrixcli {
namespace {

using vrixsdk::VRIX;
using vrixsdk::VRIXParams;

// Writes a streamed body to the temporary file; more bytes than the file's
// size end the transfer.
struct FileSink {
  int fd = -1;
  std::uint64_t written = 0;
  std::uint64_t limit = 0;
  bool write_failed = false;
  int write_errno = 0;
  bool too_long = false;
  ProgressCounters* progress = nullptr;

  bool Take(const char* data, std::size_t len) {
    if (written + len > limit) {
      too_long = true;
      return false;
    }
    std::size_t done = 0;
    while (done < len) {
      ssize_t n = ::write(fd, data + done, len - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_failed = true;
        write_errno = n < 0 ? errno : ENOSPC;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    written += len;
    if (progress != nullptr) progress->bytes += len;
    return true;
  }
};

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

  LocalTarget& target = *plan.target;
  if (!target.Open(error)) return false;
  const int fd = target.fd();

  ProgressMeter progress_meter(show_progress, progress_fd, ProgressKind::kTransfer, expected);
  FileSink sink;
  sink.fd = fd;
  sink.limit = expected;
  sink.progress = &progress_meter.counters();
  const vrixsdk::HTTPCOMM::BodySink take = [&sink](const char* data, std::size_t len) {
    return sink.Take(data, len);
  };

  // The client's transport with its bounds and TLS; the request time-out
  // only when one was given, since a large file may take longer than one
  // API request should.
  vrixsdk::HTTPCOMM http(remote.client_options());
  const long timeout = settings.timeout_given ? remote.client_options().request_timeout_seconds : 0;
  std::string last_error;
  std::mt19937_64 rng = remote.NewRng();
  Verdict verdict = RunWithRetry(
      remote.policy(),
      [&]() -> Attempt {
        if (!target.Rewind(sink.written, &last_error)) return {Verdict::kFinal, -1};
        progress_meter.counters().bytes -= sink.written;
        sink.written = 0;
        sink.write_failed = false;
        sink.too_long = false;
        http.get_stream(url, {}, take, timeout);
        const vrixsdk::TransferStatus& t = http.LastTransfer();
        if (sink.write_failed) {
          last_error = "cannot write " + target.WritePath() + ": " + std::strerror(sink.write_errno);
          return {Verdict::kFinal, -1};
        }
        if (t.http_status != 0 && t.http_status != 200) {
          last_error = "download: HTTP status " + std::to_string(t.http_status);
          if (t.http_status == 429 || t.http_status == 503) {
            return {Verdict::kTransient, t.retry_after_seconds};
          }
          return {t.http_status >= 500 ? Verdict::kTransient : Verdict::kFinal, -1};
        }
        if (sink.too_long) {
          last_error = "download: the reply is longer than the file's size " +
                       std::to_string(expected);
          return {Verdict::kTransient, -1};
        }
        if (t.curl_code != 0) {
          last_error = "download: " + t.error;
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
  return target.Finish(error);
}

}  // namespace vrixcli
