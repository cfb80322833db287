/*
 * Runs a headless Chromium as a child process and talks to it over two pipes, sending
 * NUL-terminated JSON commands. The constructor forks the browser. Call sends a command with a
 * fresh id and reads messages until the reply with that id arrives; messages without an id are
 * events and are kept in events_. WaitEvent looks through those kept events before reading more.
 * OpenPage must run first, because it sets session_, and later page commands go to that session.
 * Once error_ is set it stays set, so ok() stays false and every later Call returns a null value.
 */
#include "headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace clitest {
namespace {

// An empty indentation gives one-line JSON, so each command goes out as one NUL-terminated frame.
std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

// Returns false on malformed text; callers skip such messages instead of failing.
bool Parse(const std::string& text, Json::Value* v) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string errors;
  return r->parse(text.data(), text.data() + text.size(), v, &errors);
}

// Bounds each Call's wait for its reply and Navigate's wait for the load event.
constexpr auto kCallTimeout = std::chrono::seconds(60);

}  // namespace

// Empty when no browser was found; the constructor then starts nothing and sets error_.
std::string HeadlessBrowser::Program() { return VRIX_TEST_BROWSER; }

HeadlessBrowser::HeadlessBrowser(const std::string& profile_dir) {
  if (Program().empty()) {
    error_ = "no headless browser: scripts/setup.sh installs chromium-headless-shell";
    return;
  }
  // O_CLOEXEC keeps these ends out of other children. dup2 clears the flag on the copies at fds 3
  // and 4, so only those copies survive execv.
  int commands[2], replies[2];
  if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  std::vector<std::string> args{Program(),
                                "--headless",
                                "--no-sandbox",
                                "--disable-gpu",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--disable-extensions",
                                "--disable-default-apps",
                                "--mute-audio",
                                "--remote-debugging-pipe",
                                "--user-data-dir=" + profile_dir,
                                "about:blank"};
  // The argv pointers point into the strings in args, which stay alive until execv in the child.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // The browser reads commands on fd 3 and writes on fd 4; its own
    // chatter on standard error goes nowhere.
    ::dup2(commands[0], 3);
    ::dup2(replies[1], 4);
    // The browser's standard streams go to /dev/null, so its output never mixes into the test's
    // output.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(commands[0]);
  ::close(replies[1]);
  to_browser_ = commands[1];
  from_browser_ = replies[0];
  // If fork fails, pid_ stays negative and ok() reports false.
  if (pid_ < 0) error_ = "fork failed";
}

// Sends Browser.close and closes the command pipe. It then drains replies until end of file or a
// 10-second deadline. Finally it reaps the child, killing it first if it has not exited.
HeadlessBrowser::~HeadlessBrowser() {
  if (pid_ > 0) {
    if (to_browser_ >= 0) {
      Json::Value close;
      close["id"] = next_id_++;
      close["method"] = "Browser.close";
      const std::string text = Compact(close) + std::string(1, '\0');
      (void)!::write(to_browser_, text.data(), text.size());
      ::close(to_browser_);
    }
    // Closed, or killed once it had its chance.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string ignored;
    // Read messages are thrown away; the loop only waits for the browser to close its end.
    while (ReadMessage(&ignored, deadline)) {
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (from_browser_ >= 0) ::close(from_browser_);
}

// Returns the next NUL-terminated frame and keeps any bytes after it in pending_. For example,
// pending_ "{a}\0{b" yields "{a}" and leaves "{b". It reads in 64 KiB chunks and returns false at
// the deadline, on a poll or read error, or at end of file.
bool HeadlessBrowser::ReadMessage(std::string* message,
                                  std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const std::size_t end = pending_.find('\0');
    if (end != std::string::npos) {
      *message = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    // The time left is recomputed on each pass, so retries after EINTR never stretch the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{from_browser_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[1 << 16];
    const ssize_t n = ::read(from_browser_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

Json::Value HeadlessBrowser::Call(const std::string& method, const Json::Value& params,
                                  bool on_page) {
  if (!ok()) return Json::Value();
  const int id = next_id_++;
  Json::Value command;
  command["id"] = id;
  command["method"] = method;
  // A null params value is sent as an empty object.
  command["params"] = params.isNull() ? Json::Value(Json::objectValue) : params;
  if (on_page && !session_.empty()) command["sessionId"] = session_;
  const std::string text = Compact(command) + std::string(1, '\0');
  std::size_t sent = 0;
  // Loops because write may send only part of the text.
  while (sent < text.size()) {
    const ssize_t n = ::write(to_browser_, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = "the browser closed its pipe";
      return Json::Value();
    }
    sent += static_cast<std::size_t>(n);
  }
  const auto deadline = std::chrono::steady_clock::now() + kCallTimeout;
  std::string message;
  while (ReadMessage(&message, deadline)) {
    Json::Value v;
    if (!Parse(message, &v)) continue;
    // A reply carrying another id, such as a late answer to an earlier timed-out call, is skipped.
    // A message with no id is an event and is kept.
    if (v.isMember("id")) {
      if (v["id"].asInt() != id) continue;
      if (v.isMember("error")) {
        error_ = method + ": " + Compact(v["error"]);
        return Json::Value();
      }
      return v["result"];
    }
    events_.push_back(v);
  }
  // Reached when the deadline passes or the pipe closes.
  error_ = method + ": no reply";
  return Json::Value();
}

bool HeadlessBrowser::WaitEvent(const std::string& method,
                                std::chrono::steady_clock::time_point deadline) {
  // An event may have arrived while an earlier Call waited for its reply, so the kept events are
  // searched first.
  for (const Json::Value& e : events_) {
    if (e["method"].asString() == method) return true;
  }
  std::string message;
  while (ReadMessage(&message, deadline)) {
    Json::Value v;
    if (!Parse(message, &v) || v.isMember("id")) continue;
    events_.push_back(v);
    if (v["method"].asString() == method) return true;
  }
  return false;
}

bool HeadlessBrowser::OpenPage(int width, int height) {
  Json::Value create;
  create["url"] = "about:blank";
  // If createTarget fails, the target id is empty, attaching yields no session, and the method
  // returns false.
  const std::string target = Call("Target.createTarget", create, false)["targetId"].asString();
  Json::Value attach;
  attach["targetId"] = target;
  // With flatten set, page commands go over this same pipe and carry the sessionId.
  attach["flatten"] = true;
  session_ = Call("Target.attachToTarget", attach, false)["sessionId"].asString();
  if (session_.empty()) return false;
  // Enabling these domains makes the browser send their events, which Call stores in events_.
  for (const char* domain : {"Page.enable", "Runtime.enable", "Network.enable", "Log.enable"}) {
    Call(domain, Json::Value());
  }
  Json::Value metrics;
  metrics["width"] = width;
  metrics["height"] = height;
  metrics["deviceScaleFactor"] = 1;
  metrics["mobile"] = false;
  Call("Emulation.setDeviceMetricsOverride", metrics);
  return ok();
}

bool HeadlessBrowser::Navigate(const std::string& url) {
  // Events of an earlier page do not count for this one.
  events_.clear();
  Json::Value params;
  params["url"] = url;
  Call("Page.navigate", params);
  // The load event can come before the navigate reply; WaitEvent still finds it among the kept
  // events.
  return ok() && WaitEvent("Page.loadEventFired", std::chrono::steady_clock::now() + kCallTimeout);
}

Json::Value HeadlessBrowser::Evaluate(const std::string& expression) {
  Json::Value params;
  params["expression"] = expression;
  params["returnByValue"] = true;
  params["awaitPromise"] = true;
  Json::Value result = Call("Runtime.evaluate", params);
  // An exception thrown by the page still comes back as a successful reply, so it has to be
  // checked for here.
  if (result.isMember("exceptionDetails")) {
    error_ = "evaluate: " + Compact(result["exceptionDetails"]);
    return Json::Value();
  }
  return result["result"]["value"];
}

bool HeadlessBrowser::Click(double x, double y) {
  // A press followed by a release at the same point makes one click.
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    Json::Value e;
    e["type"] = type;
    e["x"] = x;
    e["y"] = y;
    e["button"] = "left";
    e["clickCount"] = 1;
    Call("Input.dispatchMouseEvent", e);
  }
  return ok();
}

std::string HeadlessBrowser::Screenshot() {
  Json::Value params;
  params["format"] = "png";
  // Returns an empty string when the call fails.
  return Call("Page.captureScreenshot", params)["data"].asString();  // base64
}

}  // namespace clitest
