// Uploads a local file in parts, then completes the upload.
//
//   upload_in_parts BUCKET LOCAL_FILE REMOTE_PATH [PART_BYTES]
//
// The account comes from VRIX_APP_ID, VRIX_SECRET_KEY and VRIX_SECRET_ID
// (may be unset); the hosts and time-outs from the VRIX_* client settings.
#include <vrixsdk/VRIX.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>

namespace {

const char* GetEnv(const char* name) { return std::getenv(name); }

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

void ReportFailure(const vrixsdk::VRIX& client, const std::string& what,
                   const std::string& response) {
  std::cerr << "upload_in_parts: " << what << ": " << response;
  if (response.empty() || response.back() != '\n') std::cerr << '\n';
  const vrixsdk::TransferStatus& transfer = client.LastTransfer();
  if (!transfer.error.empty()) {
    std::cerr << "upload_in_parts: transport: " << transfer.error << '\n';
  } else if (transfer.http_status != 0 && transfer.http_status != 200) {
    std::cerr << "upload_in_parts: HTTP status " << transfer.http_status << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: upload_in_parts BUCKET LOCAL_FILE REMOTE_PATH [PART_BYTES]\n";
    return 2;
  }
  const std::string bucket = argv[1];
  const std::string local_file = argv[2];
  const std::string remote_path = argv[3];
  const unsigned long part_bytes = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 1ul << 20;
  if (part_bytes == 0 || part_bytes > std::numeric_limits<std::int32_t>::max()) {
    std::cerr << "upload_in_parts: PART_BYTES must be 1 to 2147483647\n";
    return 2;
  }

  std::ifstream file(local_file, std::ios::binary | std::ios::ate);
  if (!file) {
    std::cerr << "upload_in_parts: cannot read " << local_file << '\n';
    return 1;
  }
  const std::int64_t size = file.tellg();
  // UPLOADMULTIPART reads parts at 32-bit offsets.
  if (size > std::numeric_limits<std::int32_t>::max()) {
    std::cerr << "upload_in_parts: " << local_file << " is larger than 2 GiB\n";
    return 1;
  }

  vrixsdk::ClientOptions options;
  std::string error;
  if (!vrixsdk::ClientOptionsFromEnvironment(GetEnv, &options, &error)) {
    std::cerr << "upload_in_parts: " << error << '\n';
    return 2;
  }
  vrixsdk::VRIX client(EnvOr("VRIX_APP_ID", ""), EnvOr("VRIX_SECRET_KEY", ""),
                       EnvOr("VRIX_SECRET_ID", ""), options);

  // One request per part, each with its byte offset; an empty file still
  // sends one (empty) part. Every request gets a fresh parameter map: the
  // client adds "time" and the other common fields to the map it is given,
  // and would reuse them on a second call.
  std::string response;
  int parts = 0;
  std::int64_t offset = 0;
  do {
    vrixsdk::VRIXParams param{{"bucketId", bucket},
                              {"path", remote_path},
                              {"vrixFile", remote_path},
                              {"offset", std::to_string(offset)}};
    if (!client.UPLOADMULTIPART(response, param, local_file,
                                static_cast<std::uint32_t>(part_bytes))) {
      ReportFailure(client, "part at offset " + std::to_string(offset), response);
      return 1;
    }
    ++parts;
    offset += static_cast<std::int64_t>(part_bytes);
  } while (offset < size);

  vrixsdk::VRIXParams complete{{"bucketId", bucket}, {"path", remote_path}};
  if (!client.COMPLETEUPLOADMULTIPART(response, complete)) {
    ReportFailure(client, "complete", response);
    return 1;
  }
  std::cout << "uploaded " << size << " bytes in " << parts << " parts to "
            << bucket << ":" << remote_path << '\n';
  return 0;
}
