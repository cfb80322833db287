// The service as the commands see it: the run's one typed client, made from
// its settings, through whose request policy every request of every command
// goes (one retry loop, one token bucket), and failures told in one line.
#pragma once

#include <atomic>
#include <memory>
#include <ostream>
#include <string>

#include "settings.h"
#include "vrixsdk/client.h"

namespace vrixcli {

class FirstContact;

// The client of a run. `cancel`, when given, aborts requests in flight and
// pauses once it is set (Ctrl-C). `log`, when given, is told of failed tries
// and, at -vv, of every request, as settings.verbosity and quiet ask (see
// request_log.h). `first`, when given, is told of exchanges and failed
// tries, and a host it finds unreachable before any answer is not retried
// (first_contact.h).
std::unique_ptr<vrixsdk::Client> MakeClient(const Settings& settings, const Account& account,
                                            std::shared_ptr<const std::atomic<bool>> cancel = nullptr,
                                            std::ostream* log = nullptr,
                                            std::shared_ptr<FirstContact> first = nullptr);

// The cause of a failure in one printable line; never holds a URL or a
// secret.
std::string Describe(const vrixsdk::Status& status);
// The same for a look-up of a path the user named: "not found (...)" when
// the service does not know it.
std::string DescribeLookup(const vrixsdk::Status& status);

}  // namespace vrixcli
