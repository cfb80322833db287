// The typed client: its road for every request, and the bucket, directory
// and object calls.
#include "vrixsdk/client.h"

#include <curl/curl.h>

#include <utility>

#include "api_paths.h"
#include "client_access.h"
#include "client_impl.h"
#include "vrixsdk/printable.h"
#include "vrix/page_feeds.h"

namespace vrixsdk {

namespace {

// Copies each caller attribute into the request fields and stops at the first name that is empty
// or belongs to the client's own fields. On refusal, fields may already hold earlier attributes,
// but every caller returns at once and drops them.
Status AddAttributes(const Attributes& attributes, VRIXParams* fields) {
  for (const auto& [name, value] : attributes) {
    if (name.empty() || IsReservedField(name)) {
      return Status::Local("\"" + name + "\" is filled by the client and cannot be set");
    }
    (*fields)[name] = value;
  }
  return Status();
}


}  // namespace

const char* SdkVersion() { return VRIX::Version; }

// Builds an absolute path with each run of "/" folded to one and no trailing "/" except for the
// root. For example, "a//b/" becomes "/a/b", and both "" and "//" become "/". A leading slash in
// path folds into the "/" that out starts with.
std::string NormalRemotePath(const std::string& path) {
  std::string out = "/";
  for (char c : path) {
    if (c == '/' && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Exact, case-sensitive match against the fields the client fills in itself. AddAttributes refuses
// these names, since its plain assignment would otherwise overwrite signing, addressing or listing
// fields.
bool IsReservedField(const std::string& name) {
  static const char* const kReserved[] = {"accessId", "secretId", "sdk",    "time",  "sign",
                                          "bucketId", "path",     "spath",  "dpath", "marker",
                                          "deleteObj", "offset",  "vrixFile"};
  for (const char* r : kReserved) {
    if (name == r) return true;
  }
  return false;
}

// Decides whether a failed try may still have done its work, which arms the outcome check in Call.
// Retryable transport failures other than a refused connection count, as do 5xx statuses and
// unreadable replies; every other kind does not.
bool MayHaveReachedService(const Status& failed) {
  switch (failed.kind()) {
    case StatusKind::kTransport:
      // A connection that was never made sent nothing.
      return failed.retryable() && failed.curl_code() != CURLE_COULDNT_CONNECT;
    case StatusKind::kHttpStatus:
      return failed.http_status() >= 500;
    case StatusKind::kBadReply:
      return true;
    default:
      return false;
  }
}

// ---- the road ------------------------------------------------------------------

Client::Impl::Impl(Credentials c, ClientOptions o)
    : credentials(std::move(c)), options(std::move(o)) {
  // A bad setting does not throw. It is kept in settings_status, which Call and ListPage return
  // before anything is sent.
  std::string problem;
  if (!ValidateClientOptions(options, &problem)) {
    settings_status = Status::Local("unusable settings: " + problem);
  }
  // One policy for the whole client: ListPage and WalkTree hand the same pointer to their
  // settings, so pacing, retries and cancellation are shared by every request.
  policy = std::make_shared<RequestPolicy>(options.retry, options.backoff, options.pacing,
                                           options.clock, options.cancel);
}

// Pooled transports, fresh leases and the walk's extra listing clients all come from here, each
// built from the client's credentials and options.
std::unique_ptr<VRIX> Client::Impl::NewTransport() const {
  return std::make_unique<VRIX>(credentials.app_id, credentials.secret_key, credentials.secret_id,
                                options);
}

// A pooled lease takes the most recently returned transport under pool_mu and builds a new one
// only when the pool is empty. The pool therefore grows to the largest number of leases held at
// once.
Client::Impl::Lease::Lease(Impl* impl, bool fresh) : impl_(impl), fresh_(fresh) {
  if (!fresh_) {
    std::lock_guard<std::mutex> lock(impl_->pool_mu);
    if (!impl_->pool.empty()) {
      vrix_ = std::move(impl_->pool.back());
      impl_->pool.pop_back();
    }
  }
  if (vrix_ == nullptr) vrix_ = impl_->NewTransport();
}

// A fresh transport is destroyed with its lease, so its connection is never reused by a later
// request; any other transport goes back to the pool.
Client::Impl::Lease::~Lease() {
  if (fresh_) return;
  std::lock_guard<std::mutex> lock(impl_->pool_mu);
  impl_->pool.push_back(std::move(vrix_));
}

// One try: send runs the request and lets reader judge the reply. For a refusal (kFailure), the
// code and message are read so the status can carry the service's reason. The last argument
// describes an unreadable reply, chosen by whether the text was JSON at all. read runs only on an
// ok status, and its failure becomes the try's result.
Status Client::Impl::Try(const Send& send, const Read& read, bool fresh) {
  Lease vrix(this, fresh);
  ValueReplyReader reader;
  std::string response;
  const bool ok = send(*vrix, response, reader);
  const ReplyReader::Verdict verdict = reader.verdict();
  int code = 0;
  std::string msg;
  if (verdict == ReplyReader::kFailure) ReadRefusal(reader.value(), &code, &msg);
  const bool readable = verdict == ReplyReader::kSuccess || verdict == ReplyReader::kFailure;
  Status status = StatusOfExchange(
      vrix->LastTransfer(), readable, ok, code, msg,
      verdict == ReplyReader::kNotJson ? "the reply is not JSON"
                                       : "the reply is not an object with an integer \"code\"");
  if (status.ok() && read) status = read(reader.value());
  return status;
}

// A request with an outcome sends every try on a fresh transport. lost_reply stays set once any
// try may have reached the service. The outcome is asked only when the final status is a service
// refusal after such a try, for example a create whose first reply was lost and whose retry is
// refused with "exists"; otherwise the status is returned as it is.
Status Client::Impl::Call(const Send& send, const Read& read, const Outcome& outcome) {
  if (!settings_status.ok()) return settings_status;
  bool lost_reply = false;
  const bool fresh = outcome != nullptr;
  Status status = policy->Run([&](int) {
    Status s = Try(send, read, fresh);
    if (!s.ok() && MayHaveReachedService(s)) lost_reply = true;
    return s;
  });
  if (!status.ok() && lost_reply && outcome && status.kind() == StatusKind::kService) {
    return outcome(status);
  }
  return status;
}

Status Client::Impl::Get(const std::string& api, const VRIXParams& fields, const Read& read,
                         const Outcome& outcome) {
  // The lambda captures api and fields by reference, which holds because Call runs every try
  // before Get returns.
  return Call(
      [&](VRIX& vrix, std::string& response, ReplyReader& reader) {
        VRIXParams param = fields;  // fresh for every try: a new "time"
        return detail::ClientAccess::Get(vrix, api, param, response, reader);
      },
      read, outcome);
}

// ---- the client ----------------------------------------------------------------

Client::Client(Credentials credentials, ClientOptions options)
    : impl_(std::make_unique<Impl>(std::move(credentials), std::move(options))) {}

Client::~Client() = default;

const Status& Client::settings_status() const { return impl_->settings_status; }
const ClientOptions& Client::options() const { return impl_->options; }

// ---- buckets

StatusOr<std::vector<BucketInfo>> Client::ListBuckets() {
  std::vector<BucketInfo> buckets;
  // A reply that is JSON but not a bucket list fails inside the reader, so it counts as the try's
  // own failure rather than a later error.
  Status s = impl_->Get(api::kListBucket, {}, [&](const Json::Value& reply) {
    StatusOr<std::vector<BucketInfo>> read = ReadBucketList(reply);
    if (!read) return read.status();
    buckets = std::move(*read);
    return Status();
  });
  if (!s.ok()) return s;
  return buckets;
}

StatusOr<BucketInfo> Client::GetBucket(const std::string& bucket) {
  BucketInfo info;
  // When the reply gives no name, the requested bucket name is filled in.
  Status s = impl_->Get(api::kGetBucket, {{"bucketId", bucket}}, [&](const Json::Value& reply) {
    StatusOr<BucketInfo> read = ReadBucketInfo(reply);
    if (!read) return read.status();
    info = std::move(*read);
    if (info.name.empty()) info.name = bucket;
    return Status();
  });
  if (!s.ok()) return s;
  return info;
}

Status Client::CreateBucket(const std::string& bucket, const Attributes& attributes) {
  VRIXParams fields{{"bucketId", bucket}};
  if (Status s = AddAttributes(attributes, &fields); !s.ok()) return s;
  // Consulted only after a lost reply: "bucket exists" counts as success when the bucket can then
  // be read, since the first try may have created it. Any other refusal, or a failed read, keeps
  // the original failure.
  return impl_->Get(api::kCreateBucket, fields, nullptr, [&](const Status& failed) {
    if (failed.service_code() != kServiceCodeBucketExists) return failed;
    return GetBucket(bucket).ok() ? Status() : failed;
  });
}

Status Client::RemoveBucket(const std::string& bucket) {
  // After a lost reply, "no such bucket" is taken to mean the earlier try already removed it.
  return impl_->Get(api::kDeleteBucket, {{"bucketId", bucket}}, nullptr,
                    [](const Status& failed) {
                      return failed.service_code() == kServiceCodeNoSuchBucket ? Status() : failed;
                    });
}

Status Client::SetBucket(const std::string& bucket, const Attributes& attributes) {
  VRIXParams fields{{"bucketId", bucket}};
  if (Status s = AddAttributes(attributes, &fields); !s.ok()) return s;
  // With no outcome, the final refusal is returned as it is, whether or not an earlier reply was
  // lost.
  return impl_->Get(api::kSetBucket, fields);
}

// ---- directories

Status Client::MakeDirectory(const std::string& bucket, const std::string& path) {
  // Accepts "already exists" after a lost reply only when Stat shows a directory there, so a file
  // at that path still fails.
  return impl_->Get(api::kMkdir, {{"bucketId", bucket}, {"path", path}}, nullptr,
                    [&](const Status& failed) {
                      if (failed.service_code() != kServiceCodeAlreadyExists) return failed;
                      StatusOr<ObjectInfo> info = Stat(bucket, path);
                      return info.ok() && info->is_directory() ? Status() : failed;
                    });
}

// Creates each ancestor in turn. For "/a/b", pos steps to the "/" before "b" and then to npos, so
// "/a" and then "/a/b" are made; substr with npos takes the whole path. The root is never sent. A
// non-service failure stops at once. A service refusal is excused when Stat finds a directory,
// becomes "not a directory" when Stat finds something else, and is returned as it is when Stat
// fails.
Status Client::MakeDirectories(const std::string& bucket, const std::string& path) {
  const std::string normal = NormalRemotePath(path);
  if (normal == "/") return Status();
  for (std::size_t pos = 0; pos != std::string::npos;) {
    pos = normal.find('/', pos + 1);
    const std::string dir = normal.substr(0, pos);
    Status made = MakeDirectory(bucket, dir);
    if (made.ok()) continue;
    if (made.kind() != StatusKind::kService) return made;
    // There already, as a directory, is fine.
    StatusOr<ObjectInfo> info = Stat(bucket, dir);
    if (info.ok() && info->is_directory()) continue;
    if (info.ok()) return Status::Service(kServiceCodeNotDirectory, dir + ": exists and is not a directory");
    return made;
  }
  return Status();
}

Status Client::RemoveDirectory(const std::string& bucket, const std::string& path) {
  // After a lost reply, "not found" counts as removed.
  return impl_->Get(api::kRmdir, {{"bucketId", bucket}, {"path", path}}, nullptr,
                    [](const Status& failed) { return failed.IsNotFound() ? Status() : failed; });
}

StatusOr<EntryPage> Client::ListPage(const std::string& bucket, const std::string& path,
                                     const std::string& marker) {
  // ListPage bypasses Call: it runs FetchPage on one pooled transport with the client's policy, so
  // it repeats the settings check itself.
  if (!impl_->settings_status.ok()) return impl_->settings_status;
  Impl::Lease vrix(impl_.get());
  VrixListingClient listing(&*vrix, bucket);
  WalkSettings settings;
  settings.policy = impl_->policy;
  FetchContext context(settings);
  ListingPage page;
  FetchPage(listing, context, path, marker, &page);
  // The last recorded try's status is the page's failure, unless there is none or cancellation was
  // requested.
  if (page.status == ListingPage::kFailed) {
    // A try that the cancellation broke off is no failure of its own.
    if (page.failed_tries.empty() || impl_->policy->Cancelled()) return Status::Cancelled();
    return page.failed_tries.back().status;
  }
  // A single unusable name fails the whole page instead of dropping that entry.
  if (page.bad_entry != ListingPage::kNoBadEntry) {
    return Status::BadReply("the listing holds an unusable name");
  }
  ListingReading reading;
  // Only a page the fetch marked complete becomes kComplete; any other status that was not a
  // failure is passed on as kEntries.
  reading.status = page.status == ListingPage::kComplete ? ListingReading::kComplete
                                                         : ListingReading::kEntries;
  reading.entries = std::move(page.entries);
  StatusOr<EntryPage> entries = ReadEntryPage(reading);
  if (entries.ok() && entries->more && !(marker < entries->next_marker)) {
    // Names come in byte order, each page after its marker: a page that
    // does not move on would be asked for again for ever.
    return Status::BadReply("the listing does not move on past its marker");
  }
  return entries;
}

// Building the range sends nothing; the first page is fetched by begin.
EntryRange Client::ListEntries(const std::string& bucket, const std::string& path) {
  return EntryRange(this, bucket, path);
}

// jobs below 1 become 1. A top-level-only walk lists through the one leased transport. A full walk
// also gets a factory whose clients each own a new transport outside the pool; the factory
// captures impl as a raw pointer, so those clients must not outlive the client. The lease returns
// its transport to the pool when WalkTree returns.
WalkResult Client::WalkTree(const std::string& bucket, const std::string& start,
                            WalkVisitor& visitor, const WalkOptions& options) {
  WalkSettings settings;
  settings.jobs = options.jobs < 1 ? 1 : options.jobs;
  settings.client = impl_->options;
  settings.policy = impl_->policy;
  settings.keep_going = options.keep_going;
  Impl* impl = impl_.get();
  Impl::Lease vrix(impl);
  VrixListingClient listing(&*vrix, bucket);
  ListingClientFactory factory = [impl, bucket]() -> std::unique_ptr<ListingClient> {
    return std::make_unique<VrixListingClient>(impl->NewTransport(), bucket);
  };
  if (options.top_level_only) {
    TopLevelFeed feed(listing, settings);
    return vrixsdk::Walk(feed, visitor, start, options.keep_going);
  }
  return RunWalk(settings, listing, factory, visitor, start, options.checkpoint, options.resume);
}

namespace {

// Client::Walk's visitor: each entry to the caller's function, the first
// failure kept as a status.
class EntryVisitor : public WalkVisitor {
 public:
  // Keeps a reference to on_entry, so the visitor must not outlive it; in Walk both live on the
  // same stack frame.
  EntryVisitor(const DirFilter* dirs, const Client::EntryFn& on_entry)
      : dirs_(dirs), on_entry_(on_entry) {}
  // Directories are named with a trailing slash, matching the start form Walk builds.
  PathJoin Join() const override { return PathJoin::kTrailingSlash; }
  const DirFilter* Dirs() const override { return dirs_; }
  // Single failed tries are ignored; only a page's final failure or a refusal is counted.
  void OnFailedTry(const FailedTry&) override {}
  // A failed page with no recorded try is reported from the service code and message it carries.
  void OnPageFailed(const std::string&, const ListingPage& page) override {
    Keep(page.failed_tries.empty() ? Status::Service(page.code, page.msg)
                                   : page.failed_tries.back().status);
  }
  // Each refusal counts as one failure. The directory and offending text are escaped by Printable
  // before going into the message.
  void OnRefused(const std::string& dir, const Refusal& refusal) override {
    std::string why = "the listing of " + Printable(dir);
    switch (refusal.kind) {
      case Refusal::kBadName:
        why += " holds a name no path can hold: [" + Printable(refusal.text) + "]";
        break;
      case Refusal::kNoAdvance:
        why += " does not move on past [" + Printable(refusal.text) + "]";
        break;
      case Refusal::kCycle:
        why += " comes back to [" + Printable(refusal.text) + "]";
        break;
    }
    Keep(Status::BadReply(why));
  }
  // Files and directory starts both go to on_entry, together with the directory whose listing held
  // them; directory ends are not reported.
  void OnFile(const std::string& dir, const Entry& file) override { on_entry_(dir, file); }
  void OnDirStart(const std::string& dir, const Entry& entry, const std::string&) override {
    on_entry_(dir, entry);
  }
  void OnDirEnd(const std::string&, bool) override {}

  // first_failure holds only the first failed page or refusal, while failures counts all of them
  // and becomes failed_directories in Walk.
  Status first_failure;
  std::uint64_t failures = 0;

 private:
  // The post-increment means only the call that finds failures at 0 stores its status.
  void Keep(Status status) {
    if (failures++ == 0) first_failure = std::move(status);
  }
  const DirFilter* dirs_;
  const Client::EntryFn& on_entry_;
};

}  // namespace

// A complete walk leaves status ok. Otherwise, a recorded failure wins over anything else. An
// interrupted walk without failures is a cancellation when the policy was cancelled, and the
// checkpoint hook's doing otherwise. Any other result means the resume frontier could not be used.
WalkOutcome Client::Walk(const std::string& bucket, const std::string& start,
                         const WalkOptions& options, const EntryFn& on_entry) {
  EntryVisitor visitor(options.dirs, on_entry);
  WalkOutcome outcome;
  // For example, start "a/b" becomes "/a/b/", while the root stays "/".
  std::string dir = NormalRemotePath(start);
  if (dir != "/") dir += '/';  // the form of every directory the walk names
  outcome.result = WalkTree(bucket, dir, visitor, options);
  outcome.failed_directories = visitor.failures;
  if (outcome.result == WalkResult::kComplete) return outcome;
  if (visitor.failures != 0) {
    outcome.status = visitor.first_failure;
  } else if (outcome.result == WalkResult::kInterrupted) {
    outcome.status = impl_->policy->Cancelled()
                         ? Status::Cancelled()
                         : Status::Local("the walk's checkpoint hook ended it");
  } else {
    outcome.status = Status::Local("the walk cannot go on from the frontier it was given");
  }
  return outcome;
}

// Counts every entry the walk reports as a directory or a file and sums file sizes; a file with no
// size adds 0. When the walk is not ok, the partial counts are dropped.
StatusOr<TreeUsage> Client::Usage(const std::string& bucket, const std::string& start,
                                  const WalkOptions& options) {
  TreeUsage usage;
  const WalkOutcome outcome =
      Walk(bucket, start, options, [&usage](const std::string&, const Entry& entry) {
        if (entry.is_directory()) {
          ++usage.directories;
        } else {
          ++usage.files;
          usage.bytes += entry.size.value_or(0);
        }
      });
  if (!outcome.ok()) return outcome.status;
  return usage;
}

// ---- objects

StatusOr<ObjectInfo> Client::Stat(const std::string& bucket, const std::string& path) {
  ObjectInfo info;
  // A read-only call with no outcome, so its tries are retried through the policy without any
  // after-the-fact check.
  Status s = impl_->Get(api::kGetMeta, {{"bucketId", bucket}, {"path", path}},
                        [&](const Json::Value& reply) {
                          StatusOr<ObjectInfo> read = ReadObjectInfo(reply);
                          if (!read) return read.status();
                          info = std::move(*read);
                          return Status();
                        });
  if (!s.ok()) return s;
  return info;
}

// Only "not found" maps to false; any other failure is returned, so an error is never reported as
// absence.
StatusOr<bool> Client::Exists(const std::string& bucket, const std::string& path) {
  StatusOr<ObjectInfo> info = Stat(bucket, path);
  if (info.ok()) return true;
  if (info.status().IsNotFound()) return false;
  return info.status();
}

Status Client::SetAttributes(const std::string& bucket, const std::string& path,
                             const Attributes& attributes) {
  VRIXParams fields{{"bucketId", bucket}, {"path", path}};
  if (Status s = AddAttributes(attributes, &fields); !s.ok()) return s;
  return impl_->Get(api::kSetMeta, fields);
}

Status Client::Rename(const std::string& bucket, const std::string& from, const std::string& to) {
  return impl_->Get(api::kRename, {{"bucketId", bucket}, {"spath", from}, {"dpath", to}},
                    nullptr, [&](const Status& failed) {
                      if (!failed.IsNotFound()) return failed;
                      // Done already when the source is gone and the
                      // destination is there.
                      StatusOr<bool> source = Exists(bucket, from);
                      StatusOr<bool> destination = Exists(bucket, to);
                      return source.ok() && !*source && destination.ok() && *destination
                                 ? Status()
                                 : failed;
                    });
}

// Refuses "" and the root locally. The Stat before sending also returns its own failure, so a file
// already missing is reported as not found without any delete being sent.
Status Client::Remove(const std::string& bucket, const std::string& path) {
  const std::string normal = NormalRemotePath(path);
  if (normal == "/") return Status::Local("no file named in \"" + path + "\"");
  // The service says "not found" alike for a file that a try whose reply was
  // lost removed and for one that was never there: only a file seen before
  // the first try lets a "not found" after a lost reply count as done.
  if (StatusOr<ObjectInfo> before = Stat(bucket, normal); !before.ok()) return before.status();
  // Splits off the last name: "/x" gives parent "/" and name "x", and "/a/b" gives parent "/a" and
  // name "b".
  const std::size_t slash = normal.rfind('/');
  const std::string parent = slash == 0 ? "/" : normal.substr(0, slash);
  return impl_->Get(api::kDeleteFile,
                    {{"bucketId", bucket}, {"path", parent}, {"deleteObj", normal.substr(slash + 1)}},
                    nullptr,
                    [](const Status& failed) { return failed.IsNotFound() ? Status() : failed; });
}

// ---- download URLs

StatusOr<std::string> Client::DownloadUrl(const std::string& bucket, const std::string& path) {
  // Reads the bucket on every call to learn its acl; DownloadUrlForAcl skips that read when the
  // acl is known.
  StatusOr<BucketInfo> info = GetBucket(bucket);
  if (!info) return info.status();
  // A bucket without "acl" is signed, as GETDownLoadUrl reads it.
  return DownloadUrlForAcl(bucket, path, info->acl.value_or(0));
}

// Leases a pooled transport only to build the URL, without the settings check that Call makes.
std::string Client::DownloadUrlForAcl(const std::string& bucket, const std::string& path, int acl) {
  Impl::Lease vrix(impl_.get());
  VRIXParams param{{"bucketId", bucket}, {"path", path}};
  std::string url;
  vrix->GETDownLoadUrlForAcl(url, param, acl);
  return url;
}

// ---- the range of a directory's entries --------------------------------------------

EntryRange::EntryRange(Client* client, std::string bucket, std::string path)
    : client_(client), bucket_(std::move(bucket)), path_(std::move(path)) {}

// Fetches the first element on the first call only; later calls return an iterator at the current
// element, or end. Iterators share the range's state, so a range is walked once.
EntryRange::iterator EntryRange::begin() {
  if (!started_) {
    started_ = true;
    if (!Next()) return end();
  }
  return done_ ? end() : iterator(this);
}

// Moves to the next element, fetching pages as needed; an empty page with more to come just loops
// to the next fetch. A failed fetch becomes the current element, and the following call ends the
// range.
bool EntryRange::Next() {
  if (done_) return false;
  if (current_ && !current_->ok()) {  // a failure is the last element
    done_ = true;
    return false;
  }
  while (index_ >= page_.size()) {
    if (!more_) {
      done_ = true;
      return false;
    }
    StatusOr<EntryPage> page = client_->ListPage(bucket_, path_, marker_);
    if (!page) {
      current_.emplace(page.status());
      return true;
    }
    page_ = std::move(page->entries);
    index_ = 0;
    more_ = page->more;
    marker_ = page->next_marker;
  }
  // The entry is moved out of page_, which is never read again at that index.
  current_.emplace(std::move(page_[index_++]));
  return true;
}

// Refers to the range's current element, which the next ++ replaces.
EntryRange::iterator::reference EntryRange::iterator::operator*() const {
  return *range_->current_;
}

EntryRange::iterator& EntryRange::iterator::operator++() {
  // Sets range_ to null once Next finds nothing more, and leaves an already null iterator as it
  // is.
  if (range_ != nullptr && !range_->Next()) range_ = nullptr;
  return *this;
}

}  // namespace vrixsdk
