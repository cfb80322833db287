// Input: profile names, one a line, then a line "--", then the argument.
// A form read from the argument must give the argument back when written
// out again; its profile is one of the names (or empty for "vrix"); its
// bucket holds no "/"; and the argument of one whose name part holds a "/"
// or is empty is never a remote form. NamedRemote takes the form off, and
// a second argument naming another account or bucket is refused.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "remote_form.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find("\n--\n");
  if (cut == std::string::npos) return 0;
  std::vector<std::string> profiles;
  for (std::size_t at = 0; at < cut;) {
    std::size_t end = input.find('\n', at);
    if (end == std::string::npos || end > cut) end = cut;
    profiles.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  const std::string arg = input.substr(cut + 4);

  vrixcli::RemoteForm form;
  const bool remote = vrixcli::ParseRemoteForm(arg, profiles, &form);
  const std::size_t colon = arg.find(':');
  if (colon == std::string::npos || colon == 0 ||
      arg.substr(0, colon).find('/') != std::string::npos) {
    FUZZ_CHECK(!remote);
  }
  if (!remote) return 0;
  const std::string name = form.profile.empty() ? "vrix" : form.profile;
  FUZZ_CHECK(name == arg.substr(0, colon));
  if (!form.profile.empty()) {
    bool known = false;
    for (const std::string& p : profiles) known = known || p == form.profile;
    FUZZ_CHECK(known && form.profile != "vrix");
  }
  FUZZ_CHECK(form.bucket.find('/') == std::string::npos);
  // Written out again: the same argument ("vrix:BUCKET" alone reads as
  // the root of BUCKET).
  std::string again = name + ":" + form.bucket;
  if (!(form.path == "/" && !form.bucket.empty() && arg.back() != '/')) again += form.path;
  FUZZ_CHECK(again == arg);

  vrixcli::NamedRemote named;
  std::string taken = arg, error;
  FUZZ_CHECK(named.Take(&taken, profiles, &error));
  FUZZ_CHECK(taken == form.path);
  std::string other = "/elsewhere";
  const bool same_place = form.profile.empty() && form.bucket.empty();
  FUZZ_CHECK(named.Take(&other, profiles, &error) == same_place);
  return 0;
}
