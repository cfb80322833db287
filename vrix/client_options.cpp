#include "vrixsdk/client_options.h"

#include <cstdlib>

namespace vrixsdk {

// Scaffold: the defaults only; the VRIX_* variables are read by the
// transport work that replaces this file.
bool ClientOptionsFromEnvironment(const EnvLookup&, ClientOptions* options,
                                  std::string* error) {
  *options = ClientOptions();
  error->clear();
  return true;
}

const ClientOptions& DefaultClientOptions() {
  static const ClientOptions options = [] {
    ClientOptions o;
    std::string error;
    ClientOptionsFromEnvironment([](const char* name) { return std::getenv(name); }, &o, &error);
    return o;
  }();
  return options;
}

}  // namespace vrixsdk
