// Download URLs: asks for the bucket's attributes, then builds a plain URL on
// the download host, or a signed one when the bucket's "acl" is 0.
#include <json/json.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "vrixsdk/VRIX.h"
#include "endpoint.h"
#include "vrix_client_internal.h"
#include "vrix/vrix_signature.h"

namespace vrixsdk {

namespace {

// "/" + path with every run of slashes collapsed and a closing slash
// dropped; a path of slashes only, or an empty one, becomes "".
std::string NormalisePath(const std::string& raw) {
  std::string path;
  path.reserve(raw.size() + 1);
  path += '/';
  for (char c : raw) {
    if (c == '/' && path.back() == '/') continue;
    path += c;
  }
  if (path.back() == '/') path.pop_back();
  return path;
}

// The bytes of a URL path: unreserved characters (letters, digits, "-", ".",
// "_", "~") and "/" stay, every other byte becomes %XX, so names with blanks,
// "?", "#", "%" or any other byte reach the download host as they are.
void AppendPathEncoded(const std::string& raw, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char c : raw) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
        b == '-' || b == '.' || b == '_' || b == '~' || b == '/') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
}

// Reads the bucket's "acl" from its reply the way the JSON library converts
// to int: missing or null 0, false 0, true 1, numbers within the signed
// 32-bit range with any fraction cut off. Anything else is a malformed reply.
bool ReadAcl(const Json::Value& reply, int& acl) {
  if (!reply.isObject() && !reply.isNull()) return false;
  const Json::Value* data = reply.isObject() ? reply.find(&"data"[0], &"data"[4]) : nullptr;
  if (data == nullptr || data->isNull()) {
    acl = 0;
    return true;
  }
  if (!data->isObject()) return false;
  const Json::Value* value = data->find(&"acl"[0], &"acl"[3]);
  if (value == nullptr || value->isNull()) {
    acl = 0;
    return true;
  }
  if (value->isString() || value->isArray() || value->isObject() ||
      !value->isConvertibleTo(Json::intValue))
    return false;
  try {
    acl = value->asInt();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The fields a download URL needs, in the order their absence is reported.
const std::initializer_list<detail::RequiredField> kDownloadUrlFields = {
    {"bucketId", kCodeBucketId, "bucketId is null"},
    {"path", kCodePath, "path is null"},
};

}  // namespace

bool VRIX::GETDownLoadUrl(std::string& response, VRIXParams& param) {
  if (!checkRequired(param, kDownloadUrlFields, response)) return false;
  if (!GETBUCKET(response, param)) return false;
  Json::Value reply;
  if (!ParseReply(response, reply)) return false;
  int acl = 0;
  if (!ReadAcl(reply, acl)) {
    response = getJson(kCodeHttp, "malformed bucket reply");
    return false;
  }
  return GETDownLoadUrlForAcl(response, param, acl);
}

bool VRIX::ReadBucketAcl(const std::string& bucketReply, int& acl) {
  Json::Value reply;
  return ParseReply(bucketReply, reply) && ReadAcl(reply, acl);
}

bool VRIX::GETDownLoadUrlForAcl(std::string& response, VRIXParams& param, int acl) {
  if (!checkRequired(param, kDownloadUrlFields, response)) return false;
  const auto bucketField = param.find("bucketId");
  const auto pathField = param.find("path");
  Endpoint download;
  std::string why;
  if (!ParseEndpoint(DownloadHostSetting(options_.download_host), &download, &why)) {
    last_transfer_ = TransferStatus();
    last_transfer_.curl_code = 2;  // CURLE_FAILED_INIT: nothing was sent
    last_transfer_.error = "unusable download host: " + why;
    response = getJson(kCodeHttp, "http server error");
    return false;
  }
  // The bucket query added entries to param, which leaves these
  // iterators valid (std::map).
  const std::string& bucketId = bucketField->second;
  const std::string path = NormalisePath(pathField->second);

  // One timestamp, taken after the bucket query, serves the URL and the
  // signed text alike.
  const std::string timeNow = get_timestamp();

  std::string downUrl;
  downUrl.reserve(160 + accessId_.size() + bucketId.size() + path.size() +
                  sercetId_.size());
  // The URL carries the path encoded; the signed text below the raw values.
  downUrl += download.scheme;
  downUrl += "://";
  downUrl += download.authority;
  downUrl += '/';
  AppendPathEncoded(accessId_, downUrl);
  downUrl += '/';
  AppendPathEncoded(bucketId, downUrl);
  AppendPathEncoded(path, downUrl);
  downUrl += "?res_content_disposition=attachement;&";
  if (!sercetId_.empty()) {
    downUrl += "secretId=";
    downUrl += sercetId_;
    downUrl += '&';
  }
  downUrl += "time=";
  downUrl += timeNow;

  if (acl == 0) {
    std::string signParam = "accessId=" + accessId_ + "&bucketId=" + bucketId +
                            "&path=" + path + "&res_content_disposition=attachement;";
    if (!sercetId_.empty()) signParam += "&secretId=" + sercetId_;
    signParam += "&time=" + timeNow;
    downUrl += "&sign=";
    downUrl += Signature::MakeParamSignature(signParam, accessKey_);
  }

  response = std::move(downUrl);
  return true;
}

}  // namespace vrixsdk
