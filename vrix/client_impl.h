// The typed client's state and its one road for every request: a pool of
// transports, the request policy, and the exchange that sends, reads and
// judges one try. Internal to the SDK.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_replies.h"
#include "vrix/request_policy.h"
#include "vrixsdk/VRIX.h"
#include "vrixsdk/client.h"

namespace vrixsdk {

// What a try that failed after a lost reply may really have done: called with
// the final failure, it returns ok when the first try did the work.
using Outcome = std::function<Status(const Status& final_failure)>;

struct Client::Impl {
  Impl(Credentials credentials, ClientOptions options);

  // A transport of the pool for one request at a time; back to the pool
  // when the lease ends. A fresh lease is a new transport, with no
  // connection kept from an earlier request, dropped when the lease ends.
  class Lease {
   public:
    explicit Lease(Impl* impl, bool fresh = false);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    VRIX& operator*() { return *vrix_; }
    VRIX* operator->() { return vrix_.get(); }

   private:
    Impl* impl_;
    bool fresh_;
    std::unique_ptr<VRIX> vrix_;
  };
  std::unique_ptr<VRIX> NewTransport() const;

  // One exchange: `send` runs the request on a leased transport (a fresh
  // one with `fresh`), the reply is judged once, and `read` (may be null)
  // reads a successful one into the caller's values; a reply it cannot read
  // fails the try as a bad reply.
  using Send = std::function<bool(VRIX& vrix, std::string& response, ReplyReader& reader)>;
  using Read = std::function<Status(const Json::Value& reply)>;
  Status Try(const Send& send, const Read& read, bool fresh = false);

  // Every request of the client: the settings' check, then tries through the
  // policy. When a try failed in a way that may have reached the service (a
  // lost reply) and a later one is refused by the service, `outcome` decides.
  // A request with an outcome changes something, and each of its tries goes
  // out on a connection of its own: libcurl sends a request once more by
  // itself when a kept-alive connection closes before the reply, and the
  // refusal of that second sending would reach the client as the first reply,
  // with nothing to say that the first sending did the work.
  Status Call(const Send& send, const Read& read, const Outcome& outcome = nullptr);

  // A GET to `api` with `fields` (the client's common fields are added).
  Status Get(const std::string& api, const VRIXParams& fields, const Read& read = nullptr,
             const Outcome& outcome = nullptr);

  Credentials credentials;
  ClientOptions options;
  Status settings_status;
  std::shared_ptr<RequestPolicy> policy;
  std::mutex pool_mu;
  std::vector<std::unique_ptr<VRIX>> pool;
};

namespace detail {
// For the SDK's own programs and tests: the policy every request of a
// client goes through. Not part of the public surface, so a user cannot
// change the pacing or retries of a client that other threads use.
struct ClientInternals {
  static RequestPolicy& Policy(Client& client) { return *client.impl_->policy; }
};
}  // namespace detail

// A failure that may have reached the service and done its work there: the
// request went out but its reply was lost or garbled.
bool MayHaveReachedService(const Status& failed);

}  // namespace vrixsdk
