// The typed client's uploads and downloads.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>
#include <thread>

#include "client_access.h"
#include "client_impl.h"
#include "vrixsdk/client.h"

namespace vrixsdk {

namespace {

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The stored object must hold exactly the source's bytes.
Status CheckStoredSize(std::uint64_t stored, std::uint64_t expected) {
  if (stored == expected) return Status();
  return Status::Local("the stored object has " + std::to_string(stored) +
                       " bytes but the source has " + std::to_string(expected) +
                       ": the stored object does not match the local file; upload it again");
}

}  // namespace

// ---- uploads ---------------------------------------------------------------------

StatusOr<UploadResult> Client::Upload(const std::string& bucket, const std::string& path,
                                      UploadSource& source, const UploadOptions& options) {
  if (!impl_->settings_status.ok()) return impl_->settings_status;
  const std::uint64_t size = source.size();
  const std::uint64_t part_size = options.part_size == 0 ? size + 1 : options.part_size;
  const std::string file_name = options.file_name.empty() ? BaseName(path) : options.file_name;
  VRIXParams fields{{"bucketId", bucket}, {"path", path}, {"vrixFile", file_name}};
  UploadResult result;
  std::optional<std::uint64_t> stored;
  auto read_stored = [&stored](const Json::Value& reply) {
    StatusOr<std::optional<std::uint64_t>> read = ReadStoredSize(reply);
    if (!read) return read.status();
    stored = *read;
    return Status();
  };

  if (size <= part_size) {
    std::string content;
    if (Status s = source.ReadAt(0, static_cast<std::size_t>(size), &content); !s.ok()) return s;
    if (Status s = source.CheckUnchanged(); !s.ok()) return s;
    Status sent = impl_->Call(
        [&](VRIX& vrix, std::string& response, ReplyReader& reader) {
          VRIXParams param = fields;
          return detail::ClientAccess::Post(vrix, "/api/vrix_upload", param, content, response,
                                            reader);
        },
        read_stored);
    if (!sent.ok()) return sent;
    if (options.progress) options.progress(size);
  } else {
    result.in_parts = true;
    const std::uint64_t parts = (size + part_size - 1) / part_size;
    std::atomic<std::uint64_t> next{0};
    std::atomic<int> sent_parts{0};
    std::mutex failure_mu;
    Status failure;
    std::atomic<bool> failed{false};
    auto worker = [&] {
      std::string content;
      for (std::uint64_t i = next++; i < parts && !failed.load(); i = next++) {
        const std::uint64_t offset = i * part_size;
        const std::uint64_t length = std::min(part_size, size - offset);
        if (options.part_stored && options.part_stored(offset)) continue;
        Status s = source.ReadAt(offset, static_cast<std::size_t>(length), &content);
        if (s.ok()) {
          s = impl_->Call([&](VRIX& vrix, std::string& response, ReplyReader& reader) {
            VRIXParams param = fields;
            param["offset"] = std::to_string(offset);
            return detail::ClientAccess::Post(vrix, "/api/vrix_multipart_upload", param, content,
                                              response, reader);
          }, nullptr);
        }
        if (s.ok()) {
          ++sent_parts;
          if (options.on_part_stored) s = options.on_part_stored(offset, length);
        }
        if (!s.ok()) {
          std::lock_guard<std::mutex> lock(failure_mu);
          if (!failed.exchange(true)) failure = s;
          return;
        }
        if (options.progress) options.progress(length);
      }
    };
    const int jobs = static_cast<int>(std::min<std::uint64_t>(parts, std::max(1, options.jobs)));
    std::vector<std::thread> threads;
    for (int t = 1; t < jobs; ++t) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();
    result.parts_sent = sent_parts.load();
    if (failed.load()) return failure;
    if (Status s = source.CheckUnchanged(); !s.ok()) return s;
    Status completed = impl_->Get(
        "/api/vrix_complete_multipart_upload", {{"bucketId", bucket}, {"path", path}}, read_stored,
        [&](const Status& final_failure) {
          // A completion whose reply was lost leaves no parts behind: done
          // when the object is there with the source's size.
          if (final_failure.service_code() != kServiceCodeNoParts) return final_failure;
          StatusOr<ObjectInfo> info = Stat(bucket, path);
          if (info.ok() && info->size && *info->size == size) {
            stored = size;
            return Status();
          }
          return final_failure;
        });
    if (!completed.ok()) return completed;
  }

  if (!stored) {
    // The reply did not say: ask.
    StatusOr<ObjectInfo> info = Stat(bucket, path);
    if (!info) return info.status();
    if (!info->size) return Status::BadReply("the stored object's attributes hold no size");
    stored = info->size;
  }
  if (Status s = CheckStoredSize(*stored, size); !s.ok()) return s;
  result.size = *stored;
  return result;
}

StatusOr<UploadResult> Client::UploadFile(const std::string& bucket, const std::string& path,
                                          const std::string& local_file,
                                          const UploadOptions& options) {
  Status opened;
  std::unique_ptr<UploadSource> source = OpenUploadFile(local_file, &opened);
  if (source == nullptr) return opened;
  UploadOptions with_name = options;
  if (with_name.file_name.empty()) with_name.file_name = BaseName(local_file);
  return Upload(bucket, path, *source, with_name);
}

StatusOr<UploadResult> Client::UploadStream(const std::string& bucket, const std::string& path,
                                            std::istream& in, const UploadOptions& options) {
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Status::Local("cannot read the stream");
  std::unique_ptr<UploadSource> source = MemoryUploadSource(std::move(bytes));
  return Upload(bucket, path, *source, options);
}

// ---- downloads -------------------------------------------------------------------

namespace {

std::string LengthProblem(std::uint64_t received, std::uint64_t size) {
  return "the reply holds " + std::to_string(received) + " bytes, the file has " +
         std::to_string(size);
}

// libcurl results that mean the reply's framing was wrong: no status line,
// a body cut short, a malformed reply.
bool FramingFailure(int curl_code) {
  return curl_code == CURLE_UNSUPPORTED_PROTOCOL || curl_code == CURLE_WEIRD_SERVER_REPLY ||
         curl_code == CURLE_PARTIAL_FILE || curl_code == CURLE_BAD_CONTENT_ENCODING;
}

}  // namespace

StatusOr<std::uint64_t> Client::Download(const std::string& bucket, const std::string& path,
                                         DownloadSink& sink, const DownloadOptions& options) {
  if (!impl_->settings_status.ok()) return impl_->settings_status;
  StatusOr<ObjectInfo> info = Stat(bucket, path);
  if (!info) return info.status();
  if (info->is_directory()) return Status::Local("is a directory");
  if (!info->size) return Status::BadReply("the file's attributes hold no size");
  const std::uint64_t size = *info->size;
  if (options.on_size) options.on_size(size);
  if (options.on_info) options.on_info(*info);
  StatusOr<std::string> url = DownloadUrl(bucket, path);
  if (!url) return url.status();

  Status status = impl_->policy->Run([&](int try_number) -> Status {
    if (try_number > 1) {
      if (Status s = sink.Restart(); !s.ok()) return s;
    }
    Impl::Lease vrix(impl_.get());
    std::uint64_t received = 0;
    bool too_long = false;
    Status write_failure;
    HTTPCOMM::BodySink body = [&](const char* data, std::size_t n) {
      if (n > size - received) {
        // Counted with the piece that passed the size; the rest is not read.
        too_long = true;
        received += n;
        return false;
      }
      Status s = sink.Write(data, n);
      if (!s.ok()) {
        write_failure = s;
        return false;
      }
      received += n;
      if (options.progress) options.progress(n);
      return true;
    };
    const std::map<std::string, std::string> no_settings;
    HTTPCOMM& transport = detail::ClientAccess::Transport(*vrix);
    const bool ok = transport.get_stream(*url, no_settings, body, options.timeout_seconds);
    // The transport's own account: the client's LastTransfer() tells of its
    // latest API request, not of this stream.
    const TransferStatus& transfer = transport.LastTransfer();
    if (!write_failure.ok()) return write_failure;
    if (too_long) return Status::BadReply(LengthProblem(received, size));
    if (!ok && FramingFailure(transfer.curl_code)) {
      return Status::BadReply(LengthProblem(received, size) + " (" + transfer.error + ")");
    }
    if (!ok) {
      Status failed = StatusOfExchange(transfer, true, true, 0, "", "");
      // A transfer that failed is never taken for a complete one.
      return failed.ok() ? Status::BadReply(LengthProblem(received, size)) : failed;
    }
    if (received != size) return Status::BadReply(LengthProblem(received, size));
    return Status();
  });
  if (!status.ok()) return status;
  return size;
}

namespace {

class FunctionSink : public DownloadSink {
 public:
  FunctionSink(const std::function<bool(const char*, std::size_t)>& write,
               const std::function<void()>& restart)
      : write_(write), restart_(restart) {}
  Status Restart() override {
    if (restart_) restart_();
    return Status();
  }
  Status Write(const char* data, std::size_t size) override {
    return write_(data, size) ? Status() : Status::Local("the receiver refused the data");
  }

 private:
  const std::function<bool(const char*, std::size_t)>& write_;
  const std::function<void()>& restart_;
};

class StreamSink : public DownloadSink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out), start_(out.tellp()) {}
  Status Restart() override {
    if (written_ == 0) return Status();
    if (start_ == std::ostream::pos_type(-1) || !out_.seekp(start_)) {
      return Status::Local("the output cannot be started again after a failed try");
    }
    written_ = 0;
    return Status();
  }
  Status Write(const char* data, std::size_t size) override {
    if (!out_.write(data, static_cast<std::streamsize>(size))) {
      return Status::Local("cannot write the output");
    }
    written_ += size;
    return Status();
  }

 private:
  std::ostream& out_;
  std::ostream::pos_type start_;
  std::uint64_t written_ = 0;
};

// A temporary file beside the target, renamed over it once complete.
class FileSink : public DownloadSink {
 public:
  explicit FileSink(std::string target) : target_(std::move(target)) {}
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  Status Open() {
    const std::size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
    // Short enough for any name: the name's first bytes only.
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    temp_ = (slash == std::string::npos ? std::string() : dir) + "." + name.substr(0, 64) +
            ".vrix-XXXXXX";
    std::vector<char> buf(temp_.begin(), temp_.end());
    buf.push_back('\0');
    fd_ = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd_ < 0) {
      const int err = errno;
      temp_.clear();
      return Status::Local("cannot create a file beside " + target_ + ": " + std::strerror(err));
    }
    temp_.assign(buf.data());
    return Status();
  }
  Status Restart() override {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
      return Status::Local("cannot start " + temp_ + " again: " + std::strerror(errno));
    }
    return Status();
  }
  Status Write(const char* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Status::Local("cannot write " + temp_ + ": " + std::strerror(n < 0 ? errno : ENOSPC));
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return Status();
  }
  Status Commit() {
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      fd_ = -1;
      return Status::Local("cannot write " + temp_ + ": " + std::strerror(errno));
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      return Status::Local("cannot rename to " + target_ + ": " + std::strerror(errno));
    }
    temp_.clear();
    return Status();
  }

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
};

}  // namespace

StatusOr<std::uint64_t> Client::DownloadToStream(const std::string& bucket,
                                                 const std::string& path, std::ostream& out,
                                                 const DownloadOptions& options) {
  StreamSink sink(out);
  return Download(bucket, path, sink, options);
}

StatusOr<std::uint64_t> Client::DownloadToFile(const std::string& bucket, const std::string& path,
                                               const std::string& local_file,
                                               const DownloadOptions& options) {
  FileSink sink(local_file);
  if (Status s = sink.Open(); !s.ok()) return s;
  StatusOr<std::uint64_t> got = Download(bucket, path, sink, options);
  if (!got) return got;
  if (Status s = sink.Commit(); !s.ok()) return s;
  return got;
}

StatusOr<std::uint64_t> Client::DownloadWith(
    const std::string& bucket, const std::string& path,
    const std::function<bool(const char*, std::size_t)>& write,
    const std::function<void()>& restart, const DownloadOptions& options) {
  FunctionSink sink(write, restart);
  return Download(bucket, path, sink, options);
}

}  // namespace vrixsdk
