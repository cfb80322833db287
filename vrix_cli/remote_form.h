// How a remote path is written where a command could also take a local one,
// and how any remote argument may name another bucket or account:
//
//   vrix:/PATH            the run's account and bucket
//   vrix:BUCKET/PATH      another bucket of the run's account (BUCKET alone:
//                         its root)
//   PROFILE:/PATH         the account and bucket of the profile PROFILE of
//                         the configuration file
//   PROFILE:BUCKET/PATH   another bucket of that account
//
// An argument is read so only when the text before its first ":" is not
// empty, holds no "/", and is "vrix" or the name of a profile the
// configuration file has. Anything else is a local path, or where only a
// remote path is taken, the remote path as it stands: "./a:b", "C:x" (no
// profile "C") and "dir/x:y" are never remote forms, and a remote file
// named "default:x" is reached as "/default:x".
#pragma once

#include <string>
#include <vector>

namespace vrixcli {

// A remote argument's account, bucket and path.
struct RemoteForm {
  std::string profile;  // empty: the run's account
  std::string bucket;   // empty: the account's configured bucket
  std::string path;     // as typed after the bucket, a leading "/" when any
};

// Reads `arg` by the rule above, with `profiles` the names of the
// configuration file's profiles. False when it is no remote form.
bool ParseRemoteForm(const std::string& arg, const std::vector<std::string>& profiles,
                     RemoteForm* form);

// Whether one of two normalised remote paths ("/", "/a/b") is the other or
// lies below it: a tree copied into itself.
bool TreesOverlap(const std::string& a, const std::string& b);

// The account and bucket the remote arguments of one command name, which
// must be one: "rm a:/x b:/y" is refused.
class NamedRemote {
 public:
  // Takes the form off *arg when it is one (leaving its path) and records
  // what it names. False with *error when it names another account or
  // bucket than an earlier argument did.
  bool Take(std::string* arg, const std::vector<std::string>& profiles, std::string* error);
  const std::string& profile() const { return profile_; }
  const std::string& bucket() const { return bucket_; }

 private:
  bool named_ = false;
  std::string profile_, bucket_;
};

}  // namespace vrixcli
