// Download URLs: asks for the bucket's attributes, then builds a plain URL on
// the download host, or a signed one when the bucket's "acl" is 0.
#include <json/json.h>

#include <exception>
#include <string>
#include <utility>

#include "vrixsdk/VRIX.h"
#include "vrix_client_internal.h"
#include "vrixsdk/vrix_settings.h"
#include "vrixsdk/vrix_signature.h"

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

// Reads the bucket's "acl" from its reply the way the JSON library converts
// to int: missing or null 0, false 0, true 1, numbers within the signed
// 32-bit range with any fraction cut off. Anything else is a malformed reply.
bool ReadAcl(const Json::Value& reply, int& acl) {
  if (!reply.isObject() && !reply.isNull()) return false;
  const Json::Value* data = reply.isObject() ? reply.find("data", &"data"[4]) : nullptr;
  if (data == nullptr || data->isNull()) {
    acl = 0;
    return true;
  }
  if (!data->isObject()) return false;
  const Json::Value* value = data->find("acl", &"acl"[3]);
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

}  // namespace

bool VRIX::GETDownLoadUrl(std::string& response, VRIXParams& param) {
  auto bucketField = param.find("bucketId");
  if (bucketField == param.end()) {
    response = getJson(kCodeBucketId, "bucketId is null");
    return false;
  }
  auto pathField = param.find("path");
  if (pathField == param.end()) {
    response = getJson(kCodePath, "path is null");
    return false;
  }
  if (!GETBUCKET(response, param)) return false;

  // The bucket query added entries to param, which leaves these
  // iterators valid (std::map).
  const std::string& bucketId = bucketField->second;
  const std::string path = NormalisePath(pathField->second);

  Json::Value reply;
  if (!ParseReply(response, reply)) return false;
  int acl = 0;
  if (!ReadAcl(reply, acl)) {
    response = getJson(kCodeHttp, "malformed bucket reply");
    return false;
  }

  // One timestamp, taken after the bucket query, serves the URL and the
  // signed text alike.
  const std::string timeNow = get_timestamp();

  std::string downUrl;
  downUrl.reserve(160 + accessId_.size() + bucketId.size() + path.size() +
                  sercetId_.size());
  downUrl += DownloadBase();
  downUrl += accessId_;
  downUrl += '/';
  downUrl += bucketId;
  downUrl += path;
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
