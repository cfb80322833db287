// White-box access to the client's private pipeline helpers for the tests.
#pragma once

#include <string>

#include "vrixsdk/VRIX.h"

namespace vrixsdk {

// Each member forwards to the VRIX member of the same name so tests can call private helpers
// directly. Only getHttpData needs a client instance; the others are called on the class itself.
struct VRIXTestPeer {
  static std::string getJson(int32_t code, const std::string& message) {
    return VRIX::getJson(code, message);
  }
  static bool checkResultJson(std::string& response) {
    return VRIX::checkResultJson(response);
  }
  static char* get_timestamp() { return VRIX::get_timestamp(); }
  // Offset and length are int32_t here, so tests pass ReadFile values already in that type.
  static int32_t ReadFile(const std::string& path, std::string& data,
                          int32_t offset, int32_t length) {
    return VRIX::ReadFile(path, data, offset, length);
  }
  static bool checkFile(const std::string& path) { return VRIX::checkFile(path); }
  static bool getPartialRequiredParam(const VRIXParams& in, VRIXParams& out,
                                      std::string& message) {
    return VRIX::getPartialRequiredParam(in, out, message);
  }
  static bool getHttpData(VRIX& client, VRIXParams& param, const std::string& api,
                          std::string& response) {
    return client.getHttpData(param, api, response);
  }
};

}  // namespace vrixsdk
