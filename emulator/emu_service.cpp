/*
 * Maps each API path to an operation and runs it against the store. MakeApiRequest turns the query
 * into named fields. Handle refuses unknown APIs, Authenticate checks duplicates, the account,
 * secretId and signature, and Perform checks the method and required fields before the operation
 * fills a Call. A Call carries either a JSON object that OkJson wraps or a reply already written
 * as text. Every failure becomes ErrorJson of the Result's code and message.
 */
#include "emu_service.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "emu_json.h"
#include "emu_signature.h"

namespace vrixemu::detail {
namespace {

// Fields every request carries; set_meta stores every field but these.
const char* const kReservedFields[] = {"accessId", "secretId", "sdk", "time",
                                       "sign", "bucketId", "path"};

// What one operation reads and writes: the store, the request, the listing page size and the
// reply. Field uses at(), so it throws for an absent name. Operations call it only for names in
// their Operation's required list, which Perform checks first.
struct Call {
  Store& store;
  const ApiRequest& req;
  int page_size;
  Json::Value data = Json::Value(Json::objectValue);
  // A success reply already written as text; when set it is sent instead of
  // the envelope around `data`.
  std::string text = std::string();

  const std::string& Field(const char* name) const { return req.named.at(name); }
};

using OpFn = Result (*)(Call&);

// One API: its path, the single HTTP method it accepts, the fields Perform demands and the
// function that runs once they are all present.
struct Operation {
  const char* api;
  const char* method;
  std::vector<const char*> required;  // checked in this order
  OpFn run;
};

// Reads an integer the way a C library's atoll does: leading blanks, an
// optional sign, then digits up to the first other character.
bool ParseLeadingInt(const std::string& text, std::int64_t* out) {
  // Trailing text is ignored, so " 42abc" reads as 42. A value that could pass the int64 maximum
  // makes it return false instead of wrapping.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t digits_start = i;
  std::int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (v > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return false;
    v = v * 10 + (text[i] - '0');
  }
  // There are no digits after the blanks and the sign, so "+" or "x1" fails rather than reading as
  // 0.
  if (i == digits_start) return false;
  *out = negative ? -v : v;
  return true;
}

// A whole-text integer in the int range (for "acl").
bool ParseAcl(const std::string& text, int* out) {
  // Unlike ParseLeadingInt, it allows no blanks and no trailing text: the whole text must be an
  // optional sign and its digits.
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // At most ten digits keeps v far inside int64, so the range check below sees the true value.
  // "4294967296" passes this step but fails the int range.
  if (i == text.size() || text.size() - i > 10) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  v = negative ? -v : v;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  *out = static_cast<int>(v);
  return true;
}

Result CreateBucket(Call& c) {
  // A missing acl gives 1. One that is present but not an integer fails before the store is
  // touched.
  int acl = 1;
  auto it = c.req.named.find("acl");
  if (it != c.req.named.end() && !ParseAcl(it->second, &acl)) {
    return Fail(kBadValue, "acl must be an integer");
  }
  return c.store.CreateBucket(c.Field("bucketId"), acl);
}

Result GetBucket(Call& c) {
  int acl = 0;
  Result r = c.store.GetBucket(c.Field("bucketId"), &acl);
  if (r.ok()) {
    c.data["bucketId"] = c.Field("bucketId");
    c.data["acl"] = acl;
  }
  return r;
}

Result SetBucket(Call& c) {
  int acl = 0;
  if (!ParseAcl(c.Field("acl"), &acl)) return Fail(kBadValue, "acl must be an integer");
  return c.store.SetBucket(c.Field("bucketId"), acl);
}

Result DeleteBucket(Call& c) { return c.store.DeleteBucket(c.Field("bucketId")); }

// Always succeeds. With no buckets, "buckets" is an empty array rather than an absent key.
Result ListBucket(Call& c) {
  Json::Value list(Json::arrayValue);
  for (const auto& [name, acl] : c.store.ListBuckets()) {
    Json::Value b(Json::objectValue);
    b["bucketId"] = name;
    b["acl"] = acl;
    list.append(b);
  }
  c.data["buckets"] = list;
  return Result{};
}

Result MkDir(Call& c) { return c.store.MkDir(c.Field("bucketId"), c.Field("path")); }
Result RmDir(Call& c) { return c.store.RmDir(c.Field("bucketId"), c.Field("path")); }

Result ListFile(Call& c) {
  auto it = c.req.named.find("marker");
  // An empty marker counts as none, so the listing starts from the beginning.
  const std::string* marker =
      it == c.req.named.end() || it->second.empty() ? nullptr : &it->second;
  std::vector<ListEntry> entries;
  Result r = c.store.List(c.Field("bucketId"), c.Field("path"), marker, c.page_size, &entries);
  // An empty page leaves data as an empty object, which OkJson writes as "data":{}.
  if (!r.ok() || entries.empty()) return r;  // nothing follows: no "files"
  c.text = ListingJson(entries);
  return r;
}

Result GetMeta(Call& c) {
  ObjectInfo info;
  std::map<std::string, std::string> meta;
  Result r = c.store.GetMeta(c.Field("bucketId"), c.Field("path"), &info, &meta);
  if (!r.ok()) return r;
  // Stored metadata goes in first, so the path, type and size written after it replace any stored
  // fields of those names. Type is 2 for a directory and 1 for a file, the same numbers a listing
  // uses.
  for (const auto& [k, v] : meta) c.data[k] = v;
  c.data["path"] = NormalizePath(c.Field("path"));
  c.data["type"] = info.is_dir ? 2 : 1;
  c.data["size"] = Json::Value::UInt64(info.size);
  return r;
}

Result SetMeta(Call& c) {
  std::map<std::string, std::string> fields;
  // Every field but the reserved ones becomes metadata, including fields such as "acl" that this
  // operation never reads.
  for (const auto& [k, v] : c.req.named) {
    bool reserved = false;
    for (const char* name : kReservedFields) reserved = reserved || k == name;
    if (!reserved) fields[k] = v;
  }
  return c.store.SetMeta(c.Field("bucketId"), c.Field("path"), fields);
}

Result Rename(Call& c) {
  return c.store.Rename(c.Field("bucketId"), c.Field("spath"), c.Field("dpath"));
}

// "deleteObj" names the file inside the directory "path"; when it is empty,
// "path" itself is the file to delete.
Result DeleteFile(Call& c) {
  const std::string& obj = c.Field("deleteObj");
  // With path "a/b" and deleteObj "c.txt", the target is "a/b/c.txt".
  std::string target = obj.empty() ? c.Field("path") : c.Field("path") + "/" + obj;
  return c.store.DeleteFile(c.Field("bucketId"), target);
}

Result Upload(Call& c) {
  Result r = c.store.Upload(c.Field("bucketId"), c.Field("path"), c.req.body);
  if (r.ok()) {
    c.data["path"] = NormalizePath(c.Field("path"));
    // The reported size is that of the body as received, and the path is reported normalized.
    c.data["size"] = Json::Value::UInt64(c.req.body.size());
  }
  return r;
}

// The upload a part or a completion belongs to: "uploadId", chosen afresh by
// the client for every upload; a client that sends none has one upload per
// path, as before ids.
std::string UploadIdOf(const Call& c) {
  // An absent uploadId and an empty one both give the empty id, so they name the same upload.
  const std::string* id = FieldOf(c.req, "uploadId");
  return id == nullptr ? std::string() : *id;
}

Result UploadPart(Call& c) {
  std::int64_t offset = 0;
  // Parsed as a leading integer, so "100abc" is offset 100. Negative offsets are refused before
  // the store sees them, so the cast to unsigned below never wraps.
  if (!ParseLeadingInt(c.Field("offset"), &offset)) {
    return Fail(kBadValue, "offset is not a number");
  }
  if (offset < 0) return Fail(kBadValue, "offset is negative");
  Result r = c.store.PutPart(c.Field("bucketId"), c.Field("path"), UploadIdOf(c),
                             static_cast<std::uint64_t>(offset), c.req.body);
  if (r.ok()) {
    c.data["path"] = NormalizePath(c.Field("path"));
    c.data["offset"] = Json::Value::Int64(offset);
    c.data["size"] = Json::Value::UInt64(c.req.body.size());
  }
  return r;
}

Result CompleteUpload(Call& c) {
  std::optional<std::uint64_t> size;
  // size is optional. When given, it must parse to a non-negative integer and is passed on to
  // CompleteParts; when absent, the store gets no size.
  if (const std::string* text = FieldOf(c.req, "size")) {
    std::int64_t n = 0;
    if (!ParseLeadingInt(*text, &n) || n < 0) return Fail(kBadValue, "size is not a size");
    size = static_cast<std::uint64_t>(n);
  }
  Result r = c.store.CompleteParts(c.Field("bucketId"), c.Field("path"), UploadIdOf(c), size);
  if (r.ok()) {
    ObjectInfo info;
    std::map<std::string, std::string> meta;
    // After success, the size reported is read back from the store, not taken from the request.
    c.store.GetMeta(c.Field("bucketId"), c.Field("path"), &info, &meta);
    c.data["path"] = NormalizePath(c.Field("path"));
    c.data["size"] = Json::Value::UInt64(info.size);
  }
  return r;
}

// Never destroyed: a server thread that is still answering when the
// process exits (an emulator left running to the end of a test program) may
// look an operation up while exit handlers run.
const std::vector<Operation>& Operations() {
  // Each path appears once, so FindOperation's scan has at most one match. Each required list sets
  // the order in which Perform reports the first missing field.
  static const std::vector<Operation>& ops = *new std::vector<Operation>{
      {"/api/vrix_create_bucket", "GET", {"bucketId"}, &CreateBucket},
      {"/api/vrix_get_bucket", "GET", {"bucketId"}, &GetBucket},
      {"/api/vrix_set_bucket", "GET", {"bucketId", "acl"}, &SetBucket},
      {"/api/vrix_delete_bucket", "GET", {"bucketId"}, &DeleteBucket},
      {"/api/vrix_list_bucket", "GET", {}, &ListBucket},
      {"/api/vrix_mkdir", "GET", {"bucketId", "path"}, &MkDir},
      {"/api/vrix_rmdir", "GET", {"bucketId", "path"}, &RmDir},
      {"/api/vrix_list_file", "GET", {"bucketId", "path"}, &ListFile},
      {"/api/vrix_get_meta", "GET", {"bucketId", "path"}, &GetMeta},
      {"/api/vrix_set_meta", "GET", {"bucketId", "path"}, &SetMeta},
      {"/api/vrix_rename", "GET", {"bucketId", "spath", "dpath"}, &Rename},
      {"/api/vrix_delete_file", "GET", {"bucketId", "path", "deleteObj"}, &DeleteFile},
      {"/api/vrix_upload", "POST", {"bucketId", "path", "vrixFile"}, &Upload},
      {"/api/vrix_multipart_upload", "POST", {"bucketId", "path", "vrixFile", "offset"},
       &UploadPart},
      {"/api/vrix_complete_multipart_upload", "GET", {"bucketId", "path"}, &CompleteUpload},
  };
  return ops;
}

// A linear scan that returns null for a path not listed. Handle rules out null before calling
// Perform, which dereferences the result.
const Operation* FindOperation(const std::string& api) {
  for (const Operation& op : Operations()) {
    if (api == op.api) return &op;
  }
  return nullptr;
}

}  // namespace

ApiRequest MakeApiRequest(std::string method, std::string api, std::string_view query,
                          Bytes body) {
  ApiRequest req;
  req.method = std::move(method);
  req.api = std::move(api);
  std::vector<QueryField> fields = ParseQuery(query);
  // The last field is taken as sent, before duplicates collapse, so Authenticate can demand that
  // sign come last: "a=1&sign=x&a=2" has last field a.
  if (!fields.empty()) req.last_field = fields.back().name;
  for (QueryField& f : fields) {
    // A field sent again keeps its first value; its name is kept to refuse
    // the request.
    auto [it, added] = req.named.try_emplace(std::move(f.name), std::move(f.value));
    // Only the first repeated name is remembered: "a=1&b=2&a=3&b=4" reports a.
    if (!added && req.duplicate.empty()) req.duplicate = it->first;
  }
  req.body = std::move(body);
  return req;
}

const std::string* FieldOf(const ApiRequest& request, const std::string& name) {
  auto it = request.named.find(name);
  return it == request.named.end() ? nullptr : &it->second;
}

bool Service::KnownApi(const std::string& api) { return FindOperation(api) != nullptr; }

// The first failure wins, in this order: duplicates, accessId, account, secretId, presence of
// sign, sign being last, and then the signature. An account with an empty secret_id accepts any
// secretId or none.
Result Service::Authenticate(const ApiRequest& req) const {
  if (!req.duplicate.empty()) return Fail(kDuplicateField, "duplicate field " + req.duplicate);
  const std::string* access_id = FieldOf(req, "accessId");
  if (access_id == nullptr) return Fail(kMissingField, "missing field: accessId");
  const std::shared_ptr<const KeyedAccount> account = accounts_.Find(*access_id);
  if (!account) return Fail(kUnknownAccessId, "unknown accessId");
  if (!account->secret_id.empty()) {
    const std::string* secret_id = FieldOf(req, "secretId");
    if (secret_id == nullptr || *secret_id != account->secret_id) {
      return Fail(kSecretIdMismatch, "secretId mismatch");
    }
  }
  const std::string* sign = FieldOf(req, "sign");
  if (sign == nullptr) return Fail(kSignMissing, "sign is missing");
  if (req.last_field != "sign") return Fail(kSignNotLast, "sign must be the last field");
  // The signed text comes from the api and the named fields. When SignText yields nothing, the
  // request fails as a signature mismatch.
  const std::optional<std::string> expected = SignText(*account, ApiSignedText(req.api, req.named));
  if (!expected || !SameText(*expected, *sign)) {
    return Fail(kSignatureMismatch, "signature mismatch");
  }
  return Result{};
}

std::string Service::Handle(const ApiRequest& req, int page_size, Result* outcome) {
  // An unknown API is answered before authentication, so an unsigned request to an unlisted path
  // gets kUnknownApi rather than an authentication error.
  if (!KnownApi(req.api)) {
    *outcome = Fail(kUnknownApi, "unknown api " + req.api);
    return ErrorJson(outcome->code, outcome->msg);
  }
  *outcome = Authenticate(req);
  if (!outcome->ok()) return ErrorJson(outcome->code, outcome->msg);
  return Perform(req, page_size, outcome);
}

std::string Service::Perform(const ApiRequest& req, int page_size, Result* outcome) {
  const Operation& op = *FindOperation(req.api);
  // The method is checked before the required fields: a POST to vrix_mkdir without path reports
  // the wrong method.
  if (req.method != op.method) {
    *outcome = Fail(kWrongMethod, std::string(req.api) + " must be sent with " + op.method);
    return ErrorJson(outcome->code, outcome->msg);
  }
  for (const char* name : op.required) {
    if (req.named.find(name) == req.named.end()) {
      *outcome = Fail(kMissingField, std::string("missing field: ") + name);
      return ErrorJson(outcome->code, outcome->msg);
    }
  }
  Call call{store_, req, page_size};
  *outcome = op.run(call);
  if (!outcome->ok()) return ErrorJson(outcome->code, outcome->msg);
  // A text written beforehand wins over data. Empty text means none was written, since ListingJson
  // never returns an empty string.
  if (!call.text.empty()) return std::move(call.text);
  return OkJson(call.data);
}

}  // namespace vrixemu::detail
