#include "stop_signals.h"

namespace vrixcli {

namespace {

// The only state the handler touches.
std::atomic<int> g_signal{0};
std::atomic<bool> g_cancel{false};
static_assert(std::atomic<int>::is_always_lock_free, "written by a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "written by a signal handler");

extern "C" void OnStopSignal(int signo) {
  if (g_cancel.exchange(true)) {
    // Asked twice: the default, now.
    ::signal(signo, SIG_DFL);
    ::raise(signo);
    return;
  }
  g_signal.store(signo);
}

}  // namespace

StopSignals::StopSignals() {
  g_signal.store(0);
  g_cancel.store(false);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &old_int_);
  sigaction(SIGTERM, &action, &old_term_);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
}

std::shared_ptr<const std::atomic<bool>> StopSignals::cancel_flag() const {
  // The flag lives as long as the process; the pointer owns nothing.
  return std::shared_ptr<const std::atomic<bool>>(std::shared_ptr<void>(), &g_cancel);
}

int CaughtStopSignal() { return g_signal.load(); }

}  // namespace vrixcli
