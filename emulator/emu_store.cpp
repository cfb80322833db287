/*
 * Keeps every bucket behind one shared mutex: queries take it shared, changes take it exclusively,
 * and paths are normalised before the lock is taken. A bucket is either a stored Tree or, when
 * synthetic is set, a generated SyntheticTree that the service cannot change; Writable is the gate
 * every changing service call passes through. Uploads in parts collect in the bucket's parts map
 * until CompleteParts joins them into a file. Set-up calls create buckets on demand and turn a
 * generated bucket back into a stored one, while service calls fail on unknown buckets.
 */
#include "emu_store.h"

#include <mutex>

#include "emu_codec.h"

namespace vrixemu::detail {
namespace {

Result NoBucket(const std::string& bucket) {
  return Fail(kNoSuchBucket, "bucket not found: " + bucket);
}

}  // namespace

// Creates the bucket with default settings when absent; callers must hold mu_ exclusively, since
// it may insert into buckets_.
Store::Bucket& Store::Ensure(const std::string& bucket) {
  auto& slot = buckets_[bucket];
  if (!slot) slot = std::make_unique<Bucket>();
  return *slot;
}

// Both lookups return null for an unknown bucket and never create one.
const Store::Bucket* Store::FindBucket(const std::string& bucket) const {
  auto it = buckets_.find(bucket);
  return it == buckets_.end() ? nullptr : it->second.get();
}

Store::Bucket* Store::FindBucket(const std::string& bucket) {
  auto it = buckets_.find(bucket);
  return it == buckets_.end() ? nullptr : it->second.get();
}

// Expects mu_ held exclusively; *out is set only on success.
Result Store::Writable(const std::string& bucket, Bucket** out) {
  Bucket* b = FindBucket(bucket);
  if (b == nullptr) return NoBucket(bucket);
  if (b->synthetic) return Fail(kBucketReadOnly, "bucket is generated and read-only");
  *out = b;
  return Result{};
}

void Store::AddBucket(const std::string& bucket, int acl) {
  // Also serves as an acl setter for an existing bucket, keeping its contents.
  std::unique_lock lock(mu_);
  Ensure(bucket).acl = acl;
}

// Creates the bucket when it does not exist, unlike SetBucket, which fails.
void Store::SetAcl(const std::string& bucket, int acl) { AddBucket(bucket, acl); }

void Store::MakeDirs(const std::string& bucket, const std::string& path) {
  std::string norm = NormalizePath(path);
  std::unique_lock lock(mu_);
  Bucket& b = Ensure(bucket);
  // Adding content to a generated bucket makes it a stored one; AddSynthetic emptied its tree, so
  // only what is added here is in it.
  b.synthetic.reset();
  b.tree.MakeDir(PathComponents(norm));  // an existing directory is fine here
}

void Store::PutFile(const std::string& bucket, const std::string& path,
                    std::string bytes) {
  std::string norm = NormalizePath(path);
  std::unique_lock lock(mu_);
  Bucket& b = Ensure(bucket);
  b.synthetic.reset();
  b.tree.PutFile(PathComponents(norm), std::move(bytes));
}

void Store::AddSynthetic(const std::string& bucket, const SyntheticShape& shape) {
  std::unique_lock lock(mu_);
  Bucket& b = Ensure(bucket);
  // Stored entries and pending parts are discarded, so the bucket holds only the generated tree.
  b.tree = Tree();
  b.parts.clear();
  b.synthetic = std::make_unique<SyntheticTree>(shape);
}

std::optional<std::string> Store::FileContent(const std::string& bucket,
                                              const std::string& path) const {
  std::string bytes;
  // ReadFile takes the shared lock itself; any failure (no bucket, no entry, a directory) becomes
  // nullopt.
  if (!ReadFile(bucket, path, &bytes).ok()) return std::nullopt;
  return bytes;
}

Result Store::CreateBucket(const std::string& bucket, int acl) {
  // Name checks need no lock, so they come first.
  if (bucket.empty()) return Fail(kBadValue, "bucketId is empty");
  if (bucket.find('/') != std::string::npos) {
    return Fail(kBadValue, "bucketId must not contain '/'");
  }
  std::unique_lock lock(mu_);
  // An existing bucket is an error here, so its acl is not overwritten the way AddBucket would.
  if (FindBucket(bucket) != nullptr) return Fail(kBucketExists, "bucket already exists");
  Ensure(bucket).acl = acl;
  return Result{};
}

Result Store::GetBucket(const std::string& bucket, int* acl) const {
  std::shared_lock lock(mu_);
  const Bucket* b = FindBucket(bucket);
  if (b == nullptr) return NoBucket(bucket);
  *acl = b->acl;
  return Result{};
}

Result Store::SetBucket(const std::string& bucket, int acl) {
  std::unique_lock lock(mu_);
  Bucket* b = FindBucket(bucket);
  if (b == nullptr) return NoBucket(bucket);
  b->acl = acl;
  return Result{};
}

Result Store::DeleteBucket(const std::string& bucket) {
  std::unique_lock lock(mu_);
  Bucket* b = FindBucket(bucket);
  if (b == nullptr) return NoBucket(bucket);
  // A generated bucket is empty only when its root has neither directories nor files.
  bool empty = b->synthetic ? b->synthetic->Empty() : b->tree.Empty();
  if (!empty) return Fail(kBucketNotEmpty, "bucket not empty");
  // Erasing the entry destroys the Bucket, including any parts still pending for it.
  buckets_.erase(bucket);
  return Result{};
}

std::vector<std::pair<std::string, int>> Store::ListBuckets() const {
  std::shared_lock lock(mu_);
  std::vector<std::pair<std::string, int>> out;
  // Entries come out in the map's byte order of bucket names.
  for (const auto& [name, b] : buckets_) out.emplace_back(name, b->acl);
  return out;
}

Result Store::MkDir(const std::string& bucket, const std::string& path) {
  std::string norm = NormalizePath(path);
  std::unique_lock lock(mu_);
  Bucket* b = nullptr;
  Result r = Writable(bucket, &b);
  // On success the tree's own Result is the answer.
  return r.ok() ? b->tree.MakeDir(PathComponents(norm)) : r;
}

Result Store::RmDir(const std::string& bucket, const std::string& path) {
  std::string norm = NormalizePath(path);
  std::unique_lock lock(mu_);
  Bucket* b = nullptr;
  Result r = Writable(bucket, &b);
  return r.ok() ? b->tree.RemoveDir(PathComponents(norm)) : r;
}

// List, GetMeta and ReadFile share one shape: normalise and split the path, take the shared lock,
// then branch between the generated and the stored tree.
Result Store::List(const std::string& bucket, const std::string& path,
                   const std::string* marker, int limit,
                   std::vector<ListEntry>* out) const {
  std::string norm = NormalizePath(path);
  Components comps = PathComponents(norm);
  std::shared_lock lock(mu_);
  const Bucket* b = FindBucket(bucket);
  if (b == nullptr) return NoBucket(bucket);
  // Generated buckets resolve the path by parsing names; the level found fixes which entries the
  // directory has, and norm fixes the file sizes.
  if (b->synthetic) {
    SyntheticTree::Node node = b->synthetic->Resolve(comps);
    if (node.kind == SyntheticTree::Kind::kNone) return Fail(kNotFound, "directory not found");
    if (node.kind == SyntheticTree::Kind::kFile) return Fail(kNotDirectory, "path is not a directory");
    *out = b->synthetic->List(node.level, norm, marker, limit);
    return Result{};
  }
  Tree::Id id = b->tree.Find(comps);
  if (id == Tree::kNone) return Fail(kNotFound, "directory not found");
  if (!b->tree.IsDir(id)) return Fail(kNotDirectory, "path is not a directory");
  *out = b->tree.List(id, marker, limit);
  return Result{};
}

Result Store::GetMeta(const std::string& bucket, const std::string& path,
                      ObjectInfo* info, std::map<std::string, std::string>* meta) const {
  std::string norm = NormalizePath(path);
  Components comps = PathComponents(norm);
  std::shared_lock lock(mu_);
  const Bucket* b = FindBucket(bucket);
  if (b == nullptr) return NoBucket(bucket);
  if (b->synthetic) {
    SyntheticTree::Node node = b->synthetic->Resolve(comps);
    if (node.kind == SyntheticTree::Kind::kNone) return Fail(kNotFound, "object not found");
    info->is_dir = node.kind == SyntheticTree::Kind::kDir;
    // A generated file holds its own normalised path, so its size is that path's length, e.g. 6
    // for "/d0/f1"; generated entries carry no metadata.
    info->size = info->is_dir ? 0 : norm.size();
    meta->clear();
    return Result{};
  }
  Tree::Id id = b->tree.Find(comps);
  if (id == Tree::kNone) return Fail(kNotFound, "object not found");
  info->is_dir = b->tree.IsDir(id);
  info->size = info->is_dir ? 0 : b->tree.Content(id).size();
  *meta = b->tree.Meta(id);
  return Result{};
}

Result Store::SetMeta(const std::string& bucket, const std::string& path,
                      const std::map<std::string, std::string>& fields) {
  std::string norm = NormalizePath(path);
  std::unique_lock lock(mu_);
  Bucket* b = nullptr;
  Result r = Writable(bucket, &b);
  if (!r.ok()) return r;
  Tree::Id id = b->tree.Find(PathComponents(norm));
  if (id == Tree::kNone) return Fail(kNotFound, "object not found");
  // Given keys are set or overwritten one by one; keys not given keep their values.
  for (const auto& [k, v] : fields) b->tree.MutableMeta(id)[k] = v;
  return Result{};
}

Result Store::Rename(const std::string& bucket, const std::string& from,
                     const std::string& to) {
  std::string nf = NormalizePath(from), nt = NormalizePath(to);
  std::unique_lock lock(mu_);
  Bucket* b = nullptr;
  Result r = Writable(bucket, &b);
  return r.ok() ? b->tree.Rename(PathComponents(nf), PathComponents(nt)) : r;
}

Result Store::DeleteFile(const std::string& bucket, const std::string& path) {
  std::string norm = NormalizePath(path);
  std::unique_lock lock(mu_);
  Bucket* b = nullptr;
  Result r = Writable(bucket, &b);
  return r.ok() ? b->tree.RemoveFile(PathComponents(norm)) : r;
}

Result Store::Upload(const std::string& bucket, const std::string& path,
                     std::string bytes) {
  std::string norm = NormalizePath(path);
  std::unique_lock lock(mu_);
  Bucket* b = nullptr;
  Result r = Writable(bucket, &b);
  return r.ok() ? b->tree.PutFile(PathComponents(norm), std::move(bytes)) : r;
}

Result Store::PutPart(const std::string& bucket, const std::string& path,
                      const std::string& upload, std::uint64_t offset, std::string bytes) {
  std::string norm = NormalizePath(path);
  // The root cannot be a file, so parts for it are refused before locking.
  if (norm == "/") return Fail(kBadPath, "a file cannot be stored at the root");
  std::unique_lock lock(mu_);
  Bucket* b = nullptr;
  Result r = Writable(bucket, &b);
  if (!r.ok()) return r;
  b->parts[norm][upload][offset] = std::move(bytes);  // a part sent again replaces the old one
  return Result{};
}

Result Store::CompleteParts(const std::string& bucket, const std::string& path,
                            const std::string& upload, std::optional<std::uint64_t> size) {
  std::string norm = NormalizePath(path);
  std::unique_lock lock(mu_);
  Bucket* b = nullptr;
  Result r = Writable(bucket, &b);
  if (!r.ok()) return r;
  auto path_it = b->parts.find(norm);
  if (path_it == b->parts.end()) return Fail(kNoParts, "no parts uploaded for " + norm);
  auto it = path_it->second.find(upload);
  if (it == path_it->second.end()) return Fail(kNoParts, "no parts uploaded for " + norm);
  std::string whole;
  // std::map yields parts by ascending offset, so each nonempty part must start exactly where the
  // joined bytes end: with parts of 4 bytes at 0 and 3 at 4, whole reaches 7; a next part at 8
  // reports bytes 7 to 7 missing, one at 5 reports an overlap.
  for (const auto& [offset, bytes] : it->second) {
    if (bytes.empty()) continue;  // an empty part covers nothing
    if (offset > whole.size()) {
      return Fail(kPartsGap, "gap between parts: bytes " + std::to_string(whole.size()) +
                                 " to " + std::to_string(offset - 1) + " missing");
    }
    if (offset < whole.size()) {
      return Fail(kPartsOverlap, "parts overlap at offset " + std::to_string(offset));
    }
    whole += bytes;
  }
  // Without a declared size any gap-free join is accepted, including an empty file when every part
  // was empty.
  if (size && whole.size() != *size) {
    return Fail(kPartsSize, "the parts hold " + std::to_string(whole.size()) +
                                " bytes, the upload has " + std::to_string(*size));
  }
  r = b->tree.PutFile(PathComponents(norm), std::move(whole));
  // Parts stay for a retry when storing failed; once stored, uploads of the
  // path that were abandoned go with the completed one.
  if (r.ok()) b->parts.erase(path_it);
  return r;
}

Result Store::ReadFile(const std::string& bucket, const std::string& path,
                       std::string* bytes) const {
  std::string norm = NormalizePath(path);
  Components comps = PathComponents(norm);
  std::shared_lock lock(mu_);
  const Bucket* b = FindBucket(bucket);
  if (b == nullptr) return NoBucket(bucket);
  // Generated files are read by resolving the name and rebuilding the content from the path;
  // nothing is looked up.
  if (b->synthetic) {
    SyntheticTree::Node node = b->synthetic->Resolve(comps);
    if (node.kind == SyntheticTree::Kind::kNone) return Fail(kNotFound, "file not found");
    if (node.kind == SyntheticTree::Kind::kDir) return Fail(kIsDirectory, "path is a directory");
    *bytes = SyntheticTree::FileContent(norm);
    return Result{};
  }
  Tree::Id id = b->tree.Find(comps);
  if (id == Tree::kNone) return Fail(kNotFound, "file not found");
  if (b->tree.IsDir(id)) return Fail(kIsDirectory, "path is a directory");
  *bytes = b->tree.Content(id);
  return Result{};
}

}  // namespace vrixemu::detail
