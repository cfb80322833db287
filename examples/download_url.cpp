// Prints the download URL of one file of a bucket.
//
//   download_url BUCKET PATH
//
// The account comes from VRIX_APP_ID, VRIX_SECRET_KEY and VRIX_SECRET_ID
// (may be unset); the hosts and time-outs from the VRIX_* client settings.
#include <vrixsdk/VRIX.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

const char* GetEnv(const char* name) { return std::getenv(name); }

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: download_url BUCKET PATH\n";
    return 2;
  }
  vrixsdk::ClientOptions options;
  std::string error;
  if (!vrixsdk::ClientOptionsFromEnvironment(GetEnv, &options, &error)) {
    std::cerr << "download_url: " << error << '\n';
    return 2;
  }
  vrixsdk::VRIX client(EnvOr("VRIX_APP_ID", ""), EnvOr("VRIX_SECRET_KEY", ""),
                       EnvOr("VRIX_SECRET_ID", ""), options);

  // One bucket query (to learn whether downloads must be signed), then the
  // URL; on success the reply text is the URL itself.
  vrixsdk::VRIXParams param{{"bucketId", argv[1]}, {"path", argv[2]}};
  std::string response;
  if (!client.GETDownLoadUrl(response, param)) {
    std::cerr << "download_url: " << response;
    const vrixsdk::TransferStatus& transfer = client.LastTransfer();
    if (!transfer.error.empty()) std::cerr << "download_url: " << transfer.error << '\n';
    return 1;
  }
  std::cout << response << '\n';
  return 0;
}
