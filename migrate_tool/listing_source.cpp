/*
 * Connects the VRIX client to the walk's listing interface and fetches one listing page with
 * retries. VrixListingClient either borrows a client or owns one built from an account, and List
 * sends one request and returns the reply, the client's result, the transfer status and the parsed
 * reading. FetchPage calls List until a try yields a usable reading or the retry policy stops it.
 * It records each failed try, pauses between tries, and marks the first entry whose name cannot be
 * walked on.
 */
#include "listing_source.h"

#include <cstring>
#include <thread>

#include "vrixsdk/VRIX.h"

VrixListingClient::VrixListingClient(vrixsdk::VRIX* vrix, std::string bucket)
    : vrix_(vrix), bucket_(std::move(bucket)) {}

// The owning form keeps the client in owned_ and points vrix_ at it, so List uses vrix_ the same
// way in both forms.
VrixListingClient::VrixListingClient(const Account& account, const vrixsdk::ClientOptions& options)
    : owned_(std::make_unique<vrixsdk::VRIX>(account.access_id, account.secret_key,
                                             account.secret_id, options)),
      vrix_(owned_.get()),
      bucket_(account.bucket) {}

VrixListingClient::~VrixListingClient() = default;

void VrixListingClient::List(const std::string& path, const std::string& marker, ListingTry* out) {
  vrixsdk::VRIXParams param;
  param["bucketId"] = bucket_;
  param["path"] = path;
  if (!marker.empty()) param["marker"] = marker;  // the first page carries none
  out->reply.clear();
  out->client_ok = vrix_->LISTFILE(out->reply, param, reader_);
  out->transfer = vrix_->LastTransfer();
  // Swapping hands the reader's reading to the caller without a copy; the reader is left holding
  // what out->reading held before.
  std::swap(out->reading, reader_.reading());
}

namespace {

// Only "." and ".." pass: the length is 1 or 2 and both the first and last byte are '.'; "a."
// fails on name[0].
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

// Index of the first unusable name, or kNoBadEntry; an empty name is allowed only on a file that
// is the page's last entry, so {"a", ""} with a trailing empty file passes.
std::size_t FirstBadEntry(const std::vector<ListingEntry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ListingEntry& e = entries[i];
    if (UsableName(e.name)) continue;
    if (e.name.empty() && e.is_file && i + 1 == entries.size()) continue;
    return i;
  }
  return ListingPage::kNoBadEntry;
}

}  // namespace

void FetchPage(ListingClient& client, FetchContext& context, const std::string& path,
               const std::string& marker, ListingPage* page) {
  const WalkSettings& settings = *context.settings;
  const RetryPolicy& policy = settings.retry;
  // The page object is reused, so a fetch must not carry over an earlier call's tries, entries or
  // bad-entry mark.
  page->failed_tries.clear();
  page->entries.clear();
  page->bad_entry = ListingPage::kNoBadEntry;
  ListingTry attempt;
  for (int tries = 1;; ++tries) {
    if (settings.pacer != nullptr) settings.pacer->BeforeRequest();
    client.List(path, marker, &attempt);
    const ListingReading& reading = attempt.reading;
    if (reading.status != ListingReading::kFailedTry) {
      page->status = reading.status == ListingReading::kComplete ? ListingPage::kComplete
                                                                 : ListingPage::kEntries;
      page->entries = std::move(attempt.reading.entries);
      // Names are checked only on a usable page, after the entries have been moved in.
      page->bad_entry = FirstBadEntry(page->entries);
      return;
    }
    page->code = reading.code;
    page->msg = reading.msg;
    FailedTry failed;
    failed.reply = std::move(attempt.reply);
    failed.client_failed = !attempt.client_ok;
    failed.code = reading.code;
    failed.transfer = attempt.transfer;
    page->failed_tries.push_back(std::move(failed));
    const FailedTry& last = page->failed_tries.back();
    // Stops at max_tries or when retryable rejects the try; a null retryable retries every
    // failure. With max_tries 3 there are three tries and at most two pauses.
    if (tries >= policy.max_tries || (policy.retryable && !policy.retryable(last))) break;
    const auto pause = policy.PauseAfter(tries, last, context.random);
    // A zero pause skips sleeping entirely; settings.sleep, when set, stands in for the real
    // sleep.
    if (pause.count() > 0) {
      if (settings.sleep) {
        settings.sleep(pause);
      } else {
        std::this_thread::sleep_for(pause);
      }
    }
  }
  // Reached only through the break, with code and msg from the last failed try.
  page->status = ListingPage::kFailed;
}
