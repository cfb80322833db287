// list_directory BUCKET [PATH]: one line per entry of a directory ("/" by default), in listing
// order, directories with a closing "/".
//
// The account comes from VRIX_APP_ID, VRIX_SECRET_ID and VRIX_SECRET_KEY, the hosts and
// time-outs from the other VRIX_* variables.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vrixsdk/client.h>
#include <vrixsdk/printable.h>

namespace {

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

int Fail(const std::string& why) {
  std::cerr << "list_directory: " << why << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return Fail("usage: list_directory BUCKET [PATH]");
  vrixsdk::ClientOptions options;
  std::string error;
  if (!vrixsdk::ClientOptionsFromEnvironment(Env, &options, &error)) return Fail(error);
  // Someone waits for this listing: a failed page is tried twice more with pauses of at most
  // 2 seconds, not the default 10 times with pauses of up to 20 seconds.
  options.retry.max_retries = 2;
  options.backoff.cap = std::chrono::seconds(2);
  // VRIX_APP_ID, VRIX_SECRET_ID, VRIX_SECRET_KEY, else the profile vrix reads
  vrixsdk::StatusOr<vrixsdk::Credentials> account = vrixsdk::DefaultCredentials();
  if (!account) return Fail(account.status().ToString());
  vrixsdk::Client client(*account, options);

  // The range asks for the next page when the loop has used up the last one; a failure is its
  // last element.
  for (const auto& entry : client.ListEntries(argv[1], argc == 3 ? argv[2] : "/")) {
    if (!entry) return Fail(entry.status().ToString());
    // Names come from the service: Printable shows control bytes as \xHH, so that no name can
    // forge or cut a line.
    std::cout << vrixsdk::Printable(entry->name) << (entry->is_file() ? "" : "/") << '\n';
  }
  return 0;
}
