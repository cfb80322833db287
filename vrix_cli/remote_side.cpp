#include "remote_side.h"

#include <algorithm>

#include "content_digest.h"
#include "mtime_attribute.h"
#include "vrixsdk/client.h"

namespace vrixcli {

bool RemoteSide::Open(bool* exists, std::string* error) {
  *exists = true;
  if (root_ == "/") return true;
  vrixsdk::StatusOr<vrixsdk::ObjectInfo> info = ctx_.client.Stat(ctx_.bucket, root_);
  if (!info && info.status().IsNotFound()) {
    *exists = false;
    return true;
  }
  if (!info) {
    *error = Describe(info.status());
    return false;
  }
  if (!info->is_directory()) {
    *error = "is a file, not a directory";
    return false;
  }
  return true;
}

std::string RemoteSide::PathOf(const std::string& rel) const {
  if (rel.empty()) return root_;
  return root_ == "/" ? "/" + rel : root_ + "/" + rel;
}

bool RemoteSide::List(const std::string& rel, std::vector<SideEntry>* entries,
                      std::string* error) {
  entries->clear();
  const std::string path = PathOf(rel);
  for (const vrixsdk::StatusOr<vrixsdk::Entry>& e : ctx_.client.ListEntries(ctx_.bucket, path)) {
    if (!e) {
      *error = "listing failed: " + Describe(e.status());
      entries->clear();
      return false;
    }
    const std::string& name = e->name;
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
      *error = "the listing holds an unusable name \"" + Printable(name) + "\"";
      entries->clear();
      return false;
    }
    SideEntry entry;
    entry.name = name;
    entry.kind = e->is_file() ? EntryKind::kFile : EntryKind::kFolder;
    if (e->size && *e->size <= static_cast<std::uint64_t>(INT64_MAX)) {
      entry.size = static_cast<std::int64_t>(*e->size);
    }
    entries->push_back(std::move(entry));
  }
  std::sort(entries->begin(), entries->end(),
            [](const SideEntry& a, const SideEntry& b) { return a.name < b.name; });
  for (std::size_t i = 1; i < entries->size(); ++i) {
    if ((*entries)[i].name == (*entries)[i - 1].name) {
      *error = "the listing names \"" + Printable((*entries)[i].name) + "\" twice";
      entries->clear();
      return false;
    }
  }
  return true;
}

bool RemoteSide::LookUpTime(const std::string& rel, SideEntry* entry, std::string* error) {
  vrixsdk::StatusOr<vrixsdk::ObjectInfo> info = ctx_.client.Stat(ctx_.bucket, PathOf(rel));
  if (!info) {
    *error = DescribeLookup(info.status());
    return false;
  }
  entry->mtime_known = ReadMtime(info->attributes, &entry->mtime);
  return true;
}

bool RemoteSide::LookUpDigest(const std::string& rel, SideEntry* entry, std::string* error) {
  vrixsdk::StatusOr<vrixsdk::ObjectInfo> info = ctx_.client.Stat(ctx_.bucket, PathOf(rel));
  if (!info) {
    *error = DescribeLookup(info.status());
    return false;
  }
  if (!entry->mtime_known) entry->mtime_known = ReadMtime(info->attributes, &entry->mtime);
  if (!ReadSha1(info->attributes, &entry->sha1)) entry->sha1.clear();
  entry->sha1_looked = true;
  return true;
}

bool RemoteSide::MakeFolder(const std::string& rel, std::string* error) {
  const std::string path = PathOf(rel);
  vrixsdk::Status made = ctx_.client.MakeDirectory(ctx_.bucket, path);
  if (made.ok()) return true;
  // One that is there already as a directory is fine.
  vrixsdk::StatusOr<vrixsdk::ObjectInfo> info = ctx_.client.Stat(ctx_.bucket, path);
  if (info.ok() && info->is_directory()) return true;
  *error = info.ok() ? "is a file, not a folder" : Describe(made);
  return false;
}

bool RemoteSide::RemoveFile(const std::string& rel, std::string* error) {
  vrixsdk::Status removed = ctx_.client.Remove(ctx_.bucket, PathOf(rel));
  if (removed.ok()) return true;
  *error = Describe(removed);
  return false;
}

}  // namespace vrixcli
