#include "progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "format.h"

namespace vrixcli {
namespace {

std::string Seconds(double s) {
  // An estimate past a hundred years (a huge total at a low rate) is shown
  // as that; a larger double would not fit a long.
  constexpr double kMost = 100.0 * 365 * 24 * 3600;
  long total = static_cast<long>(s >= 0 && s < kMost ? s : (s >= kMost ? kMost : 0));
  char buf[32];
  if (total >= 3600) {
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%ld:%02ld", total / 60, total % 60);
  }
  return buf;
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a meter never fails the run
    done += static_cast<std::size_t>(n);
  }
}

// The one meter line of the process: where it is drawn, and whether it is
// on the screen now.
std::mutex screen_mu;
int meter_fd = -1;
bool meter_shown = false;

bool SameTerminal(int a, int b) {
  struct stat sa {}, sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
         S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

constexpr char kEraseLine[] = "\r\x1b[K";

}  // namespace

ScreenGuard::ScreenGuard(int out_fd) {
  screen_mu.lock();
  if (meter_shown && SameTerminal(out_fd, meter_fd)) {
    WriteAll(meter_fd, kEraseLine);
    meter_shown = false;
  }
}

ScreenGuard::~ScreenGuard() { screen_mu.unlock(); }

std::string RenderWalkLine(std::uint64_t files, std::uint64_t dirs, std::uint64_t bytes,
                           double pages_per_second, double elapsed_seconds) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", pages_per_second);
  return Counted(files, "file", "files") + "  " + Counted(dirs, "dir", "dirs") + "  " +
         HumanBytes(bytes) + "  " + rate + " pages/s  " + Seconds(elapsed_seconds);
}

std::string RenderTransferLine(std::uint64_t bytes, std::uint64_t total,
                               double elapsed_seconds) {
  double rate = elapsed_seconds > 0 ? static_cast<double>(bytes) / elapsed_seconds : 0;
  if (total == 0 && bytes > 0) {
    // A stream, whose size is known only at its end.
    return HumanBytes(bytes) + "  " + HumanBytes(static_cast<std::uint64_t>(rate)) + "/s  " +
           Seconds(elapsed_seconds);
  }
  std::string line = HumanBytes(bytes) + " / " + HumanBytes(total);
  if (total > 0) {
    char pct[16];
    std::snprintf(pct, sizeof pct, " (%d%%)", static_cast<int>(100.0 * bytes / total));
    line += pct;
  }
  line += "  " + HumanBytes(static_cast<std::uint64_t>(rate)) + "/s  ETA ";
  if (rate > 0 && bytes <= total) {
    line += Seconds(static_cast<double>(total - bytes) / rate);
  } else {
    line += "--:--";
  }
  return line + "  " + Seconds(elapsed_seconds);
}

ProgressMeter::ProgressMeter(bool enabled, int fd, ProgressKind kind, std::uint64_t total)
    : enabled_(enabled), fd_(fd), kind_(kind), total_(total),
      start_(std::chrono::steady_clock::now()) {
  if (enabled_) thread_ = std::thread([this] { Run(); });
}

ProgressMeter::~ProgressMeter() { Stop(); }

void ProgressMeter::Stop() {
  if (!enabled_) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_) return;
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
  std::lock_guard<std::mutex> screen(screen_mu);
  WriteAll(fd_, kEraseLine);
  meter_shown = false;
  meter_fd = -1;
}

void ProgressMeter::Run() {
  // The first line is drawn at once, so even a short run shows its meter.
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    lock.unlock();
    Draw();
    lock.lock();
    if (cv_.wait_for(lock, kRefresh, [this] { return stop_; })) return;
  }
}

void ProgressMeter::Draw() {
  double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string line;
  if (kind_ == ProgressKind::kWalk) {
    double pages = static_cast<double>(counters_.pages.load());
    line = RenderWalkLine(counters_.files.load(), counters_.dirs.load(),
                          counters_.bytes.load(), elapsed > 0 ? pages / elapsed : 0, elapsed);
  } else {
    line = RenderTransferLine(counters_.bytes.load(), total_.load(), elapsed);
  }
  std::lock_guard<std::mutex> screen(screen_mu);
  WriteAll(fd_, "\r" + line + "\x1b[K");
  meter_fd = fd_;
  meter_shown = true;
}

}  // namespace vrixcli
