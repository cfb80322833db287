// Built with -fno-exceptions: reads the value of a failed StatusOr, which
// must abort before anything is printed on standard output.
#include <cstdio>
#include <string>

#include "vrixsdk/status.h"

int main() {
  vrixsdk::StatusOr<std::string> result(vrixsdk::Status::Service(30001, "not found"));
  const std::string& value = result.value();
  std::printf("value of %zu bytes\n", value.size());
  return 0;
}
