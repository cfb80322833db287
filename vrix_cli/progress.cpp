#include "progress.h"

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

}  // namespace

std::string RenderWalkLine(std::uint64_t files, std::uint64_t dirs, std::uint64_t bytes,
                           double pages_per_second, double elapsed_seconds) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", pages_per_second);
  return GroupThousands(files) + " files  " + GroupThousands(dirs) + " dirs  " +
         HumanBytes(bytes) + "  " + rate + " pages/s  " + Seconds(elapsed_seconds);
}

std::string RenderTransferLine(std::uint64_t bytes, std::uint64_t total,
                               double elapsed_seconds) {
  double rate = elapsed_seconds > 0 ? static_cast<double>(bytes) / elapsed_seconds : 0;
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
  WriteAll(fd_, "\r\x1b[K");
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
  WriteAll(fd_, "\r" + line + "\x1b[K");
}

}  // namespace vrixcli
