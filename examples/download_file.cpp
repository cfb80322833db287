// download_file BUCKET PATH LOCAL_FILE: downloads one file through its download URL into
// LOCAL_FILE and prints its size.
//
// The account comes from VRIX_APP_ID, VRIX_SECRET_ID and VRIX_SECRET_KEY, the hosts and
// time-outs from the other VRIX_* variables.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vrixsdk/client.h>

namespace {

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

int Fail(const std::string& why) {
  std::cerr << "download_file: " << why << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: download_file BUCKET PATH LOCAL_FILE");
  vrixsdk::ClientOptions options;
  std::string error;
  if (!vrixsdk::ClientOptionsFromEnvironment(Env, &options, &error)) return Fail(error);
  // VRIX_APP_ID, VRIX_SECRET_ID, VRIX_SECRET_KEY, else the profile vrix reads
  vrixsdk::StatusOr<vrixsdk::Credentials> account = vrixsdk::DefaultCredentials();
  if (!account) return Fail(account.status().ToString());
  vrixsdk::Client client(*account, options);

  // The bytes go to a temporary file beside LOCAL_FILE, which replaces LOCAL_FILE only once
  // exactly the stored size arrived; a failed try starts again from the first byte.
  vrixsdk::StatusOr<std::uint64_t> size = client.DownloadToFile(argv[1], argv[2], argv[3]);
  if (!size) return Fail(size.status().ToString());
  std::cout << "downloaded " << *size << " bytes to " << argv[3] << '\n';
  return 0;
}
