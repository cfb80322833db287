// Per-client settings of the transport and of download URLs, passed to a
// VRIX client at construction or later with SetOptions. A value, copied into
// the client: two clients in one process may talk to two services.
//
// The environment only supplies defaults: DefaultClientOptions() reads the
// VRIX_* variables once per process; programs that must refuse a bad value
// before any request call ClientOptionsFromEnvironment themselves at start-up.
#pragma once

#include <cstddef>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "retry_options.h"

namespace vrixsdk {

// One HTTP exchange as an observer of a client sees it (see
// ClientOptions::on_exchange). It holds nothing secret: no host, query
// string, header or body, so no signature and no key.
struct ExchangeRecord {
  std::string method;  // "GET" or "POST"
  std::string path;    // the URL's path alone, as sent (percent-encoded)
  long http_status = 0;  // 0 when no status line arrived
  int curl_code = 0;     // libcurl's result; 0 when the transfer completed
  std::chrono::milliseconds elapsed{0};  // from the start of the transfer to its end
};

struct ClientOptions {
  // API host of request URLs and of the Host header:
  // "[http://|https://]host[:port]", host a name, an IPv4 address or a
  // bracketed IPv6 address. Without a scheme, http. Empty: the build default.
  std::string api_host;
  // Host of download URLs, in the same form. Empty: the build default.
  std::string download_host;
  // A PEM bundle of CA certificates trusted beside the system store for
  // https. Empty: the system store only.
  std::string ca_file;
  // Seconds to set up a connection. The transport setting
  // httpHeader_["TimeOut"], when present, still wins over this.
  long connect_timeout_seconds = 600;
  // Seconds one whole transfer may take, connection included.
  long request_timeout_seconds = 600;
  // Seconds a transfer may receive nothing before it is aborted.
  long stall_timeout_seconds = 120;
  // Largest reply body kept; a larger one fails the request as soon as it
  // passes this size.
  std::size_t max_reply_bytes = std::size_t{32} << 20;

  // How the typed client (vrixsdk::Client) paces, judges and retries each of
  // its requests. The VRIX class sends every request once and ignores them.
  RetryOptions retry;
  BackoffOptions backoff;
  PacingOptions pacing;
  // The time pacing and pauses between tries go by, and the waits for it;
  // null: the steady clock, and the waiting thread sleeps.
  std::shared_ptr<RequestClock> clock;
  // When the flag becomes true, transfers in flight are aborted within about
  // a second, pauses end, and calls fail with StatusKind::kCancelled (for a
  // program's Ctrl-C). Null: never.
  std::shared_ptr<const std::atomic<bool>> cancel;
  // Told of every exchange that was sent (not of one refused locally),
  // after it ended, on the thread that made it; API calls and downloads
  // alike. For a program's log of its requests: it must be quick and must
  // not throw. Null: nobody. Failed tries and their pauses are told through
  // retry.on_failed_try.
  std::function<void(const ExchangeRecord&)> on_exchange;
};

// Looks up one environment variable; null when unset. Lets callers and tests
// hand in an environment of their own instead of the process's.
using EnvLookup = std::function<const char*(const char*)>;

// The options the VRIX_* variables give (VRIX_API_HOST, VRIX_DOWNLOAD_HOST,
// VRIX_CA_FILE, VRIX_REQUEST_TIMEOUT, VRIX_STALL_TIMEOUT,
// VRIX_MAX_REPLY_BYTES), over the build defaults. False, with one line in
// *error naming the variable and its value, when a value is unusable (the
// other variables still take effect). Unset or empty variables leave the
// defaults: hosts empty (the build defaults), time-outs of 600 s for the whole
// request and 120 s without data, replies up to 32 MiB. Time-outs are whole
// seconds from 1 to a year, the reply cap whole bytes from 1 to 4 GiB.
bool ClientOptionsFromEnvironment(const EnvLookup& env, ClientOptions* options,
                                  std::string* error);

// True when a client can use `options`: hosts in the form above, a readable
// CA file when one is named, time-outs from 1 second to a year (the
// connection time-out from 0, libcurl's own default), a reply cap from 1 byte
// to 4 GiB. Otherwise false with the reason in *error. A client whose options
// are unusable fails every request locally and sends nothing.
bool ValidateClientOptions(const ClientOptions& options, std::string* error);

// The hosts of a client whose options name none: the build's own, set when
// the SDK was configured (a placeholder unless the build named real ones).
const std::string& BuildDefaultApiHost();
const std::string& BuildDefaultDownloadHost();

// The options of a client built without any: the environment of this
// process, read once. An unusable value there makes every request of such a
// client fail locally (VRIX::LastTransfer() says why) rather than go anywhere.
const ClientOptions& DefaultClientOptions();

}  // namespace vrixsdk
