/*
 * Provides helpers that run built tools against one emulator per test process, started on the
 * first call to SharedEmulator. RunTool sets the emulator's address in the tool's host variables
 * and prepends the binary to its arguments. CountBucket writes a config for a bucket into a fresh
 * temporary directory and runs the count tool on it. ListingRequests reads the emulator's recorded
 * listing calls back as "path|marker" strings, and ReplyWith builds a fault that answers chosen
 * listings with a 200 and a given body.
 */
#include "tool_env.h"

#include <map>
#include <memory>


namespace vrixtest {

namespace {
constexpr TestAccount kAccount{kAccessId, kSecretKey, kSecretId};
}  // namespace

vrixemu::Emulator& SharedEmulator() {
  static std::unique_ptr<vrixemu::Emulator> emulator = StartEmulatorFor(kAccount, kPageSize);
  return *emulator;
}

std::string WriteToolConfig(const TempDir& dir, const std::string& bucket) {
  return dir.WriteFile("tool.ini", ConfigText(kAccount, bucket));
}

ProcessResult RunTool(const std::string& binary, const std::vector<std::string>& args,
                      ProcessOptions options) {
  // A host the caller set on purpose stays.
  options.env.emplace("VRIX_API_HOST", SharedEmulator().HostPort());
  options.env.emplace("VRIX_DOWNLOAD_HOST", SharedEmulator().HostPort());
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, options);
}

ProcessResult CountBucket(const std::string& bucket, ProcessOptions options) {
  TempDir dir;
  // The temporary directory is a local that lasts until RunTool returns, so the config file is
  // still there while the tool runs.
  return RunTool(VRIX_FILE_NUM_BIN, {WriteToolConfig(dir, bucket)}, options);
}

std::vector<std::string> ListingRequests(const std::string& bucket) {
  std::vector<std::string> out;
  for (const auto& request : SharedEmulator().Requests()) {
    // rfind at position 0 is a prefix test, so only listing calls are kept.
    if (request.target.rfind("/api/vrix_list_file?", 0) != 0) continue;
    auto fields = QueryFields(request.target);
    if (fields["bucketId"] != bucket) continue;
    auto marker = fields.find("marker");
    // A request for "/a" with no marker gives "/a|-", and one after marker "f3" gives "/a|f3". A
    // marker that is present but empty gives "/a|", which is a different string.
    out.push_back(fields["path"] + "|" + (marker == fields.end() ? "-" : marker->second));
  }
  return out;
}

vrixemu::Fault ReplyWith(const std::string& bucket, const std::string& path,
                         std::optional<std::string> marker, const std::string& body,
                         int count) {
  vrixemu::Fault fault;
  fault.api = "/api/vrix_list_file";
  fault.bucket = bucket;
  fault.path = path;
  fault.marker = std::move(marker);
  fault.kind = vrixemu::FaultKind::kStatus;
  fault.status = 200;
  fault.body = body;
  fault.count = count;
  return fault;
}

}  // namespace vrixtest
