// Uploads: whole content or a file in one POST, or a file in parts, each part
// POSTed with its byte offset, and the call that completes a parted upload.
#include <cstdint>
#include <cstdlib>

#include "api_paths.h"
#include "vrixsdk/VRIX.h"
#include "vrix_client_internal.h"

namespace vrixsdk {

namespace {
constexpr detail::RequiredField kBucketId{"bucketId", kCodeBucketId, "bucketId is null"};
constexpr detail::RequiredField kPath{"path", kCodePath, "path is null"};
constexpr detail::RequiredField kVrixFile{"vrixFile", kCodeObject, "vrixFile is null"};
constexpr detail::RequiredField kOffset{"offset", kCodeOffset, "offset is null"};
constexpr const char kCannotRead[] = "filePath cannot read";
}  // namespace

bool VRIX::UPLOAD(std::string& response, VRIXParams& param,
                  const std::string& filePath) {
  // The file is read before any request field is looked at.
  std::string content;
  if (ReadFile(filePath, content, 0, 0) < 0) {
    response = getJson(kCodeObject, kCannotRead);
    return false;
  }
  return UPLOADCONTENT(response, param, content);
}

bool VRIX::UPLOADCONTENT(std::string& response, VRIXParams& param,
                         const std::string& fileContent) {
  if (!checkRequired(param, {kBucketId, kPath, kVrixFile}, response)) return false;
  postHttpData(param, api::kUpload, fileContent, response);
  return checkResultJson(response);
}

bool VRIX::UPLOADMULTIPART(std::string& response, VRIXParams& param,
                           const std::string& filePath, uint32_t length) {
  if (length == 0) {
    response = getJson(kCodeLength, "length equal zero");
    return false;
  }
  auto offsetField = param.find("offset");
  if (offsetField == param.end()) {
    response = getJson(kCodeOffset, "offset is null");
    return false;
  }
  // Read like atoll, but in 64 bits and range-checked before narrowing: a
  // part outside the file reader's signed 32-bit range is refused, never
  // read from a wrapped position. The field itself goes out as written.
  const long long offset = std::strtoll(offsetField->second.c_str(), nullptr, 10);
  std::string part;
  if (offset < 0 || offset > INT32_MAX || length > INT32_MAX ||
      ReadFile(filePath, part, static_cast<int32_t>(offset),
               static_cast<int32_t>(length)) < 0) {
    response = getJson(kCodeObject, kCannotRead);
    return false;
  }
  return UPLOADMULTIPARTCONTENT(response, param, part);
}

bool VRIX::UPLOADMULTIPARTCONTENT(std::string& response, VRIXParams& param,
                                  const std::string& fileContent) {
  if (!checkRequired(param, {kBucketId, kPath, kVrixFile, kOffset}, response))
    return false;
  postHttpData(param, api::kMultipartUpload, fileContent, response);
  return checkResultJson(response);
}

bool VRIX::COMPLETEUPLOADMULTIPART(std::string& response, VRIXParams& param) {
  return getOperation(response, param, {kBucketId, kPath}, api::kCompleteMultipartUpload);
}

}  // namespace vrixsdk
