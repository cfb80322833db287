// All buckets of the emulator: stored trees, generated (synthetic) trees and
// the parts of uploads in progress. Thread-safe: queries share a lock,
// changes take it alone. Paths given here are normalised by the store.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "emu_result.h"
#include "emu_synthetic.h"
#include "emu_tree.h"
#include "emulator.h"

namespace vrixemu::detail {

class Store {
 public:
  // Set-up side (the C++ API and the command line): buckets appear on demand.
  void AddBucket(const std::string& bucket, int acl);
  void SetAcl(const std::string& bucket, int acl);
  void MakeDirs(const std::string& bucket, const std::string& path);
  void PutFile(const std::string& bucket, const std::string& path, std::string bytes);
  void AddSynthetic(const std::string& bucket, const SyntheticShape& shape);
  std::optional<std::string> FileContent(const std::string& bucket,
                                         const std::string& path) const;

  // Service side: every call answers with a Result for the reply.
  Result CreateBucket(const std::string& bucket, int acl);
  Result GetBucket(const std::string& bucket, int* acl) const;
  Result SetBucket(const std::string& bucket, int acl);
  Result DeleteBucket(const std::string& bucket);
  std::vector<std::pair<std::string, int>> ListBuckets() const;

  Result MkDir(const std::string& bucket, const std::string& path);
  Result RmDir(const std::string& bucket, const std::string& path);
  Result List(const std::string& bucket, const std::string& path,
              const std::string* marker, int limit, std::vector<ListEntry>* out) const;
  Result GetMeta(const std::string& bucket, const std::string& path, ObjectInfo* info,
                 std::map<std::string, std::string>* meta) const;
  Result SetMeta(const std::string& bucket, const std::string& path,
                 const std::map<std::string, std::string>& fields);
  Result Rename(const std::string& bucket, const std::string& from, const std::string& to);
  Result DeleteFile(const std::string& bucket, const std::string& path);
  Result Upload(const std::string& bucket, const std::string& path, std::string bytes);
  // Parts are held per upload: `upload` is the id the client gave its
  // upload ("uploadId", empty when it gave none), so a new upload of a path
  // never meets the parts of one that was abandoned.
  Result PutPart(const std::string& bucket, const std::string& path, const std::string& upload,
                 std::uint64_t offset, std::string bytes);
  // Joins the parts of `upload` into the file; with `size`, parts that do not
  // join to exactly that many bytes are refused and the file is left as it
  // was. Once stored, every upload of the path still held is dropped.
  Result CompleteParts(const std::string& bucket, const std::string& path,
                       const std::string& upload, std::optional<std::uint64_t> size);
  // The bytes of a file and its bucket's acl, for the download host.
  Result ReadFile(const std::string& bucket, const std::string& path,
                  std::string* bytes) const;

 private:
  struct Bucket {
    int acl = 1;
    Tree tree;
    std::unique_ptr<SyntheticTree> synthetic;  // set: generated, read-only
    // Uploads in parts, by normalised path and upload id, each part by its
    // offset.
    std::map<std::string, std::map<std::string, std::map<std::uint64_t, std::string>>> parts;
  };

  Bucket& Ensure(const std::string& bucket);
  const Bucket* FindBucket(const std::string& bucket) const;
  Bucket* FindBucket(const std::string& bucket);
  // Looks up a bucket that may be changed: not found, or generated, fails.
  Result Writable(const std::string& bucket, Bucket** out);

  mutable std::shared_mutex mu_;
  std::map<std::string, std::unique_ptr<Bucket>> buckets_;
};

}  // namespace vrixemu::detail
