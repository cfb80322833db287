// A vrix_emulator shared by the tests of one binary, and a way to run the
// built tools against it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulator.h"
#include "emulator_account.h"
#include "process.h"
#include "temp_dir.h"

namespace vrixtest {

constexpr char kAccessId[] = "10001";
constexpr char kSecretKey[] = "tool-test-secret-key";
constexpr char kSecretId[] = "AKIDtooltest";
constexpr int kPageSize = 3;

// The emulator of this test binary, started on first use on a free loopback
// port with the account above and pages of kPageSize entries.
vrixemu::Emulator& SharedEmulator();

// A configuration file naming the account above and `bucket`.
std::string WriteToolConfig(const TempDir& dir, const std::string& bucket);

// Runs a tool with `args` against the shared emulator (VRIX_API_HOST and
// VRIX_DOWNLOAD_HOST name it unless `options` sets them).
ProcessResult RunTool(const std::string& binary, const std::vector<std::string>& args,
                      ProcessOptions options = ProcessOptions());

// Runs get_vrix_file_num on `bucket` of the shared emulator.
ProcessResult CountBucket(const std::string& bucket, ProcessOptions options = ProcessOptions());


// The listing requests the emulator saw for `bucket`, as "path|marker"
// ("-" for no marker), in arrival order.
std::vector<std::string> ListingRequests(const std::string& bucket);

// A fault that answers listings of `path` (after `marker`, nullopt for any)
// in `bucket` with status 200 and `body`, `count` times.
vrixemu::Fault ReplyWith(const std::string& bucket, const std::string& path,
                         std::optional<std::string> marker, const std::string& body,
                         int count = 1);

}  // namespace vrixtest
