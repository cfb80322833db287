#include "vrix/listing_source.h"

#include <cstring>

#include "api_paths.h"
#include "vrixsdk/VRIX.h"
#include "vrixsdk/printable.h"
#include "client_access.h"
#include "vrix_client_internal.h"

namespace vrixsdk {

VrixListingClient::VrixListingClient(vrixsdk::VRIX* vrix, std::string bucket)
    : vrix_(vrix), bucket_(std::move(bucket)) {}

VrixListingClient::VrixListingClient(const Account& account, const vrixsdk::ClientOptions& options)
    : owned_(std::make_unique<vrixsdk::VRIX>(account.credentials.app_id,
                                             account.credentials.secret_key,
                                             account.credentials.secret_id, options)),
      vrix_(owned_.get()),
      bucket_(account.bucket) {}

VrixListingClient::VrixListingClient(std::unique_ptr<vrixsdk::VRIX> vrix, std::string bucket)
    : owned_(std::move(vrix)), vrix_(owned_.get()), bucket_(std::move(bucket)) {}

VrixListingClient::~VrixListingClient() = default;

namespace {

// Passes every text on to the listing reader and keeps the verdict on the
// first, the reply as it came.
class FirstVerdict : public ReplyReader {
 public:
  explicit FirstVerdict(ReplyReader& reader) : reader_(reader) {}
  Verdict Read(const std::string& text) override {
    const Verdict verdict = reader_.Read(text);
    if (!first_) first_ = verdict;
    return verdict;
  }
  const std::optional<Verdict>& first() const { return first_; }

 private:
  ReplyReader& reader_;
  std::optional<Verdict> first_;
};

}  // namespace

void VrixListingClient::FillParams(const std::string& path, const std::string& marker) {
  param_.clear();
  param_["bucketId"] = bucket_;
  param_["path"] = path;
  if (!marker.empty()) param_["marker"] = marker;  // the first page carries none
}

void VrixListingClient::List(const std::string& path, const std::string& marker, ListingTry* out) {
  FillParams(path, marker);
  out->reply.clear();
  FirstVerdict judged(reader_);
  out->client_ok = vrix_->LISTFILE(out->reply, param_, judged);
  out->reply_verdict = judged.first();
  out->transfer = vrix_->LastTransfer();
  std::swap(out->reading, reader_.reading());
}

// The halves of List: LISTFILE's request (its required fields are always
// there) and then its reading of the reply.
void* VrixListingClient::Start(const std::string& path, const std::string& marker,
                               ListingTry* out) {
  FillParams(path, marker);
  out->reply.clear();
  return detail::ClientAccess::StartGet(*vrix_, api::kListFile, param_);
}

void VrixListingClient::Finish(bool started, int curl_result, ListingTry* out) {
  FirstVerdict judged(reader_);
  out->client_ok =
      detail::ClientAccess::FinishGet(*vrix_, started, curl_result, out->reply, judged);
  out->reply_verdict = judged.first();
  out->transfer = vrix_->LastTransfer();
  std::swap(out->reading, reader_.reading());
}

namespace {

bool IsDotOrDotDot(const std::string& name) {
  return (name.size() == 1 || name.size() == 2) && name[0] == '.' && name.back() == '.';
}

}  // namespace

bool UsableName(const std::string& name) {
  // Tested for every entry of every page: length tests before any byte
  // compare, and two memchr scans (find_first_of runs one memchr over its
  // set per byte of the name).
  return !name.empty() && !IsDotOrDotDot(name) &&
         std::memchr(name.data(), '/', name.size()) == nullptr &&
         std::memchr(name.data(), '\0', name.size()) == nullptr;
}

namespace {

std::size_t FirstBadEntry(const std::vector<ListingEntry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ListingEntry& e = entries[i];
    if (UsableName(e.name)) continue;
    if (e.name.empty() && e.is_file() && i + 1 == entries.size()) continue;
    return i;
  }
  return ListingPage::kNoBadEntry;
}

}  // namespace

std::shared_ptr<RequestPolicy> ImmediateTriesPolicy(int tries) {
  RetryOptions retry;
  retry.max_retries = tries - 1;
  retry.retryable = [](const Status&) { return true; };
  BackoffOptions backoff;
  backoff.base = std::chrono::milliseconds(0);
  backoff.cap = std::chrono::milliseconds(0);
  backoff.honour_retry_after = false;
  return std::make_shared<RequestPolicy>(std::move(retry), backoff, PacingOptions{});
}

namespace {

// What one listing try came to.
Status StatusOfTry(const ListingTry& attempt) {
  const ListingReading& reading = attempt.reading;
  // A reply that is not JSON or is malformed is read by then as the client's
  // local reply, a refusal with the client's own code: judge the reply as it
  // came, a bad reply worth another try, not a service code.
  switch (attempt.reply_verdict.value_or(reading.verdict)) {
    case ReplyReader::kNotJson:
      return StatusOfExchange(attempt.transfer, false, false, 0, "", "the reply is not JSON");
    case ReplyReader::kMalformed:
      return StatusOfExchange(attempt.transfer, false, false, 0, "",
                              "the reply is not an object with an integer \"code\"");
    case ReplyReader::kFailure:
      return StatusOfExchange(attempt.transfer, true, false, reading.code, reading.msg, "");
    case ReplyReader::kSuccess:
      break;
  }
  if (reading.status == ListingReading::kFailedTry) {
    return StatusOfExchange(attempt.transfer, false, false, 0, "",
                            "the reply holds no usable listing");
  }
  return StatusOfExchange(attempt.transfer, true, true, 0, "", "");
}

// Empty when the names of a page rise strictly in byte order from beyond
// `marker`; else says where they do not.
std::string OrderProblem(const std::string& path, const std::string& marker,
                         const std::vector<ListingEntry>& entries) {
  const std::string* before = marker.empty() ? nullptr : &marker;
  for (const ListingEntry& entry : entries) {
    if (before != nullptr && !(*before < entry.name)) {
      std::string why = "the listing of " + Printable(path) + " is out of byte order: \"" +
                        Printable(entry.name) + "\" comes after \"" + Printable(*before) + "\"";
      if (before == &marker) why += ", the marker it was asked after";
      return why;
    }
    before = &entry.name;
  }
  return std::string();
}

}  // namespace

void StartPage(FetchContext& context, const std::string& path, const std::string& marker,
               ListingPage* page) {
  context.path = path;
  context.marker = marker;
  page->failed_tries.clear();
  page->entries.clear();
  page->bad_entry = ListingPage::kNoBadEntry;
  // As a new ListingTry, but with the buffers of the last page's.
  ListingTry& attempt = context.attempt;
  attempt.client_ok = false;
  attempt.reply.clear();
  attempt.transfer = vrixsdk::TransferStatus();
  attempt.reading.verdict = ReplyReader::kNotJson;
  attempt.reading.status = ListingReading::kFailedTry;
  attempt.reading.code = 0;
  attempt.reading.msg.clear();
  attempt.reading.entries.clear();
  attempt.reply_verdict.reset();
}

Status FileTry(FetchContext& context, ListingPage* page) {
  ListingTry& attempt = context.attempt;
  const ListingReading& reading = attempt.reading;
  std::string disorder;
  if (reading.status == ListingReading::kEntries) {
    disorder = OrderProblem(context.path, context.marker, reading.entries);
  }
  if (!disorder.empty()) {
    page->code = reading.code;
    page->msg = disorder;
    FailedTry failed;
    failed.reply = std::move(attempt.reply);
    failed.client_failed = !attempt.client_ok;
    failed.code = reading.code;
    failed.transfer = attempt.transfer;
    failed.status = Status::BadReply(disorder);
    page->failed_tries.push_back(std::move(failed));
    return page->failed_tries.back().status;
  }
  if (reading.status != ListingReading::kFailedTry) {
    page->status = reading.status == ListingReading::kComplete ? ListingPage::kComplete
                                                               : ListingPage::kEntries;
    page->entries = std::move(attempt.reading.entries);
    page->bad_entry = FirstBadEntry(page->entries);
    return Status();
  }
  page->code = reading.code;
  page->msg = reading.msg;
  FailedTry failed;
  failed.reply = std::move(attempt.reply);
  failed.client_failed = !attempt.client_ok;
  failed.code = reading.code;
  failed.transfer = attempt.transfer;
  failed.status = StatusOfTry(attempt);
  // A transfer that completed with a usable status line but no usable
  // listing is still a failed try, never success.
  if (failed.status.ok()) failed.status = Status::BadReply("the reply holds no usable listing");
  page->failed_tries.push_back(std::move(failed));
  return page->failed_tries.back().status;
}

void EndFailedPage(const Status& final_status, ListingPage* page) {
  page->status = ListingPage::kFailed;
  // A try aborted by cancellation says so, not how the transfer broke.
  if (final_status.kind() == StatusKind::kCancelled && !page->failed_tries.empty()) {
    page->failed_tries.back().status = final_status;
  }
}

void FetchPage(ListingClient& client, FetchContext& context, const std::string& path,
               const std::string& marker, ListingPage* page) {
  StartPage(context, path, marker, page);
  bool usable = false;
  const Status final_status = context.policy->Run([&](int) {
    client.List(path, marker, &context.attempt);
    Status status = FileTry(context, page);
    usable = status.ok();
    return status;
  });
  if (!usable) EndFailedPage(final_status, page);
}

}  // namespace vrixsdk
