#include "transfer_summary.h"

#include <cstdio>

#include "format.h"

namespace vrixcli {

std::string SummaryText(std::uint64_t files, std::uint64_t bytes, double seconds,
                        std::uint64_t failed) {
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
  // A run too short to measure shows no rate rather than an absurd one.
  std::string rate = seconds >= 0.001
                         ? HumanBytes(static_cast<ByteCount>(static_cast<double>(bytes) / seconds)) + "/s"
                         : "-";
  return Counted(files, "file", "files") + ", " + HumanBytes(bytes) + " in " + elapsed + " (" +
         rate + "), " + GroupThousands(failed) + " failed";
}

void TransferSummary::Print(Context& ctx) const {
  if (ctx.settings.quiet) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  ctx.io.err << "vrix: " << SummaryText(files(), bytes_.load(), seconds, failed()) << "\n";
  ctx.io.err.flush();
}

}  // namespace vrixcli
