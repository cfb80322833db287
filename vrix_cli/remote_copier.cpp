#include "remote_copier.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "content_digest.h"
#include "mtime_attribute.h"
#include "upload.h"

namespace vrixcli {

struct BytePipe::State {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<char> ring;
  std::size_t head = 0;  // of the oldest byte held
  std::size_t held = 0;
  bool closed = false;
  bool abandoned = false;
  vrixsdk::Status end;
};

BytePipe::BytePipe(std::size_t capacity) : state_(std::make_shared<State>()) {
  state_->ring.resize(std::max<std::size_t>(capacity, 1));
}

bool BytePipe::Put(const char* data, std::size_t size) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  while (size > 0) {
    s.cv.wait(lock, [&] { return s.abandoned || s.held < s.ring.size(); });
    if (s.abandoned) return false;
    const std::size_t cap = s.ring.size();
    const std::size_t tail = (s.head + s.held) % cap;
    const std::size_t n = std::min({size, cap - s.held, cap - tail});
    std::copy(data, data + n, s.ring.begin() + static_cast<std::ptrdiff_t>(tail));
    s.held += n;
    data += n;
    size -= n;
    s.cv.notify_all();
  }
  return true;
}

void BytePipe::Close(const vrixsdk::Status& end) {
  std::lock_guard<std::mutex> hold(state_->mu);
  state_->closed = true;
  state_->end = end;
  state_->cv.notify_all();
}

vrixsdk::StatusOr<std::size_t> BytePipe::Get(char* data, std::size_t size) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  s.cv.wait(lock, [&] { return s.held > 0 || s.closed; });
  if (s.held == 0) {
    if (!s.end.ok()) return s.end;
    return std::size_t{0};
  }
  const std::size_t cap = s.ring.size();
  const std::size_t n = std::min({size, s.held, cap - s.head});
  std::copy(s.ring.begin() + static_cast<std::ptrdiff_t>(s.head),
            s.ring.begin() + static_cast<std::ptrdiff_t>(s.head + n), data);
  s.head = (s.head + n) % cap;
  s.held -= n;
  s.cv.notify_all();
  return n;
}

void BytePipe::Abandon() {
  std::lock_guard<std::mutex> hold(state_->mu);
  state_->abandoned = true;
  state_->cv.notify_all();
}

namespace {

// What the upload reads: the pipe.
class PipeStream : public vrixsdk::StreamSource {
 public:
  explicit PipeStream(BytePipe& pipe) : pipe_(pipe) {}
  vrixsdk::StatusOr<std::size_t> Read(char* buffer, std::size_t length) override {
    return pipe_.Get(buffer, length);
  }

 private:
  BytePipe& pipe_;
};

// The buffer between the download and the upload; the upload holds its
// part besides.
constexpr std::size_t kPipeBytes = std::size_t{1} << 20;

// The download side of one copy, run on a thread of its own. A try that
// starts over skips the bytes the upload already took (they were hashed
// once); a source that changed meanwhile shows in its digest.
struct Feeder {
  Feeder(RemoteSide& from_side, std::string from_path, BytePipe& to)
      : from(from_side), path(std::move(from_path)), pipe(to) {}
  RemoteSide& from;
  std::string path;
  BytePipe& pipe;
  Sha1Digest digest;
  std::uint64_t delivered = 0;  // bytes handed to the upload
  std::uint64_t seen = 0;       // bytes of the current try
  bool has_sha1 = false;
  std::string sha1;
  bool has_mtime = false;
  std::int64_t mtime = 0;
  vrixsdk::Status status;  // of the download and its checks
  bool upload_gone = false;  // the download stopped because the upload did

  void Run() {
    vrixsdk::DownloadOptions options;
    options.on_info = [this](const vrixsdk::ObjectInfo& info) {
      has_sha1 = ReadSha1(info.attributes, &sha1);
      has_mtime = ReadMtime(info.attributes, &mtime);
    };
    // Large files take as long as they take; the stall time-out still holds.
    options.timeout_seconds = 0;
    auto write = [this](const char* data, std::size_t size) {
      const std::uint64_t end = seen + size;
      const std::size_t skip =
          delivered > seen ? static_cast<std::size_t>(std::min<std::uint64_t>(delivered - seen, size))
                           : 0;
      seen = end;
      if (skip == size) return true;
      digest.Update(data + skip, size - skip);
      if (!pipe.Put(data + skip, size - skip)) {
        upload_gone = true;
        return false;
      }
      delivered += size - skip;
      return true;
    };
    auto restart = [this] { seen = 0; };
    vrixsdk::StatusOr<std::uint64_t> got =
        from.ctx().client.DownloadWith(from.ctx().bucket, path, write, restart, options);
    if (!got) {
      status = got.status();
    } else if (*got != delivered) {
      status = vrixsdk::Status::Local("read " + std::to_string(delivered) + " bytes of " +
                                      std::to_string(*got));
    } else if (has_sha1 && digest.Hex() != sha1) {
      status = vrixsdk::Status::Local("the bytes read differ from the object's digest (sha1 " +
                                      sha1 + ", read " + digest.Hex() + ")");
    }
    // The upload completes only after the end arrives without a fault.
    pipe.Close(status);
  }
};

}  // namespace

bool RemoteCopier::Copy(const std::string& rel, const SideEntry&, std::uint64_t* bytes,
                        std::string* error) {
  BytePipe pipe(kPipeBytes);
  Feeder feeder{from_, from_.PathOf(rel), pipe};
  std::thread download([&feeder] { feeder.Run(); });
  PipeStream stream(pipe);
  vrixsdk::UploadOptions upload;
  upload.part_size = part_size_ == 0 ? 1 : part_size_;
  // One part at a time: files go `jobs` at a time, so memory stays within
  // jobs x part size.
  upload.jobs = 1;
  const std::string to = to_.PathOf(rel);
  vrixsdk::StatusOr<vrixsdk::UploadResult> sent =
      to_.ctx().client.UploadSequential(to_.ctx().bucket, to, stream, upload);
  pipe.Abandon();  // a download still running stops
  download.join();
  if (!feeder.status.ok() && !(feeder.upload_gone && !sent)) {
    *error = from_.Shown(rel) + ": " + Describe(feeder.status);
    return false;
  }
  if (!sent) {
    *error = Describe(sent.status());
    return false;
  }
  vrixsdk::Attributes attributes;
  if (feeder.has_mtime) attributes[kMtimeAttribute] = MtimeText(feeder.mtime);
  if (!SetUploadedAttributes(to_.ctx().client, to_.ctx().bucket, to, attributes,
                             feeder.digest.Hex(), error)) {
    return false;
  }
  *bytes = sent->size;
  return true;
}

}  // namespace vrixcli
