#include "download.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "content_digest.h"
#include "context.h"
#include "mtime_attribute.h"

namespace vrixcli {
namespace {

// Writes the body to the target, from its first byte again for every try.
class TargetSink : public vrixsdk::DownloadSink {
 public:
  TargetSink(LocalTarget& target, ProgressCounters* progress)
      : target_(target), progress_(progress) {}

  vrixsdk::Status Restart() override {
    std::string error;
    if (!target_.Rewind(written_, &error)) return vrixsdk::Status::Local(error);
    progress_->bytes -= written_;
    written_ = 0;
    digest_.Reset();
    return vrixsdk::Status();
  }

  vrixsdk::Status Write(const char* data, std::size_t len) override {
    std::size_t done = 0;
    while (done < len) {
      ssize_t n = ::write(target_.fd(), data + done, len - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        return vrixsdk::Status::Local("cannot write " + target_.WritePath() + ": " +
                                      std::strerror(n < 0 ? errno : ENOSPC));
      }
      done += static_cast<std::size_t>(n);
    }
    written_ += len;
    progress_->bytes += len;
    digest_.Update(data, len);
    return vrixsdk::Status();
  }

  std::string Sha1() const { return digest_.Hex(); }

 private:
  LocalTarget& target_;
  ProgressCounters* progress_;
  std::uint64_t written_ = 0;
  Sha1Digest digest_;  // of the bytes written by this try
};

}  // namespace

bool DownloadFile(vrixsdk::Client& client, const Settings& settings, const DownloadPlan& plan,
                  bool show_progress, int progress_fd, std::string* error,
                  std::uint64_t* size) {
  LocalTarget& target = *plan.target;
  if (!target.Open(error)) return false;
  ProgressMeter progress_meter(show_progress, progress_fd, ProgressKind::kTransfer, 0);
  TargetSink sink(target, &progress_meter.counters());
  vrixsdk::DownloadOptions options;
  options.on_size = [&progress_meter](std::uint64_t total) { progress_meter.SetTotal(total); };
  std::int64_t mtime = 0;
  bool has_mtime = false;
  std::int64_t unrepresentable = 0;
  bool has_unrepresentable = false;
  std::string sha1;
  bool has_sha1 = false;
  options.on_info = [&](const vrixsdk::ObjectInfo& info) {
    has_mtime = ReadMtime(info.attributes, &mtime);
    has_unrepresentable = UnrepresentableMtime(info.attributes, &unrepresentable);
    has_sha1 = ReadSha1(info.attributes, &sha1);
  };
  // The request time-out only when one was given, since a large file may
  // take longer than one API request should.
  options.timeout_seconds = settings.timeout_given ? -1 : 0;
  vrixsdk::StatusOr<std::uint64_t> got =
      client.Download(plan.bucket, plan.remote_path, sink, options);
  progress_meter.Stop();
  if (!got) {
    *error = DescribeLookup(got.status());
    // The client's own refusal of a directory, or the service's.
    const vrixsdk::Status& failed = got.status();
    if ((failed.kind() == vrixsdk::StatusKind::kLocal && failed.message() == "is a directory") ||
        (failed.kind() == vrixsdk::StatusKind::kService &&
         failed.service_code() == vrixsdk::kServiceCodeIsDirectory)) {
      *error += " (get -r downloads it and everything below)";
    }
    return false;
  }
  if (has_sha1 && sink.Sha1() != sha1) {
    // A file's temporary copy goes when the target does; the file stays.
    *error = "the bytes received differ from the object's digest (sha1 " + sha1 + ", received " +
             sink.Sha1() + ")";
    return false;
  }
  if (has_unrepresentable && plan.notes != nullptr) {
    *plan.notes << ("vrix: " + Printable(plan.remote_path) + ": its mtime " +
                    std::to_string(unrepresentable) +
                    " is outside what a local file can hold; taken as unknown\n");
  }
  if (has_mtime && !target.SetModifiedTime(mtime, error)) return false;
  if (size != nullptr) *size = *got;
  return target.Finish(error);
}

}  // namespace vrixcli
