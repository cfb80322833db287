// A headless Chromium driven through its DevTools protocol over a pipe
// (--remote-debugging-pipe: commands on its fd 3, replies and events on its
// fd 4), for tests that open a page as people do. Started with a fresh
// profile and every background request turned off.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <json/json.h>

namespace clitest {

class HeadlessBrowser {
 public:
  // The browser program CMake found, or "" when there is none.
  static std::string Program();

  // Starts the browser with `profile_dir` (empty, the caller's); check ok().
  explicit HeadlessBrowser(const std::string& profile_dir);
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  bool ok() const { return pid_ > 0 && error_.empty(); }
  const std::string& error() const { return error_; }

  // Opens a page of `width` x `height` CSS pixels and attaches to it, with
  // its network, console and log events on.
  bool OpenPage(int width, int height);
  // Navigates the page and waits for its load event.
  bool Navigate(const std::string& url);
  // The value of `expression` (awaited when it is a promise).
  Json::Value Evaluate(const std::string& expression);
  // A left click at a point of the page, as a mouse makes it.
  bool Click(double x, double y);
  // A PNG of the page.
  std::string Screenshot();

  // Every event the page sent so far.
  const std::vector<Json::Value>& events() const { return events_; }

  // Sends `method` (to the page's session when `on_page`) and waits for
  // its reply; a reply carrying an error sets error().
  Json::Value Call(const std::string& method, const Json::Value& params, bool on_page = true);

 private:
  bool ReadMessage(std::string* message, std::chrono::steady_clock::time_point deadline);
  bool WaitEvent(const std::string& method, std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  int next_id_ = 1;
  std::string session_;
  std::string pending_;  // bytes read past the last message
  std::vector<Json::Value> events_;
  std::string error_;
};

}  // namespace clitest
