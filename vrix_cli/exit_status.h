// Exit statuses of vrix. Scripts test them, so the numbers are a contract
// (64 and 78 follow sysexits.h: EX_USAGE and EX_CONFIG).
#pragma once

namespace vrixcli {

enum ExitStatus : int {
  kExitOk = 0,
  kExitFailure = 1,
  kExitPartial = 2,
  kExitUsage = 64,
  kExitConfig = 78,
};

}  // namespace vrixcli
