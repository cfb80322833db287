// The client object, its request pipeline, and the bucket and directory
// operations.
#include "vrixsdk/VRIX.h"

#include "vrix/reply_reader.h"

#include <curl/curl.h>
#include <json/json.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "api_paths.h"
#include "vrix/defs.h"
#include "vrix/http_comm.h"
#include "vrix/urlcoder.h"
#include "endpoint.h"
#include "request_signing.h"
#include "vrix_client_internal.h"
#include "vrix/vrix_signature.h"

namespace vrixsdk {

VRIX::VRIX(const std::string& accessId, const std::string& accessKey,
           const std::string& sercetId)
    : accessId_(accessId),
      accessKey_(accessKey),
      sercetId_(sercetId),
      options_(DefaultClientOptions()),
      http_comm_(new HTTPCOMM()) {}  // refuses to send when the environment is unusable

VRIX::VRIX(const std::string& accessId, const std::string& accessKey,
           const std::string& sercetId, const ClientOptions& options)
    : accessId_(accessId),
      accessKey_(accessKey),
      sercetId_(sercetId),
      options_(options),
      http_comm_(new HTTPCOMM(options)) {}

VRIX::~VRIX() = default;

void VRIX::SetOptions(const ClientOptions& options) {
  options_ = options;
  base_known_ = false;
  http_comm_->SetOptions(options);
}

void VRIX::SetHost(const std::string& host) { host_ = host; }

std::string VRIX::GetErrMsg() const { return http_comm_->GetErrMsg(); }

// ---- request pipeline -------------------------------------------------------

bool VRIX::apiBase(std::string& base, std::string& problem) const {
  Endpoint host;
  if (!ParseEndpoint(host_, &host, &problem)) {
    problem = "unusable API host [" + PrintableValue(host_) + "]: " + problem;
    return false;
  }
  // A host_ without a scheme of its own speaks the api_host's.
  const bool named = host_.find("://") != std::string::npos;
  Endpoint setting;
  std::string ignored;
  const std::string scheme =
      named || !ParseEndpoint(ApiHostSetting(options_.api_host), &setting, &ignored)
          ? host.scheme
          : setting.scheme;
  base = scheme + "://" + host.authority;
  return true;
}

void VRIX::GetUrl(VRIXParams& param, const std::string& methodName,
                  std::string& url) {
  if (host_.empty()) {
    const std::string& setting = ApiHostSetting(options_.api_host);
    Endpoint api;
    std::string why;
    host_ = ParseEndpoint(setting, &api, &why) ? api.authority : setting;
  }

  // Insertion never replaces: a value the caller (or an earlier request on
  // the same map) put there wins.
  param.try_emplace("time", get_timestamp());
  param.try_emplace("accessId", accessId_);
  param.try_emplace("sdk", Version);
  if (!sercetId_.empty()) param.try_emplace("secretId", sercetId_);

  // The host is judged here, once per request: an unusable one is recorded
  // as the reason the request is not sent, and send() refuses it.
  last_transfer_ = TransferStatus();
  if (!base_known_ || base_host_ != host_) {
    base_problem_.clear();
    base_ok_ = apiBase(base_, base_problem_);
    if (!base_ok_) base_ = "http://" + host_;
    base_host_ = host_;
    base_known_ = true;
  }
  if (!base_ok_) {
    last_transfer_.curl_code = CURLE_FAILED_INIT;
    last_transfer_.error = base_problem_;
  }
  const std::string& base = base_;
  url.clear();
  url.reserve(64 + base.size() + methodName.size() + 32 * param.size());
  url += base;
  url += methodName;
  url += '?';
  // The signed text is "apiName&name=value..." over the fields in ascending
  // byte order of their names (the map's own order: names compare as
  // unsigned bytes and are unique), percent-encoded as a whole. Encoding
  // works byte by byte, so it is built encoded piece by piece beside the URL.
  std::string& signed_text = signed_text_;
  signed_text.clear();
  AppendEncodedURL(&signed_text, methodName.data(), methodName.size());
  for (const auto& field : param) {
    url += field.first;
    url += '=';
    AppendEncodedURL(&url, field.second.data(), field.second.size());
    url += '&';
    signed_text += "%26";  // "&"
    AppendEncodedURL(&signed_text, field.first.data(), field.first.size());
    signed_text += "%3D";  // "="
    AppendEncodedURL(&signed_text, field.second.data(), field.second.size());
  }
  url += "sign=";
  url += SignEncodedText(signed_text, accessKey_);
}

bool VRIX::send(const std::string* body, std::string& response) {
  bool ok = false;
  // A host that would put text into the URL's path or query is never used;
  // GetUrl recorded why.
  if (last_transfer_.curl_code != CURLE_FAILED_INIT) {
    ok = body != nullptr ? http_comm_->post(url_, *body, httpHeader_)
                         : http_comm_->get(url_, httpHeader_);
    last_transfer_ = http_comm_->LastTransfer();
  }
  return takeReply(ok, response);
}

bool VRIX::takeReply(bool ok, std::string& response) {
  if (ok) {
    response = http_comm_->GetHttpData();
    return true;
  }
  response = getJson(kCodeHttp, "http server error");
  return false;
}

void* VRIX::startGet(VRIXParams& param, const std::string& methodName) {
  GetUrl(param, methodName, url_);
  if (last_transfer_.curl_code == CURLE_FAILED_INIT) return nullptr;
  return http_comm_->BeginGet(url_, httpHeader_);
}

bool VRIX::finishGet(bool started, int curl_result, std::string& response) {
  bool ok = false;
  if (last_transfer_.curl_code != CURLE_FAILED_INIT) {
    ok = started && http_comm_->EndGet(url_, curl_result);
    last_transfer_ = http_comm_->LastTransfer();
  }
  return takeReply(ok, response);
}

bool VRIX::getHttpData(VRIXParams& param, const std::string& methodName,
                       std::string& response) {
  GetUrl(param, methodName, url_);
  return send(nullptr, response);
}

bool VRIX::postHttpData(VRIXParams& param, const std::string& methodName,
                        const std::string& fileData, std::string& response) {
  GetUrl(param, methodName, url_);
  return send(&fileData, response);
}

namespace {

// The client's own reading of a reply: Json::Reader, default features.
class JsonCppReplyReader : public ReplyReader {
 public:
  Verdict Read(const std::string& text) override {
    Json::Value value;
    if (!ParseReply(text, value)) return kNotJson;
    // null, and an object without "code", count as code 0.
    if (value.isNull()) return kSuccess;
    if (!value.isObject()) return kMalformed;
    static constexpr char kCode[] = "code";
    const Json::Value* code = value.find(kCode, &kCode[4]);
    if (code == nullptr || code->isNull()) return kSuccess;
    if (!code->isInt()) return kMalformed;
    return code->asInt() == 0 ? kSuccess : kFailure;
  }
};

}  // namespace

bool VRIX::checkResultJson(std::string& response) {
  JsonCppReplyReader reader;
  return checkResultJson(response, reader);
}

bool VRIX::checkResultJson(std::string& response, ReplyReader& reader) {
  switch (reader.Read(response)) {
    case ReplyReader::kSuccess:
      return true;
    case ReplyReader::kFailure:
      return false;
    case ReplyReader::kNotJson:
      response = getJson(kCodeHttp, "json decode error");
      break;
    case ReplyReader::kMalformed:
      response = getJson(kCodeHttp, "malformed reply");
      break;
  }
  reader.Read(response);  // the reader ends on the text the caller gets
  return false;
}

std::string VRIX::getJson(int32_t retcode, const std::string& message) {
  Json::Value reply(Json::objectValue);
  reply["code"] = retcode;
  reply["message"] = message;
  return WriteCompact(reply);
}

char* VRIX::get_timestamp() {
  // One buffer per thread: each client runs on one thread at a time, and
  // the pipeline copies the text before the next call on that thread.
  thread_local char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%llu",
                static_cast<unsigned long long>(std::time(nullptr)));
  return buffer;
}

// ---- local files ------------------------------------------------------------

int32_t VRIX::ReadFile(const std::string& strFilePath, std::string& strData,
                       int32_t iOffset, int32_t iLength) {
  if (iOffset < 0 || iLength < 0) return -1;
  std::ifstream file(strFilePath, std::ios::in | std::ios::binary);
  if (!file.is_open()) return -2;

  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  // Lengths are signed 32-bit: a file of 2 GiB or more is refused here
  // rather than read at a wrapped offset.
  if (file.eof() || file.fail() || end < 0 || end > INT32_MAX) return -3;
  const int32_t fileLength = static_cast<int32_t>(end);

  if (iOffset >= fileLength) return 0;
  const int32_t remainder = fileLength - iOffset;
  const int32_t count =
      (iLength == 0 || iLength > remainder) ? remainder : iLength;

  strData.clear();
  strData.resize(static_cast<size_t>(count));
  file.seekg(iOffset, std::ios::beg);
  file.read(&strData[0], count);
  if (file.eof() || file.fail()) return -4;
  if (file.gcount() != count) return -5;
  return count;
}

bool VRIX::checkFile(const std::string& filePath) {
  std::ifstream file(filePath, std::ios::in | std::ios::binary);
  return file.is_open();
}

bool VRIX::getPartialRequiredParam(const VRIXParams& inputMap,
                                   VRIXParams& outputMap,
                                   std::string& message) {
  auto bucket = inputMap.find("bucketId");
  if (bucket == inputMap.end()) {
    message = getJson(kCodeBucketId, "bucketId is null");
    return false;
  }
  outputMap.insert(*bucket);
  auto path = inputMap.find("path");
  if (path == inputMap.end()) {
    message = getJson(kCodePath, "path is null");
    return false;
  }
  outputMap.insert(*path);
  return true;
}

// ---- operations -------------------------------------------------------------

bool VRIX::checkRequired(const VRIXParams& param,
                         std::initializer_list<Required> required,
                         std::string& response) {
  for (const Required& field : required) {
    if (param.find(field.name) == param.end()) {
      response = getJson(field.code, field.message);
      return false;
    }
  }
  return true;
}

bool VRIX::getOperation(std::string& response, VRIXParams& param,
                        std::initializer_list<Required> required,
                        const std::string& apiPath) {
  if (!checkRequired(param, required, response)) return false;
  getHttpData(param, apiPath, response);  // a failure leaves a non-zero code
  return checkResultJson(response);
}

bool VRIX::getOperation(std::string& response, VRIXParams& param,
                        std::initializer_list<Required> required,
                        const std::string& apiPath, ReplyReader& reader) {
  if (!checkRequired(param, required, response)) return false;
  getHttpData(param, apiPath, response);
  return checkResultJson(response, reader);
}

namespace {
constexpr detail::RequiredField kBucketId{"bucketId", kCodeBucketId, "bucketId is null"};
constexpr detail::RequiredField kPath{"path", kCodePath, "path is null"};
}  // namespace

bool VRIX::MKDIR(std::string& response, VRIXParams& param) {
  return getOperation(response, param, {kBucketId, kPath}, api::kMkdir);
}

bool VRIX::RMDIR(std::string& response, VRIXParams& param) {
  return getOperation(response, param, {kBucketId, kPath}, api::kRmdir);
}

bool VRIX::SETMETA(std::string& response, VRIXParams& param) {
  return getOperation(response, param, {kBucketId, kPath}, api::kSetMeta);
}

bool VRIX::GETMETA(std::string& response, VRIXParams& param) {
  return getOperation(response, param, {kBucketId, kPath}, api::kGetMeta);
}

bool VRIX::RENAME(std::string& response, VRIXParams& param) {
  return getOperation(response, param,
                      {kBucketId,
                       {"spath", kCodePath, "spath is null"},
                       {"dpath", kCodePath, "dpath is null"}},
                      api::kRename);
}

bool VRIX::LISTFILE(std::string& response, VRIXParams& param) {
  return getOperation(response, param, {kBucketId, kPath}, api::kListFile);
}

bool VRIX::LISTFILE(std::string& response, VRIXParams& param, ReplyReader& reader) {
  return getOperation(response, param, {kBucketId, kPath}, api::kListFile, reader);
}

bool VRIX::RMFILE(std::string& response, VRIXParams& param) {
  return getOperation(response, param,
                      {kBucketId, kPath,
                       {"deleteObj", kCodeObject, "deleteObj is null"}},
                      api::kDeleteFile);
}

bool VRIX::CREATEBUCKET(std::string& response, VRIXParams& param) {
  return getOperation(response, param, {kBucketId}, api::kCreateBucket);
}

bool VRIX::RMBUCKET(std::string& response, VRIXParams& param) {
  return getOperation(response, param, {kBucketId}, api::kDeleteBucket);
}

bool VRIX::SETBUCKET(std::string& response, VRIXParams& param) {
  return getOperation(response, param, {kBucketId}, api::kSetBucket);
}

bool VRIX::GETBUCKET(std::string& response, VRIXParams& param) {
  return getOperation(response, param, {kBucketId}, api::kGetBucket);
}

bool VRIX::LISTBUCKET(std::string& response) {
  VRIXParams param;  // only the common fields travel
  return getOperation(response, param, {}, api::kListBucket);
}

bool VRIX::ISEXIST(std::string& response, VRIXParams& param) {
  // The same request as GETMETA: the object exists when its attributes can
  // be read.
  return GETMETA(response, param);
}

}  // namespace vrixsdk
