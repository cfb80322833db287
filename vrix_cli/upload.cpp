#include "upload.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "upload_journal.h"

namespace vrixcli {
namespace {

using vrixsdk::VRIX;
using vrixsdk::VRIXParams;

class LocalFileSource : public UploadSource {
 public:
  explicit LocalFileSource(std::unique_ptr<LocalSource> file) : file_(std::move(file)) {}

  bool Stamp(FileStamp* stamp, std::string* error) override { return file_->Stamp(stamp, error); }

  bool ReadAt(std::uint64_t offset, std::size_t length, std::string* out,
              std::string* error) override {
    return file_->ReadAt(offset, length, out, error);
  }

 private:
  std::unique_ptr<LocalSource> file_;
};

// True when `source` still has the stamp it had before it was read;
// otherwise *error says the file changed.
bool Unchanged(UploadSource& source, const FileStamp& before, const std::string& name,
               std::string* error) {
  FileStamp after;
  if (!source.Stamp(&after, error)) return false;
  if (after == before) return true;
  *error = name + " changed while it was read (size or modification time); nothing was completed";
  return false;
}

}  // namespace

std::unique_ptr<UploadSource> OpenUploadFile(const std::string& path, std::string* error,
                                             bool follow_link) {
  std::unique_ptr<LocalSource> file = LocalSource::Open(path, error, follow_link);
  if (!file) return nullptr;
  return std::make_unique<LocalFileSource>(std::move(file));
}

bool UploadFile(Remote& remote, UploadSource& source, const UploadPlan& plan,
                ProgressCounters* progress, std::string* error) {
  FileStamp before;
  if (!source.Stamp(&before, error)) return false;
  const std::uint64_t part = std::max<std::uint64_t>(1, plan.part_size);

  if (before.size <= part) {
    std::string content;
    if (!source.ReadAt(0, static_cast<std::size_t>(before.size), &content, error)) return false;
    if (!Unchanged(source, before, plan.file_name, error)) return false;
    auto client = remote.NewClient();
    CallResult r = remote.Call(*client, [&](VRIX& c, std::string& reply) {
      VRIXParams p{{"bucketId", plan.bucket}, {"path", plan.remote_path},
                   {"vrixFile", plan.file_name}};
      return c.UPLOADCONTENT(reply, p, content);
    });
    if (!r.ok) {
      *error = r.error;
      return false;
    }
    if (progress != nullptr) progress->bytes += content.size();
    return true;
  }

  const std::uint64_t part_count = (before.size + part - 1) / part;
  std::vector<std::uint64_t> offsets;  // the parts still to send
  for (std::uint64_t i = 0; i < part_count; ++i) {
    if (plan.journal == nullptr || plan.journal->Accepted().count(i * part) == 0) {
      offsets.push_back(i * part);
    } else if (progress != nullptr) {
      progress->bytes += std::min(part, before.size - i * part);
    }
  }
  const std::uint64_t parts = offsets.size();
  const int workers = static_cast<int>(std::min<std::uint64_t>(
      parts, static_cast<std::uint64_t>(std::max(1, plan.jobs))));
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mu;
  std::string first_error;
  auto fail = [&](const std::string& why) {
    std::lock_guard<std::mutex> lock(error_mu);
    if (!failed.exchange(true)) first_error = why;
  };

  auto worker = [&] {
    auto client = remote.NewClient();
    std::string content;
    for (;;) {
      if (failed.load()) return;
      std::uint64_t index = next.fetch_add(1);
      if (index >= parts) return;
      std::uint64_t offset = offsets[index];
      std::size_t length = static_cast<std::size_t>(std::min(part, before.size - offset));
      std::string why;
      if (!source.ReadAt(offset, length, &content, &why)) {
        fail(why);
        return;
      }
      const std::string offset_text = std::to_string(offset);
      CallResult r = remote.Call(*client, [&](VRIX& c, std::string& reply) {
        VRIXParams p{{"bucketId", plan.bucket}, {"path", plan.remote_path},
                     {"vrixFile", plan.file_name}, {"offset", offset_text}};
        return c.UPLOADMULTIPARTCONTENT(reply, p, content);
      });
      if (!r.ok) {
        fail("part at offset " + offset_text + ": " + r.error);
        return;
      }
      if (plan.journal != nullptr && !plan.journal->Record(offset, &why)) {
        fail(why);
        return;
      }
      if (progress != nullptr) progress->bytes += length;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < workers; ++i) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  if (failed.load()) {
    *error = first_error;
    return false;
  }

  if (!Unchanged(source, before, plan.file_name, error)) return false;
  auto client = remote.NewClient();
  CallResult r = remote.Call(*client, [&](VRIX& c, std::string& reply) {
    VRIXParams p{{"bucketId", plan.bucket}, {"path", plan.remote_path}};
    return c.COMPLETEUPLOADMULTIPART(reply, p);
  });
  if (!r.ok) {
    *error = "completing the upload: " + r.error;
    return false;
  }
  if (plan.journal != nullptr) plan.journal->Remove();
  return true;
}

}  // namespace vrixcli
