// The typed client's reply readers over any text: each reading ends in a
// value or a kBadReply status (never a crash, an exception or another kind),
// and what a reader gives holds together.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client_replies.h"
#include "fuzz_check.h"

using namespace vrixsdk;  // NOLINT(google-build-using-namespace)

namespace {

bool IsBadReply(const Status& status) {
  return !status.ok() && status.kind() == StatusKind::kBadReply && !status.message().empty() &&
         status.retryable();
}

// Every reader of a parsed reply, on one value.
void ReadValue(const Json::Value& reply) {
  if (StatusOr<ObjectInfo> info = ReadObjectInfo(reply); info.ok()) {
    // The members read into their own fields are not attributes too.
    FUZZ_CHECK(info->attributes.count("type") == 0);
    FUZZ_CHECK(info->attributes.count("size") == 0);
    FUZZ_CHECK(info->attributes.count("path") == 0);
  } else {
    FUZZ_CHECK(IsBadReply(info.status()));
  }
  if (StatusOr<BucketInfo> bucket = ReadBucketInfo(reply); bucket.ok()) {
    FUZZ_CHECK(bucket->attributes.count("bucketId") == 0);
    FUZZ_CHECK(bucket->attributes.count("acl") == 0);
  } else {
    FUZZ_CHECK(IsBadReply(bucket.status()));
  }
  if (StatusOr<std::vector<BucketInfo>> buckets = ReadBucketList(reply); buckets.ok()) {
    for (const BucketInfo& b : *buckets) FUZZ_CHECK(b.attributes.count("bucketId") == 0);
  } else {
    FUZZ_CHECK(IsBadReply(buckets.status()));
  }
  if (StatusOr<std::optional<std::uint64_t>> size = ReadStoredSize(reply); !size.ok()) {
    FUZZ_CHECK(IsBadReply(size.status()));
  }
  // A refusal's code is read exactly when the verdict is a refusal.
  int code = -1;
  std::string msg = "unset";
  ReadRefusal(reply, &code, &msg);
  FUZZ_CHECK((VerdictOf(reply) == ReplyReader::kFailure) == (code != 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The reader of every call but the listings: the verdict on the first
  // text stays, whatever the client reads after it.
  ValueReplyReader reader;
  const ReplyReader::Verdict verdict = reader.Read(text);
  FUZZ_CHECK(reader.verdict() == verdict);
  if (verdict != ReplyReader::kNotJson) FUZZ_CHECK(VerdictOf(reader.value()) == verdict);
  FUZZ_CHECK(reader.Read("{\"code\":-28997,\"message\":\"json decode error\"}") == verdict);
  ReadValue(reader.value());
  // The same readers one level down, where a reply's "data" would stand.
  Json::Value wrapped(Json::objectValue);
  wrapped["data"] = reader.value();
  ReadValue(wrapped);

  // The listing reader and the page the typed client makes of its reading.
  static ListingReplyReader listing;
  listing.Read(text);
  const ListingReading& reading = listing.reading();
  StatusOr<EntryPage> page = ReadEntryPage(reading);
  if (!page.ok()) {
    FUZZ_CHECK(IsBadReply(page.status()));
    FUZZ_CHECK(reading.status == ListingReading::kFailedTry);
  } else {
    const std::size_t expected =
        reading.status == ListingReading::kEntries ? reading.entries.size() : 0;
    FUZZ_CHECK(page->entries.size() == expected);
    FUZZ_CHECK(page->more == !page->entries.empty());
    if (page->more) FUZZ_CHECK(page->next_marker == page->entries.back().name);
    for (std::size_t i = 0; i < page->entries.size(); ++i) {
      FUZZ_CHECK(page->entries[i].name == reading.entries[i].name);
      FUZZ_CHECK(page->entries[i].is_file() == reading.entries[i].is_file());
      FUZZ_CHECK(page->entries[i].size == reading.entries[i].size);
    }
  }
  return 0;
}
