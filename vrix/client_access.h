// The typed client's road into the VRIX pipeline: the same signing,
// transport and reply check, with the reply read once by the caller's
// reader. Internal to the SDK.
#pragma once

#include <string>

#include "vrixsdk/VRIX.h"
#include "vrix/http_comm.h"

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
  // One GET to `api` in two halves, for a loop of many transfers on one
  // thread: the easy handle to drive (null when refused before any
  // transfer), then the verdict once it ended with libcurl's result.
  static void* StartGet(VRIX& vrix, const std::string& api, VRIXParams& param) {
    return vrix.startGet(param, api);
  }
  static bool FinishGet(VRIX& vrix, bool started, int curl_result, std::string& response,
                        ReplyReader& reader) {
    vrix.finishGet(started, curl_result, response);
    return VRIX::checkResultJson(response, reader);
  }
};

}  // namespace detail
}  // namespace vrixsdk
