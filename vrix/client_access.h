// The typed client's road into the VRIX pipeline: the same signing,
// transport and reply check, with the reply read once by the caller's
// reader. Internal to the SDK.
#pragma once

#include <string>

#include "vrixsdk/VRIX.h"
#include "vrixsdk/http_comm.h"

namespace vrixsdk {
namespace detail {

struct ClientAccess {
  // One GET to `api`; the verdict is `reader`'s.
  static bool Get(VRIX& vrix, const std::string& api, VRIXParams& param, std::string& response,
                  ReplyReader& reader) {
    vrix.getHttpData(param, api, response);
    return VRIX::checkResultJson(response, reader);
  }
  // One POST of `body` to `api`; the verdict is `reader`'s.
  static bool Post(VRIX& vrix, const std::string& api, VRIXParams& param, const std::string& body,
                   std::string& response, ReplyReader& reader) {
    vrix.postHttpData(param, api, body, response);
    return VRIX::checkResultJson(response, reader);
  }
  static HTTPCOMM& Transport(VRIX& vrix) { return *vrix.http_comm_; }
};

}  // namespace detail
}  // namespace vrixsdk
