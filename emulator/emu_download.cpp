#include "emu_download.h"

#include <map>
#include <memory>
#include <optional>

#include "emu_codec.h"
#include "emu_signature.h"

namespace vrixemu::detail {
namespace {

HttpReply Refuse(int status, const std::string& why, std::string* verdict) {
  *verdict = why;
  HttpReply r;
  r.status = status;
  r.body = why + "\n";
  r.content_type = "text/plain";
  return r;
}

// Checks the signature of a download URL for a bucket with acl 0.
std::optional<std::string> CheckSigned(const DownloadPath& where, std::string_view query,
                                       const Accounts& accounts) {
  const std::shared_ptr<const KeyedAccount> account = accounts.Find(where.access_id);
  if (!account) return "unknown accessId";
  std::map<std::string, std::string> named;
  for (QueryField& f : ParseQuery(query)) named.emplace(std::move(f.name), std::move(f.value));
  auto field = [&](const char* name) -> const std::string* {
    auto it = named.find(name);
    return it == named.end() ? nullptr : &it->second;
  };
  const std::string* sign = field("sign");
  const std::string* time = field("time");
  const std::string* disposition = field("res_content_disposition");
  const std::string* secret_id = field("secretId");
  if (sign == nullptr) return "sign is missing";
  if (time == nullptr) return "time is missing";
  if (disposition == nullptr) return "res_content_disposition is missing";
  if (!account->secret_id.empty() &&
      (secret_id == nullptr || *secret_id != account->secret_id)) {
    return "secretId mismatch";
  }
  // The client signs the root as the empty path.
  const std::string sign_path = where.path == "/" ? std::string() : where.path;
  const std::optional<std::string> expected =
      SignText(*account, DownloadSignedText(where.access_id, where.bucket, sign_path,
                                            *disposition, secret_id, *time));
  if (!expected || !SameText(*expected, *sign)) return "signature mismatch";
  return std::nullopt;
}

}  // namespace

DownloadPath SplitDownloadPath(std::string_view raw_path) {
  DownloadPath out;
  if (raw_path.empty() || raw_path[0] != '/') return out;
  std::size_t a = raw_path.find('/', 1);
  if (a == std::string_view::npos || a == 1) return out;
  std::size_t b = raw_path.find('/', a + 1);
  if (b == std::string_view::npos) b = raw_path.size();
  if (b == a + 1) return out;
  out.access_id = std::string(raw_path.substr(1, a - 1));
  out.bucket = std::string(raw_path.substr(a + 1, b - a - 1));
  out.path = NormalizePath(raw_path.substr(b));
  out.valid = true;
  return out;
}

HttpReply ServeDownload(const std::string& method, std::string_view raw_path,
                        std::string_view query, const Store& store,
                        const Accounts& accounts, std::string* verdict) {
  if (method != "GET" && method != "HEAD") return Refuse(405, "method not allowed", verdict);
  // Download URLs carry the path percent-encoded; the name it stands for,
  // decoded, is what is looked up and what the signature covers.
  DownloadPath where = SplitDownloadPath(PercentDecode(raw_path));
  Bytes bytes;
  bool found = where.valid && store.ReadFile(where.bucket, where.path, &bytes).ok();
  if (!where.valid) return Refuse(404, "not found", verdict);
  int acl = 1;
  if (!store.GetBucket(where.bucket, &acl).ok()) return Refuse(404, "bucket not found", verdict);
  if (acl == 0) {
    if (std::optional<std::string> why = CheckSigned(where, query, accounts)) {
      return Refuse(403, *why, verdict);
    }
  }
  if (!found) return Refuse(404, "file not found", verdict);
  *verdict = "ok";
  HttpReply reply;
  reply.content = std::move(bytes);
  reply.content_type = "application/octet-stream";
  return reply;
}

}  // namespace vrixemu::detail
