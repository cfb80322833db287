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
#include <limits>
#include <mutex>
#include <ostream>
#include <random>
#include <thread>

#include "api_paths.h"
#include "client_access.h"
#include "client_impl.h"
#include "vrixsdk/atomic_file.h"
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

// The stored size the last reply gave (asked for when it gave none) must
// be the source's; it goes into result->size.
Status CheckStored(Client& client, const std::string& bucket, const std::string& path,
                   std::optional<std::uint64_t> stored, std::uint64_t size, UploadResult* result) {
  if (!stored) {
    StatusOr<ObjectInfo> info = client.Stat(bucket, path);
    if (!info) return info.status();
    if (!info->size) return Status::BadReply("the stored object's attributes hold no size");
    stored = info->size;
  }
  if (Status s = CheckStoredSize(*stored, size); !s.ok()) return s;
  result->size = *stored;
  return Status();
}

}  // namespace

std::string NewUploadId() {
  std::random_device random;
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = random();
    for (int j = 0; j < 8; ++j, word >>= 4) id += kHex[word & 15];
  }
  return id;
}

// ---- uploads ---------------------------------------------------------------------

// Where the workers of an upload in parts take their parts from. Next is
// called by several workers at once, each with a buffer of its own.
namespace detail {

class PartFeed {
 public:
  virtual ~PartFeed() = default;
  // The next part into *content and its offset; false when no part is left,
  // with *failure set when the source failed.
  virtual bool Next(std::uint64_t* offset, std::string* content, Status* failure) = 0;
  // The upload's size, once Next has said no part is left.
  virtual std::uint64_t size() const = 0;
  // Called once every part went: may fail the upload.
  virtual Status CheckUnchanged() { return Status(); }
};

}  // namespace detail

namespace {

// The parts of a source that can be read at any offset, read by the workers
// themselves in parallel; parts the caller says are stored are skipped.
class RandomAccessFeed : public detail::PartFeed {
 public:
  RandomAccessFeed(UploadSource& source, const UploadOptions& options, std::uint64_t part_size)
      : source_(source), options_(options), part_size_(part_size), size_(source.size()),
        parts_((size_ + part_size - 1) / part_size) {}

  bool Next(std::uint64_t* offset, std::string* content, Status* failure) override {
    for (std::uint64_t i = next_++; i < parts_; i = next_++) {
      *offset = i * part_size_;
      if (options_.part_stored && options_.part_stored(*offset)) continue;
      const std::uint64_t length = std::min(part_size_, size_ - *offset);
      *failure = source_.ReadAt(*offset, static_cast<std::size_t>(length), content);
      return failure->ok();
    }
    return false;
  }
  std::uint64_t size() const override { return size_; }
  Status CheckUnchanged() override { return source_.CheckUnchanged(); }

 private:
  UploadSource& source_;
  const UploadOptions& options_;
  const std::uint64_t part_size_;
  const std::uint64_t size_;
  const std::uint64_t parts_;
  std::atomic<std::uint64_t> next_{0};
};

// Fills `buffer` from `source` until it holds `want` bytes or the source
// ends; false with *failure when a read failed.
bool ReadUpTo(StreamSource& source, std::size_t want, std::string* buffer, Status* failure) {
  while (buffer->size() < want) {
    const std::size_t had = buffer->size();
    buffer->resize(want);
    StatusOr<std::size_t> got = source.Read(&(*buffer)[had], want - had);
    if (!got) {
      *failure = got.status();
      return false;
    }
    buffer->resize(had + *got);
    if (*got == 0) break;
  }
  return true;
}

// The parts of a stream, read in order under a lock by the worker that asks:
// each worker's buffer is the only copy of its part, so the parts held at
// once are at most the workers. The first part and the byte after it were
// read before (to tell a whole upload from one in parts).
class StreamFeed : public detail::PartFeed {
 public:
  StreamFeed(StreamSource& source, std::uint64_t part_size, std::string first)
      : source_(source), part_size_(static_cast<std::size_t>(part_size)),
        carry_(first.substr(part_size_)), first_(std::move(first)) {
    first_.resize(part_size_);
  }

  bool Next(std::uint64_t* offset, std::string* content, Status* failure) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (ended_) return false;
    if (!first_sent_) {
      first_sent_ = true;
      content->swap(first_);
      first_ = std::string();
    } else {
      content->assign(carry_);
      carry_.clear();
      if (!ReadUpTo(source_, part_size_, content, failure)) {
        ended_ = true;
        return false;
      }
      if (content->size() < part_size_) ended_ = true;
      if (content->empty()) return false;
    }
    *offset = size_;
    size_ += content->size();
    return true;
  }
  std::uint64_t size() const override { return size_; }

 private:
  StreamSource& source_;
  const std::size_t part_size_;
  std::mutex mu_;
  std::string carry_;
  std::string first_;
  bool first_sent_ = false;
  bool ended_ = false;
  std::uint64_t size_ = 0;
};

// A reader of an upload reply that keeps the stored size it names, if any.
auto StoredSizeInto(std::optional<std::uint64_t>* stored) {
  return [stored](const Json::Value& reply) {
    StatusOr<std::optional<std::uint64_t>> read = ReadStoredSize(reply);
    if (!read) return read.status();
    *stored = *read;
    return Status();
  };
}

}  // namespace

StatusOr<UploadResult> Client::Upload(const std::string& bucket, const std::string& path,
                                      UploadSource& source, const UploadOptions& options) {
  if (!impl_->settings_status.ok()) return impl_->settings_status;
  const std::uint64_t size = source.size();
  const std::uint64_t part_size = options.part_size == 0 ? size + 1 : options.part_size;
  if (size > part_size) {
    RandomAccessFeed feed(source, options, part_size);
    return UploadInParts(bucket, path, feed, options);
  }
  const std::string file_name = options.file_name.empty() ? BaseName(path) : options.file_name;
  VRIXParams fields{{"bucketId", bucket}, {"path", path}, {"vrixFile", file_name}};
  std::optional<std::uint64_t> stored;
  auto read_stored = StoredSizeInto(&stored);
  std::string content;
  if (Status s = source.ReadAt(0, static_cast<std::size_t>(size), &content); !s.ok()) return s;
  if (Status s = source.CheckUnchanged(); !s.ok()) return s;
  Status sent = impl_->Call(
      [&](VRIX& vrix, std::string& response, ReplyReader& reader) {
        VRIXParams param = fields;
        return detail::ClientAccess::Post(vrix, api::kUpload, param, content, response,
                                          reader);
      },
      read_stored);
  if (!sent.ok()) return sent;
  if (options.progress) options.progress(size);
  UploadResult result;
  if (Status s = CheckStored(*this, bucket, path, stored, size, &result); !s.ok()) return s;
  return result;
}

StatusOr<UploadResult> Client::UploadInParts(const std::string& bucket, const std::string& path,
                                             detail::PartFeed& feed,
                                             const UploadOptions& options) {
  if (options.part_stored && options.upload_id.empty()) {
    return Status::Local("an upload that resumes needs the id of the upload it goes on with");
  }
  // Parts go under an id of this upload alone: parts an interrupted upload
  // of the same path left with the service are never joined to these.
  const std::string upload_id = options.upload_id.empty() ? NewUploadId() : options.upload_id;
  const std::string file_name = options.file_name.empty() ? BaseName(path) : options.file_name;
  const VRIXParams fields{
      {"bucketId", bucket}, {"path", path}, {"vrixFile", file_name}, {"uploadId", upload_id}};
  UploadResult result;
  result.in_parts = true;
  std::optional<std::uint64_t> stored;
  auto read_stored = StoredSizeInto(&stored);

  std::atomic<int> sent_parts{0};
  std::mutex failure_mu;
  Status failure;
  std::atomic<bool> failed{false};
  auto fail = [&](const Status& s) {
    std::lock_guard<std::mutex> lock(failure_mu);
    if (!failed.exchange(true)) failure = s;
  };
  auto worker = [&] {
    std::string content;
    std::uint64_t offset = 0;
    Status s;
    while (!failed.load()) {
      if (!feed.Next(&offset, &content, &s)) {
        if (!s.ok()) fail(s);
        return;
      }
      const std::uint64_t length = content.size();
      s = impl_->Call([&](VRIX& vrix, std::string& response, ReplyReader& reader) {
        VRIXParams param = fields;
        param["offset"] = std::to_string(offset);
        return detail::ClientAccess::Post(vrix, api::kMultipartUpload, param, content,
                                          response, reader);
      }, nullptr);
      if (s.ok()) {
        ++sent_parts;
        if (options.on_part_stored) s = options.on_part_stored(offset, length);
      }
      if (!s.ok()) {
        fail(s);
        return;
      }
      if (options.progress) options.progress(length);
    }
  };
  const int jobs = std::max(1, options.jobs);
  std::vector<std::thread> threads;
  for (int t = 1; t < jobs; ++t) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  result.parts_sent = sent_parts.load();
  if (failed.load()) return failure;
  if (Status s = feed.CheckUnchanged(); !s.ok()) return s;
  const std::uint64_t size = feed.size();
  Status completed = impl_->Get(
      api::kCompleteMultipartUpload,
      // With the size, the service refuses parts that do not make the
      // source, and the object it holds stays as it was.
      {{"bucketId", bucket}, {"path", path}, {"uploadId", upload_id},
       {"size", std::to_string(size)}},
      read_stored,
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
  if (Status s = CheckStored(*this, bucket, path, stored, size, &result); !s.ok()) return s;
  return result;
}

StatusOr<UploadResult> Client::UploadSequential(const std::string& bucket,
                                                const std::string& path, StreamSource& source,
                                                const UploadOptions& options) {
  if (!impl_->settings_status.ok()) return impl_->settings_status;
  if (options.part_size == 0) {
    return Status::Local("a stream goes up in parts: the part size must be above 0");
  }
  if (options.part_size >= std::numeric_limits<std::size_t>::max()) {
    return Status::Local("the part size is too large to hold in memory");
  }
  // One part and one byte more tell a whole upload from one in parts.
  std::string first;
  Status read_failure;
  if (!ReadUpTo(source, static_cast<std::size_t>(options.part_size) + 1, &first, &read_failure)) {
    return read_failure;
  }
  if (first.size() <= options.part_size) {
    std::unique_ptr<UploadSource> whole = MemoryUploadSource(std::move(first));
    return Upload(bucket, path, *whole, options);
  }
  StreamFeed feed(source, options.part_size, std::move(first));
  return UploadInParts(bucket, path, feed, options);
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

  Status previous;  // of the try before this one
  auto one_try = [&](int try_number) -> Status {
    if (try_number > 1) {
      // An output that cannot start again ends the download; the failed
      // try's cause is what the caller must hear of.
      if (Status s = sink.Restart(); !s.ok()) {
        return previous.ok() ? s : Status::Local(previous.ToString() + "; " + s.message());
      }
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
  };
  Status status = impl_->policy->Run([&](int try_number) -> Status {
    previous = one_try(try_number);
    return previous;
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

  Status Open() { return Done(file_.Open(target_, 0600, &why_)); }
  Status Restart() override { return Done(file_.Restart(&why_)); }
  Status Write(const char* data, std::size_t size) override {
    return Done(file_.Write(std::string_view(data, size), &why_));
  }
  Status Commit() { return Done(file_.Commit(&why_)); }

 private:
  Status Done(bool ok) const { return ok ? Status() : Status::Local(why_); }

  std::string target_;
  AtomicFile file_;
  std::string why_;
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
