// Ctrl-C and SIGTERM for a whole run of vrix. The first one sets the run's
// cancellation flag: the client aborts requests in flight (within about a
// second, also when one stalls) and its pauses, a checkpointed walk saves
// where it stands, and the run ends with 128 + the signal. A second one
// ends the process at once, as the signal's default would.
#pragma once

#include <signal.h>

#include <atomic>
#include <memory>

namespace vrixcli {

class StopSignals {
 public:
  // Installs the handlers, and clears what an earlier run caught.
  StopSignals();
  // Restores the handlers that were there.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The flag the run's client watches.
  std::shared_ptr<const std::atomic<bool>> cancel_flag() const;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// The signal that asked the run to stop; 0 when none did.
int CaughtStopSignal();

}  // namespace vrixcli
