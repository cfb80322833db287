// download_url BUCKET PATH: prints the download URL of one file, signed when the bucket's "acl"
// is 0 (one bucket query tells).
//
// The account comes from VRIX_APP_ID, VRIX_SECRET_ID and VRIX_SECRET_KEY, the hosts and
// time-outs from the other VRIX_* variables.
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
  std::cerr << "download_url: " << why << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: download_url BUCKET PATH");
  vrixsdk::ClientOptions options;
  std::string error;
  if (!vrixsdk::ClientOptionsFromEnvironment(Env, &options, &error)) return Fail(error);
  // VRIX_APP_ID, VRIX_SECRET_ID, VRIX_SECRET_KEY, else the profile vrix reads
  vrixsdk::StatusOr<vrixsdk::Credentials> account = vrixsdk::DefaultCredentials();
  if (!account) return Fail(account.status().ToString());
  vrixsdk::Client client(*account, options);

  vrixsdk::StatusOr<std::string> url = client.DownloadUrl(argv[1], argv[2]);
  if (!url) return Fail(url.status().ToString());
  std::cout << *url << '\n';
  return 0;
}
