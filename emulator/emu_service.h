// The management API: request checks (account, secret id, signature) and the
// operations on the store. Every answer is status 200 with a JSON envelope.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "emu_accounts.h"
#include "emu_codec.h"
#include "emu_result.h"
#include "emu_store.h"

namespace vrixemu::detail {

struct ApiRequest {
  std::string method;
  std::string api;                             // e.g. "/api/vrix_list_file"
  std::map<std::string, std::string> named;    // decoded fields, by name
  std::string last_field;                      // name of the last field sent
  std::string duplicate;                       // a name sent twice, if any
  Bytes body;
};

ApiRequest MakeApiRequest(std::string method, std::string api, std::string_view query,
                          Bytes body);

// Fields of the request named `name`; null when absent.
const std::string* FieldOf(const ApiRequest& request, const std::string& name);

class Service {
 public:
  Service(Store& store, const Accounts& accounts) : store_(store), accounts_(accounts) {}

  // Checks and performs a request; returns the JSON reply body and leaves
  // the outcome (code and message) in *outcome.
  std::string Handle(const ApiRequest& request, int page_size, Result* outcome);

  static bool KnownApi(const std::string& api);

 private:
  Result Authenticate(const ApiRequest& request) const;
  std::string Perform(const ApiRequest& request, int page_size, Result* outcome);

  Store& store_;
  const Accounts& accounts_;
};

}  // namespace vrixemu::detail
