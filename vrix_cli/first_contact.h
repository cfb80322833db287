// A wrong host, found on a run's first request. Until the server has
// answered anything, a refused connection or a host name that does not
// resolve is not retried (the client's RetryOptions::reached): the run
// ends at once with one line naming the API host and where it came from
// (a flag, a variable, a profile, or the build's placeholder), and what the
// command would add about its failed request is left out, as it would only
// say the same again. Once the server has answered, such failures are
// retried as any other, since a server that goes away mid-run may return.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

#include "settings.h"
#include "vrixsdk/status.h"

namespace vrixcli {

// "API host 127.0.0.1:1 (given by --api-host) cannot be reached: <cause>".
std::string UnreachableHostLine(const Settings& settings, const vrixsdk::Status& failed);

class FirstContact {
 public:
  // `err` is where the one line goes, `settings` name the host.
  FirstContact(const Settings& settings, std::ostream& err);

  // The flag the client's policy reads: set once the server answered.
  const std::shared_ptr<std::atomic<bool>>& reached() const { return reached_; }
  // Told of every exchange's HTTP status (0: none arrived).
  void Exchange(long http_status);
  // Told of every failed try; writes the line for the first that could not
  // reach the host before any answer.
  void FailedTry(const vrixsdk::Status& failed);
  // Whether the line was written: the run failed on its first contact.
  bool unreachable() const { return unreachable_.load(); }

  // A stream buffer over `to` that drops everything once the line was
  // written: the command's own messages about the same failure.
  class Gate : public std::streambuf {
   public:
    Gate(std::streambuf* to, const FirstContact& contact) : to_(to), contact_(contact) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override { return to_->pubsync(); }

   private:
    std::streambuf* to_;
    const FirstContact& contact_;
  };

 private:
  const Settings& settings_;
  std::ostream& err_;
  std::shared_ptr<std::atomic<bool>> reached_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> unreachable_{false};
  std::mutex mu_;
};

}  // namespace vrixcli
