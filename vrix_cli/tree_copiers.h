// The copies of a tree march: a local file up (put's one-file step, so its
// time and digest go with it), a remote file down (get's one-file step,
// reached below the destination's handle without following links).
#pragma once

#include <string>

#include "commands.h"
#include "local_side.h"
#include "remote_side.h"
#include "tree_march.h"

namespace vrixcli {

class UploadCopier : public FileCopier {
 public:
  UploadCopier(LocalSide& from, RemoteSide& to, const PutOptions& options)
      : from_(from), to_(to), options_(options) {}
  const char* verb() const override { return "upload"; }
  bool Copy(const std::string& rel, const SideEntry& entry, std::uint64_t* bytes,
            std::string* error) override;

 private:
  LocalSide& from_;
  RemoteSide& to_;
  const PutOptions& options_;
};

class DownloadCopier : public FileCopier {
 public:
  DownloadCopier(RemoteSide& from, LocalSide& to) : from_(from), to_(to) {}
  const char* verb() const override { return "download"; }
  bool Copy(const std::string& rel, const SideEntry& entry, std::uint64_t* bytes,
            std::string* error) override;

 private:
  RemoteSide& from_;
  LocalSide& to_;
};

// check --download: the remote file read through the client, the local
// one from its folder's handle, compared as the bytes arrive.
class ByteComparer : public FileComparer {
 public:
  ByteComparer(RemoteSide& remote, LocalSide& local) : remote_(remote), local_(local) {}
  bool Same(const std::string& rel, bool* same, std::string* error) override;

 private:
  RemoteSide& remote_;
  LocalSide& local_;
};

}  // namespace vrixcli
