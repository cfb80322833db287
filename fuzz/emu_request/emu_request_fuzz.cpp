// The emulator's request handling from the raw request target on: query and
// path parsing, the API service (the fuzzer may have the request signed, so
// the operations themselves are reached) and the download host. Every API
// answer is a JSON envelope whose code is the outcome; parsed fields
// re-encode to a query that parses the same; normalised paths are stable.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "emu_accounts.h"
#include "emu_codec.h"
#include "emu_download.h"
#include "emu_json.h"
#include "emu_service.h"
#include "emu_signature.h"
#include "emu_store.h"
#include "fuzz_check.h"

using namespace vrixemu;
using namespace vrixemu::detail;

namespace {

// Also the fallback signing key when a signed target's accessId names no seeded account, so such
// requests still carry a well-formed signature.
constexpr char kAccessId[] = "10001";
constexpr char kSecretKey[] = "fuzz-secret";
constexpr char kSecretId[] = "AKIDfuzz";

// Round trip: every parsed field is percent-encoded and joined again, and the result must parse to
// the same names and values in the same order, so nothing PercentEncode leaves bare may change how
// ParseQuery splits or decodes.
void CheckQueryParse(std::string_view query) {
  const std::vector<QueryField> fields = ParseQuery(query);
  std::string again;
  for (const QueryField& f : fields) {
    // '&' goes only between fields, so an empty field list rebuilds an empty query.
    if (!again.empty()) again += '&';
    again += PercentEncode(f.name) + '=' + PercentEncode(f.value);
  }
  const std::vector<QueryField> reparsed = ParseQuery(again);
  FUZZ_CHECK(reparsed.size() == fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    FUZZ_CHECK(reparsed[i].name == fields[i].name && reparsed[i].value == fields[i].value);
  }
}

// NormalizePath must give a rooted path with no empty component and no closing '/' except the
// root, and must be idempotent; its components must then rebuild it exactly.
void CheckPath(std::string_view path) {
  const std::string norm = NormalizePath(path);
  FUZZ_CHECK(!norm.empty() && norm[0] == '/');
  FUZZ_CHECK(norm.find("//") == std::string::npos);
  FUZZ_CHECK(norm == "/" || norm.back() != '/');
  FUZZ_CHECK(NormalizePath(norm) == norm);
  std::string joined;
  for (std::string_view part : PathComponents(norm)) {
    FUZZ_CHECK(!part.empty() && part.find('/') == std::string_view::npos);
    joined += '/';
    joined += part;
  }
  // No components, as for "/", join to "", which is compared as "/".
  FUZZ_CHECK((joined.empty() ? "/" : joined) == norm);
}

// The listing text written directly against JsonCpp's writing of the same
// page, with names taken from the query.
void CheckListingText(std::string_view query) {
  // Each query field becomes one entry: a name of odd length makes a directory (type 2), else a
  // file (type 1); sizes are a running sum times 31, so value lengths 3 then 5 give sizes 3 and
  // 3*31+5 = 98, and long queries push sizes past 32 bits.
  std::vector<ListEntry> entries;
  Json::Value files(Json::arrayValue);
  std::uint64_t size = 0;
  for (const QueryField& f : ParseQuery(query)) {
    const bool is_dir = f.name.size() % 2 == 1;
    size = size * 31 + f.value.size();
    entries.push_back(ListEntry{f.value, is_dir, size});
    Json::Value v(Json::objectValue);
    v["name"] = f.value;
    v["type"] = is_dir ? 2 : 1;
    v["size"] = Json::Value::UInt64(size);
    files.append(v);
  }
  // With no entries nothing is compared.
  if (entries.empty()) return;
  Json::Value data(Json::objectValue);
  data["files"] = files;
  // The hand-written listing must match JsonCpp's writing of the same envelope byte for byte.
  FUZZ_CHECK(ListingJson(entries) == OkJson(data));
}

// Every input starts from this same world: an account with a secret id, one with an empty secret
// id, two plain buckets created with 0 and 1, nested directories, a file name full of URL-special
// characters, and a small synthetic tree.
void Seed(Store& store, Accounts& accounts) {
  accounts.Add(kAccessId, Account{kSecretKey, kSecretId});
  accounts.Add("open", Account{"open-key", ""});
  store.AddBucket("b", 0);
  store.MakeDirs("b", "/d/e");
  store.PutFile("b", "/d/f.txt", "hello");
  store.PutFile("b", "/a b?c#d%41.txt", "odd");
  store.AddBucket("pub", 1);
  SyntheticShape shape;
  shape.fanout = 3;
  shape.depth = 2;
  shape.files = 4;
  shape.name_len = 4;
  store.AddSynthetic("syn", shape);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The low two bits pick the method and bit 4 asks for a signature: flags 6 gives HEAD, signed.
  const std::uint8_t flags = in.ConsumeIntegral<std::uint8_t>();
  const int page_size = in.ConsumeIntegralInRange<int>(1, 1000);
  std::string target = in.ConsumeRandomLengthString(4096);
  const std::string body = in.ConsumeRemainingBytesAsString();
  const char* const methods[] = {"GET", "POST", "HEAD", "PUT"};
  const std::string method = methods[flags & 3];
  const bool sign = (flags & 4) != 0;

  // Only the first '?' splits; with none, substr(0, npos) keeps the whole target as the path and
  // the query stays empty.
  const std::size_t q = target.find('?');
  const std::string raw_path = target.substr(0, q);
  std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
  CheckQueryParse(query);
  CheckListingText(query);
  CheckPath(raw_path);

  // Rebuilt for each input so no earlier request's changes reach the next.
  Store store;
  Accounts accounts;
  Seed(store, accounts);

  if (raw_path.rfind("/api/", 0) == 0) {
    if (sign) {
      // Signed as the client signs: the fields as parsed, sign last.
      const ApiRequest unsigned_request = MakeApiRequest(method, raw_path, query, body);
      // Parsed once unsigned so the signature covers the named fields exactly as the service will
      // parse them.
      const auto account = accounts.Find(
          FieldOf(unsigned_request, "accessId") ? *FieldOf(unsigned_request, "accessId") : "");
      const std::string key = account ? account->secret_key : kSecretKey;
      // The sign field is appended after the signed fields, as the client does.
      query += (query.empty() ? "" : "&") + std::string("sign=") +
               PercentEncode(SignText(key, ApiSignedText(raw_path, unsigned_request.named)));
    }
    const ApiRequest request = MakeApiRequest(method, raw_path, query, body);
    Service service(store, accounts);
    Result outcome;
    // The reply must be a JSON object whose int code and string msg equal the reported outcome,
    // with a data member whenever the code is 0.
    const std::string reply = service.Handle(request, page_size, &outcome);
    Json::Value json;
    std::string error;
    FUZZ_CHECK(ReadJson(reply, &json, &error));
    FUZZ_CHECK(json.isObject() && json["code"].isInt());
    FUZZ_CHECK(json["code"].asInt() == outcome.code);
    FUZZ_CHECK(json["msg"].isString() && json["msg"].asString() == outcome.msg);
    FUZZ_CHECK(outcome.code != 0 || json.isMember("data"));
  } else {
    const DownloadPath where = SplitDownloadPath(raw_path);
    if (where.valid) {
      // A valid split always names an access id and a bucket and carries an already normalised
      // path.
      FUZZ_CHECK(!where.access_id.empty() && !where.bucket.empty());
      FUZZ_CHECK(NormalizePath(where.path) == where.path);
      if (sign) {
        const auto account = accounts.Find(where.access_id);
        const std::string key = account ? account->secret_key : kSecretKey;
        // The root path is signed as an empty string.
        const std::string sign_path = where.path == "/" ? std::string() : where.path;
        const std::string time = "1700000000";
        const std::string disposition = "attachement;";
        const std::string secret_id = kSecretId;
        // The query is replaced, not extended, so a signed download carries exactly these four
        // fields in this order.
        query = "res_content_disposition=" + PercentEncode(disposition) + "&secretId=" +
                secret_id + "&time=" + time + "&sign=" +
                PercentEncode(SignText(key, DownloadSignedText(where.access_id, where.bucket,
                                                               sign_path, disposition,
                                                               &secret_id, time)));
      }
    }
    std::string verdict;
    const HttpReply reply = ServeDownload(method, raw_path, query, store, accounts, &verdict);
    // Every download ends in a verdict and a status from 200 to 599, and the status is 200 exactly
    // when the verdict is "ok".
    FUZZ_CHECK(!verdict.empty());
    FUZZ_CHECK(reply.status >= 200 && reply.status < 600);
    FUZZ_CHECK((reply.status == 200) == (verdict == "ok"));
  }
  return 0;
}
