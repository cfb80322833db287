// vrixsdk::Client: the typed client of the storage service.
//
//   vrixsdk::StatusOr<vrixsdk::Credentials> account = vrixsdk::DefaultCredentials();
//   if (!account) return Fail(account.status());
//   vrixsdk::Client client(*account, options);
//   for (const auto& entry : client.ListEntries("photos", "/2024")) {
//     if (!entry) return Fail(entry.status());
//     std::cout << entry->name << "\n";
//   }
//
// Every call returns a Status or a StatusOr<T>; nothing is thrown (but
// StatusOr::value() of a failure throws BadStatusOrAccess, see status.h). Each
// request goes through the options' RequestPolicy: paced by one token bucket,
// judged once, and retried with backoff when its failure is retryable.
// Removing, renaming, making a directory and completing an upload are not
// repeated blindly: when a try after a lost reply answers "not found" or
// "already exists", the client checks whether the first try did the work.
//
// Threads: one Client serves any number of threads at once. It keeps a pool
// of connections (one transport per request in flight), and all its threads
// share its pacing. Make one per program and service account.
//
// A Client sends through the same signing, transport and reply reading as the
// VRIX class, which stays the low-level API.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_options.h"
#include "credentials.h"
#include "status.h"
#include "walk.h"

namespace vrixsdk {

// A remote path in the form the client sends: one leading "/", runs of "/"
// collapsed, no trailing one ("" and "///" are the root "/").
std::string NormalRemotePath(const std::string& path);

// The SDK's identification string, sent with every request as "sdk".
const char* SdkVersion();

// Attribute names and values as the service keeps them.
using Attributes = std::map<std::string, std::string>;

// Names of request fields the client fills itself; no attribute may be
// named so.
bool IsReservedField(const std::string& name);

// What the service says of a file or directory.
struct ObjectInfo {
  std::string path;
  EntryType type = EntryType::kFile;
  std::optional<std::uint64_t> size;
  // Every other member whose value is text, a number or a boolean, as text.
  Attributes attributes;
  bool is_directory() const { return type == EntryType::kDirectory; }
};

struct BucketInfo {
  std::string name;
  std::optional<int> acl;  // 0: downloads must be signed
  // Every other member whose value is text, a number or a boolean, as text.
  Attributes attributes;
};

// One page of a directory listing.
struct EntryPage {
  std::vector<Entry> entries;
  // Whether pages follow; the next one is asked for after `next_marker`.
  bool more = false;
  std::string next_marker;
};

class Client;
namespace detail {
class PartFeed;  // where an upload in parts takes its parts from
struct ClientInternals;  // the SDK's own tools' road to a client's state
}  // namespace detail

// All entries of one directory, fetched page by page as the iteration goes.
// Each element is a StatusOr<Entry>; a failure is the last element.
class EntryRange {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = StatusOr<Entry>;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    iterator() = default;
    reference operator*() const;
    pointer operator->() const { return &**this; }
    iterator& operator++();
    bool operator==(const iterator& other) const { return range_ == other.range_; }
    bool operator!=(const iterator& other) const { return !(*this == other); }

   private:
    friend class EntryRange;
    explicit iterator(EntryRange* range) : range_(range) {}
    EntryRange* range_ = nullptr;  // null at the end
  };

  iterator begin();
  iterator end() { return iterator(); }

 private:
  friend class Client;
  EntryRange(Client* client, std::string bucket, std::string path);
  // Moves to the next element; false at the end.
  bool Next();

  Client* client_;
  std::string bucket_;
  std::string path_;
  std::string marker_;
  std::vector<Entry> page_;
  std::size_t index_ = 0;
  bool more_ = true;
  bool started_ = false;
  bool done_ = false;
  std::optional<StatusOr<Entry>> current_;
};

// Reported while an upload or a download moves bytes; may be called from
// several threads at once.
using ProgressFn = std::function<void(std::uint64_t bytes)>;

// The bytes of an upload. Reads may come from several threads at once.
class UploadSource {
 public:
  virtual ~UploadSource() = default;
  // The size to upload; fixed for the whole upload.
  virtual std::uint64_t size() const = 0;
  // Exactly `length` bytes from `offset` into *out; otherwise a status that
  // says why (kLocal).
  virtual Status ReadAt(std::uint64_t offset, std::size_t length, std::string* out) = 0;
  // Called once every byte was read: a source that can tell may fail the
  // upload when its bytes changed meanwhile.
  virtual Status CheckUnchanged() { return Status(); }
};

// A regular local file as an upload source: opened without blocking (a FIFO
// or device is refused at once, never waited on), read with pread, and
// checked at the end for a change of size or time and for bytes beyond the
// size it had when opened (files under /proc say 0). Null with *status when
// it cannot be opened or is not a regular file. With `follow_link` false a
// symbolic link as the last name is refused rather than followed.
std::unique_ptr<UploadSource> OpenUploadFile(const std::string& path, Status* status,
                                             bool follow_link = true);

// Bytes held in memory.
std::unique_ptr<UploadSource> MemoryUploadSource(std::string bytes);

// The bytes of an upload read once, in order, whose size is known only when
// they end: a pipe, standard input, a socket.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // Up to `length` (above 0) bytes into `buffer`: how many were read, 0 only
  // at the end; otherwise a status that says why (kLocal). Never called by
  // two threads at once, though not always by the same one.
  virtual StatusOr<std::size_t> Read(char* buffer, std::size_t length) = 0;
};

struct UploadOptions {
  // Files up to this size go whole; larger ones in parts of this size.
  std::uint64_t part_size = std::uint64_t{8} << 20;
  int jobs = 4;                 // parts in flight
  std::string file_name;        // sent as "vrixFile"; empty: the remote path's last name
  ProgressFn progress;          // bytes accepted by the service
  // For an upload in parts that resumes: parts the service already holds
  // (true for their offset) are not sent again, and each part it accepts is
  // reported; a failed report fails the upload. Either may be null.
  std::function<bool(std::uint64_t offset)> part_stored;
  std::function<Status(std::uint64_t offset, std::uint64_t length)> on_part_stored;
  // The id the service holds the parts of an upload under ("uploadId"): empty
  // makes a fresh one, so a new upload never meets the parts an interrupted
  // one left behind. An upload that resumes (part_stored set) must pass the
  // id of the upload it goes on with, from NewUploadId.
  std::string upload_id;
};

// A fresh, random upload id for UploadOptions::upload_id.
std::string NewUploadId();

struct UploadResult {
  std::uint64_t size = 0;  // the stored object's size: the source's, checked
  bool in_parts = false;
  int parts_sent = 0;      // parts sent by this call
};

// Where a download's bytes go. A download that is tried again starts from
// the first byte: Restart is called before every try but the first.
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  virtual Status Restart() = 0;
  virtual Status Write(const char* data, std::size_t size) = 0;
};

struct DownloadOptions {
  // Called once the file's size is known, before its first byte.
  std::function<void(std::uint64_t size)> on_size;
  // Called with what the service says of the file (its attributes among
  // it), from the look-up the download makes anyway, before its first byte.
  std::function<void(const ObjectInfo& info)> on_info;
  ProgressFn progress;  // bytes received, counted again when a try restarts
  // Seconds one try may take in all; 0: no bound but the stall time-out
  // (large files), negative: the client's request time-out.
  long timeout_seconds = 0;
};

class Client {
 public:
  Client(Credentials credentials, ClientOptions options = ClientOptions());
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Whether the options are usable (ValidateClientOptions); when they are
  // not, every call fails with this status and sends nothing.
  const Status& settings_status() const;
  const ClientOptions& options() const;

  // ---- buckets
  StatusOr<std::vector<BucketInfo>> ListBuckets();
  StatusOr<BucketInfo> GetBucket(const std::string& bucket);
  Status CreateBucket(const std::string& bucket, const Attributes& attributes = {});
  Status RemoveBucket(const std::string& bucket);
  Status SetBucket(const std::string& bucket, const Attributes& attributes);

  // ---- directories
  Status MakeDirectory(const std::string& bucket, const std::string& path);
  // Makes every missing directory of `path`, top down; directories that are
  // there already are fine, a file in the way is not.
  Status MakeDirectories(const std::string& bucket, const std::string& path);
  Status RemoveDirectory(const std::string& bucket, const std::string& path);
  // One page of `path`, the one after `marker` ("" for the first).
  StatusOr<EntryPage> ListPage(const std::string& bucket, const std::string& path,
                               const std::string& marker = "");
  // Every entry of `path`, paging as the iteration goes.
  EntryRange ListEntries(const std::string& bucket, const std::string& path);
  // Walks `start` and everything below it through the one walk engine:
  // entries in listing order, depth first, with `options.jobs` listing
  // requests in flight, every request through this client's policy.
  WalkResult WalkTree(const std::string& bucket, const std::string& start, WalkVisitor& visitor,
                      const WalkOptions& options = WalkOptions());
  // The same walk for a caller that wants the entries alone: `on_entry` is
  // called with every entry below `start` (files, and the directories it
  // goes into, each before its own entries) and the path of the directory
  // that holds it ("/", "/a/", "/a/b/"). `options.dirs` chooses the
  // directories listed. The outcome says whether every page was fetched,
  // and why not.
  //
  //   auto outcome = client.Walk("photos", "/", {}, [](const std::string& dir,
  //                                                    const vrixsdk::Entry& e) { ... });
  //   if (!outcome.ok()) return Fail(outcome.status);
  using EntryFn = std::function<void(const std::string& dir, const Entry& entry)>;
  WalkOutcome Walk(const std::string& bucket, const std::string& start,
                   const WalkOptions& options, const EntryFn& on_entry);
  // Files, directories and bytes below `start`, by one walk; the status of
  // the walk's failure when it did not complete.
  StatusOr<TreeUsage> Usage(const std::string& bucket, const std::string& start,
                            const WalkOptions& options = WalkOptions());

  // ---- objects
  StatusOr<ObjectInfo> Stat(const std::string& bucket, const std::string& path);
  // False for "not found"; any other failure is a failure.
  StatusOr<bool> Exists(const std::string& bucket, const std::string& path);
  // Sets attributes; the names the client sends itself are refused (kLocal).
  Status SetAttributes(const std::string& bucket, const std::string& path,
                       const Attributes& attributes);
  Status Rename(const std::string& bucket, const std::string& from, const std::string& to);
  // Removes the file at `path`. Asks for it first (two requests): a file
  // that is not there fails with "not found" even when a reply is lost.
  Status Remove(const std::string& bucket, const std::string& path);

  // ---- uploads: whole up to the part size, above it in parts with
  // `jobs` parts in flight; the stored object's size is checked against the
  // source's at the end.
  StatusOr<UploadResult> Upload(const std::string& bucket, const std::string& path,
                                UploadSource& source, const UploadOptions& options = {});
  StatusOr<UploadResult> UploadFile(const std::string& bucket, const std::string& path,
                                    const std::string& local_file,
                                    const UploadOptions& options = {});
  // Reads the stream to its end first (its size must be known to choose
  // between whole and parts); for data already in memory.
  StatusOr<UploadResult> UploadStream(const std::string& bucket, const std::string& path,
                                      std::istream& in, const UploadOptions& options = {});
  // Uploads bytes as they arrive: what ends within one part goes whole;
  // otherwise each part goes up as soon as it is read, with `jobs` parts
  // in flight, and no more than `jobs` parts are held at once (memory about
  // jobs x part size). The stored size is checked against the bytes read.
  // `part_stored` is not asked (nothing can be skipped in a stream); a part
  // size of 0 is refused.
  StatusOr<UploadResult> UploadSequential(const std::string& bucket, const std::string& path,
                                          StreamSource& source,
                                          const UploadOptions& options = {});

  // ---- downloads through the bucket's download URL. The number of bytes
  // is checked against the stored size; returns that size.
  StatusOr<std::uint64_t> Download(const std::string& bucket, const std::string& path,
                                   DownloadSink& sink, const DownloadOptions& options = {});
  StatusOr<std::uint64_t> DownloadToStream(const std::string& bucket, const std::string& path,
                                           std::ostream& out,
                                           const DownloadOptions& options = {});
  // Writes a new file at `local_file` (replacing one that is there only
  // once every byte arrived).
  StatusOr<std::uint64_t> DownloadToFile(const std::string& bucket, const std::string& path,
                                         const std::string& local_file,
                                         const DownloadOptions& options = {});
  // Called with each piece of the body; a try that restarts says so with
  // `restart` first (may be null when the caller keeps nothing).
  StatusOr<std::uint64_t> DownloadWith(const std::string& bucket, const std::string& path,
                                       const std::function<bool(const char*, std::size_t)>& write,
                                       const std::function<void()>& restart,
                                       const DownloadOptions& options = {});

  // The download URL of `path` (signed when the bucket's "acl" is 0).
  StatusOr<std::string> DownloadUrl(const std::string& bucket, const std::string& path);
  // The same for a bucket whose "acl" the caller already knows.
  std::string DownloadUrlForAcl(const std::string& bucket, const std::string& path, int acl);

 private:
  friend class EntryRange;
  friend struct detail::ClientInternals;
  struct Impl;
  // Sends the parts `feed` gives on `options.jobs` workers, then completes
  // the upload and checks the stored size against the bytes fed.
  StatusOr<UploadResult> UploadInParts(const std::string& bucket, const std::string& path,
                                       detail::PartFeed& feed, const UploadOptions& options);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vrixsdk
