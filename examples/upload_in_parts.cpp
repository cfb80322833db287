// upload_in_parts BUCKET LOCAL_FILE REMOTE_PATH [PART_BYTES [JOBS]]: uploads a local file, in
// parts of PART_BYTES (8 MiB by default) with JOBS parts in flight (4 by default) when it is
// larger than one part, and prints the size the service stored.
//
// The account comes from VRIX_APP_ID, VRIX_SECRET_ID and VRIX_SECRET_KEY, the hosts and
// time-outs from the other VRIX_* variables.
#include <cerrno>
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
  std::cerr << "upload_in_parts: " << why << '\n';
  return 1;
}

// A whole number from 1 to `max`, digits only.
bool ParseCount(const char* text, unsigned long long max, unsigned long long* out) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  *out = std::strtoull(text, &end, 10);
  return *end == '\0' && errno == 0 && *out >= 1 && *out <= max;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    return Fail("usage: upload_in_parts BUCKET LOCAL_FILE REMOTE_PATH [PART_BYTES [JOBS]]");
  }
  vrixsdk::UploadOptions upload;  // the defaults: parts of 8 MiB, 4 in flight
  unsigned long long number = 0;
  if (argc >= 5) {
    if (!ParseCount(argv[4], std::uint64_t{1} << 31, &number)) {
      return Fail("PART_BYTES must be a whole number from 1 to 2147483648, not " +
                  std::string(argv[4]));
    }
    upload.part_size = number;
  }
  if (argc == 6) {
    if (!ParseCount(argv[5], 256, &number)) {
      return Fail("JOBS must be a whole number from 1 to 256, not " + std::string(argv[5]));
    }
    upload.jobs = static_cast<int>(number);
  }

  vrixsdk::ClientOptions options;
  std::string error;
  if (!vrixsdk::ClientOptionsFromEnvironment(Env, &options, &error)) return Fail(error);
  // VRIX_APP_ID, VRIX_SECRET_ID, VRIX_SECRET_KEY, else the profile vrix reads
  vrixsdk::StatusOr<vrixsdk::Credentials> account = vrixsdk::DefaultCredentials();
  if (!account) return Fail(account.status().ToString());
  vrixsdk::Client client(*account, options);

  // Each part is retried alone by the client's policy; the upload succeeds only when the
  // service stored exactly the file's size, and the file did not change while it was read.
  vrixsdk::StatusOr<vrixsdk::UploadResult> result =
      client.UploadFile(argv[1], argv[3], argv[2], upload);
  if (!result) return Fail(result.status().ToString());
  std::cout << "stored " << result->size << " bytes at " << argv[1] << ":" << argv[3];
  if (result->in_parts) {
    std::cout << " in " << result->parts_sent << " parts\n";
  } else {
    std::cout << " in one request\n";
  }
  return 0;
}
