// A remote directory of one bucket as one side of a tree copy, through the
// run's client (or another account's). A listing is refused whole when it
// holds a name that could not be a file of one folder ("", ".", "..", a
// "/" or a NUL inside) or a name twice: it is a listing that lies.
#pragma once

#include <string>

#include "context.h"
#include "tree_side.h"

namespace vrixcli {

class RemoteSide : public TreeSide {
 public:
  // `ctx` carries the client and the bucket; `root` is normalised.
  RemoteSide(const Context& ctx, std::string root) : ctx_(ctx), root_(std::move(root)) {}

  // Looks the root up: *exists false when it is missing; false with *error
  // when it is a file or the look-up failed.
  bool Open(bool* exists, std::string* error);
  // The remote path of `rel`.
  std::string PathOf(const std::string& rel) const;
  Context& ctx() { return ctx_; }

  // Shown before every path: the account and bucket, where two remotes
  // could be confused ("vrix:photos", "backup:photos").
  void set_label(std::string label) { label_ = std::move(label); }

  bool remote() const override { return true; }
  std::string Shown(const std::string& rel) const override { return label_ + PathOf(rel); }
  bool List(const std::string& rel, std::vector<SideEntry>* entries, std::string* error) override;
  bool LookUpTime(const std::string& rel, SideEntry* entry, std::string* error) override;
  // One look-up fills the time too, when the listing left it out.
  bool LookUpDigest(const std::string& rel, SideEntry* entry, std::string* error) override;
  bool MakeFolder(const std::string& rel, std::string* error) override;
  bool RemoveFile(const std::string& rel, std::string* error) override;

 private:
  Context ctx_;
  std::string root_;
  std::string label_;
};

}  // namespace vrixcli
