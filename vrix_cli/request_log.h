// What vrix tells on standard error of its requests while they run: at
// -v every failed try with its cause and the pause before the next, at -vv
// every exchange too (method, path, status, time), and at the default level
// one line when a call has failed twice and is still being tried, so that a
// service that cannot be reached does not leave the user in silence. -q
// silences that line. Nothing here ever holds a query string, a signature or
// a key: the client's observers are given none.
#pragma once

#include <chrono>
#include <mutex>
#include <ostream>

#include "vrixsdk/client_options.h"

namespace vrixcli {

class RequestLog {
 public:
  // `max_tries`: the first try and the retries.
  RequestLog(std::ostream& err, int verbosity, bool quiet, int max_tries);

  // The lines themselves; safe from any thread.
  void FailedTry(int try_number, const vrixsdk::Status& failed, std::chrono::milliseconds pause);
  void Exchange(const vrixsdk::ExchangeRecord& record);

 private:
  void Line(const std::string& text);

  std::mutex mu_;
  std::ostream& err_;
  int verbosity_;
  bool quiet_;
  int max_tries_;
};

}  // namespace vrixcli
