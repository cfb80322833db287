#include "request_log.h"

#include <cstdio>
#include <string>

namespace vrixcli {
namespace {

// "0.25 s", "12 ms".
std::string Duration(std::chrono::milliseconds d) {
  if (d.count() < 1000) return std::to_string(d.count()) + " ms";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(d.count()) / 1000.0);
  return text;
}

// The failed try whose retry is told at the default level.
constexpr int kQuietRetryNotice = 2;

}  // namespace

RequestLog::RequestLog(std::ostream& err, int verbosity, bool quiet, int max_tries)
    : err_(err), verbosity_(verbosity), quiet_(quiet), max_tries_(max_tries) {}

void RequestLog::FailedTry(int try_number, const vrixsdk::Status& failed,
                           std::chrono::milliseconds pause) {
  const std::string of = std::to_string(try_number) + " of " + std::to_string(max_tries_);
  if (verbosity_ >= 1) {
    std::string text = "try " + of + " failed: " + failed.ToString();
    if (pause.count() >= 0) {
      text += "; next try in " + Duration(pause);
    } else {
      text += try_number < max_tries_ ? "; not tried again" : "; no tries left";
    }
    Line(text);
    return;
  }
  if (!quiet_ && try_number == kQuietRetryNotice && pause.count() >= 0) {
    Line("retrying: " + failed.ToString() + " (try " + std::to_string(try_number + 1) + " of " +
         std::to_string(max_tries_) + ")");
  }
}

void RequestLog::Exchange(const vrixsdk::ExchangeRecord& record) {
  std::string text = record.method + " " + record.path + " ";
  text += record.http_status != 0 ? std::to_string(record.http_status)
                                   : "no reply (transport error " + std::to_string(record.curl_code) + ")";
  Line(text + " " + Duration(record.elapsed));
}

void RequestLog::Line(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  err_ << "vrix: " << text << "\n";
  err_.flush();
}

}  // namespace vrixcli
