#include "remote_form.h"

#include <algorithm>

#include "vrixsdk/printable.h"

namespace vrixcli {

bool ParseRemoteForm(const std::string& arg, const std::vector<std::string>& profiles,
                     RemoteForm* form) {
  const std::size_t colon = arg.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string name = arg.substr(0, colon);
  if (name.find('/') != std::string::npos) return false;
  const bool run_account = name == "vrix";
  if (!run_account && std::find(profiles.begin(), profiles.end(), name) == profiles.end()) {
    return false;
  }
  const std::string rest = arg.substr(colon + 1);
  RemoteForm out;
  out.profile = run_account ? "" : name;
  if (rest.empty() || rest[0] == '/') {
    out.path = rest;
  } else {
    const std::size_t slash = rest.find('/');
    out.bucket = rest.substr(0, slash);
    out.path = slash == std::string::npos ? "/" : rest.substr(slash);
  }
  *form = std::move(out);
  return true;
}

bool TreesOverlap(const std::string& a, const std::string& b) {
  const std::string x = a == "/" ? "/" : a + "/", y = b == "/" ? "/" : b + "/";
  return x.compare(0, y.size(), y) == 0 || y.compare(0, x.size(), x) == 0;
}

bool NamedRemote::Take(std::string* arg, const std::vector<std::string>& profiles,
                       std::string* error) {
  RemoteForm form;
  if (!ParseRemoteForm(*arg, profiles, &form)) form.path = *arg;
  if (named_ && (form.profile != profile_ || form.bucket != bucket_)) {
    *error = "\"" + vrixsdk::Printable(*arg) +
             "\" names another account or bucket than the command's other remote paths";
    return false;
  }
  named_ = true;
  profile_ = form.profile;
  bucket_ = form.bucket;
  *arg = form.path;
  return true;
}

}  // namespace vrixcli
