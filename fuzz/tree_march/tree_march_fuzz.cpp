// Input: a byte stream read as operations, each two bytes: which side and
// what (file, folder, link, other, a failing listing, a listing that lies
// once, a failing copy), then the path as an index into a small set of
// names three levels deep. Byte 0 chooses the jobs and the mode.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "tree_march.h"
#include "tree_report.h"
#include "vrixsdk/client.h"

namespace {

using vrixcli::EntryKind;
using vrixcli::SideEntry;

// Five names, one with a space and one a single non-ASCII byte, so paths test quoting and byte
// order as well as nesting.
const char* const kNames[] = {"a", "b", "a b", "\xff", "c"};

// The code is read in base 5 and 3: code % 5 picks the first name, then (code / 5) % 3 picks the
// depth, one to three. For example, 37 gives "a b"; 37 / 5 = 7, and 7 % 3 = 1 adds kNames[(7 / 3)
// % 5], so the path is "a b/a b".
std::string PathAt(std::uint8_t code) {
  std::string path = kNames[code % 5];
  code /= 5;
  if (code % 3 >= 1) path += std::string("/") + kNames[(code / 3) % 5];
  if (code % 3 == 2) path += std::string("/") + kNames[(code / 15) % 5];
  return path;
}

class MemorySide : public vrixcli::TreeSide {
 public:
  explicit MemorySide(bool remote) : remote_(remote) {}
  // Adds `path` as `kind`, with the folders above it; a path below a file,
  // or a folder where a file is, is left out.
  void Add(const std::string& path, EntryKind kind) {
    // Each prefix before a slash becomes a folder. If an existing prefix is not a folder, the path
    // is dropped, though folders already set along the way remain.
    for (std::size_t s = path.find('/'); s != std::string::npos; s = path.find('/', s + 1)) {
      auto it = entries_.find(path.substr(0, s));
      if (it != entries_.end() && it->second != EntryKind::kFolder) return;
      entries_[path.substr(0, s)] = EntryKind::kFolder;
    }
    // The first kind given to a path wins; later Adds of the same path are ignored.
    if (entries_.count(path) == 0) entries_[path] = kind;
  }
  bool HasFile(const std::string& path) const {
    auto it = entries_.find(path);
    return it != entries_.end() && it->second == EntryKind::kFile;
  }
  // Folder paths, with empty meaning the root, whose List fails every time, or lies on its next
  // call only, since the entry is erased when used.
  std::set<std::string> failing, lying, failing_copies;
  // Every path RemoveFile was asked for, checked against the source after the march.
  std::set<std::string> removed;

  bool remote() const override { return remote_; }
  std::string Shown(const std::string& rel) const override { return "/" + rel; }
  bool List(const std::string& rel, std::vector<SideEntry>* out, std::string* error) override {
    // List and RemoveFile both touch the shared sets, so they take the same lock.
    std::lock_guard<std::mutex> hold(mu_);
    out->clear();
    if (failing.count(rel) != 0) {
      *error = "listing failed";
      return false;
    }
    const bool lie = lying.erase(rel) != 0;
    // Only direct children qualify: with prefix "a/", "a/b" is listed but "a/b/c" is skipped
    // because its rest holds a slash.
    const std::string prefix = rel.empty() ? "" : rel + "/";
    for (const auto& [path, kind] : entries_) {
      if (path.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string rest = path.substr(prefix.size());
      if (rest.empty() || rest.find('/') != std::string::npos) continue;
      SideEntry e;
      e.name = rest;
      e.kind = kind;
      e.size = 1;
      e.mtime_known = true;
      e.what = "odd";
      out->push_back(e);
    }
    if (lie) {
      // Once: an empty page, or one cut short after its first entry.
      if (rel.size() % 2 == 0 && !out->empty()) {
        out->resize(1);
      } else {
        out->clear();
      }
    }
    return true;
  }
  bool LookUpTime(const std::string&, SideEntry*, std::string*) override { return true; }
  bool MakeFolder(const std::string&, std::string*) override { return true; }
  bool RemoveFile(const std::string& rel, std::string*) override {
    std::lock_guard<std::mutex> hold(mu_);
    removed.insert(rel);
    return true;
  }

 private:
  bool remote_;
  std::mutex mu_;
  std::map<std::string, EntryKind> entries_;
};

class Copier : public vrixcli::FileCopier {
 public:
  explicit Copier(const std::set<std::string>& failing) : failing_(failing) {}
  const char* verb() const override { return "copy"; }
  bool Copy(const std::string& rel, const SideEntry&, std::uint64_t* bytes,
            std::string* error) override {
    *bytes = 1;
    if (failing_.count(rel) == 0) return true;
    *error = "copy failed";
    return false;
  }

 private:
  // Held by reference, so the set must outlive the copier.
  const std::set<std::string>& failing_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Byte 0 is required because it sets the jobs and the mode.
  if (size < 1) return 0;
  MemorySide src(false), dst(true);
  std::set<std::string> failing_copies;
  // Bytes after byte 0 go in pairs; an odd trailing byte is ignored.
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    const std::uint8_t op = data[i];
    const std::string path = PathAt(data[i + 1]);
    // The low bit picks the side; the remaining bits, mod 7, pick the action. For example, 0x0B
    // targets dst with action 5, a lying listing.
    MemorySide& side = (op & 1) != 0 ? dst : src;
    switch ((op >> 1) % 7) {
      case 0: side.Add(path, EntryKind::kFile); break;
      case 1: side.Add(path, EntryKind::kFolder); break;
      case 2: side.Add(path, EntryKind::kLink); break;
      case 3: side.Add(path, EntryKind::kOther); break;
      // The folder holding the path, or the root for a top-level name.
      case 4: side.failing.insert(path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'))); break;
      case 5: side.lying.insert(path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'))); break;
      default: failing_copies.insert(path); break;
    }
  }
  vrixcli::Settings settings;
  settings.quiet = true;
  vrixcli::Account account;
  vrixsdk::Client client(vrixsdk::Credentials().WithAppId("1").WithSecretKey("k"));
  std::ostringstream out, err;
  vrixcli::Io io{out, err, -1, false, false, -1};
  vrixcli::Context ctx{settings, account, client, io, "b"};
  vrixcli::TreeReport report(ctx, "sync", false);
  Copier copier(failing_copies);
  vrixcli::MarchOptions options;
  // Jobs run from 1 to 3; bit 3 sets force, and bit 4 clear turns compare on.
  options.jobs = 1 + data[0] % 3;
  options.delete_extra = true;
  options.force = (data[0] & 8) != 0;
  options.compare = (data[0] & 16) == 0;
  vrixcli::RunMarch(src, true, dst, true, &copier, options, report);
  // Nothing removed from the destination may be a file the source still holds.
  for (const std::string& rel : dst.removed) FUZZ_CHECK(!src.HasFile(rel));
  // Any failure must stop all deletions, and the report must count exactly the removals made.
  if (report.failed() > 0) FUZZ_CHECK(dst.removed.empty());
  FUZZ_CHECK(report.deleted() == dst.removed.size());
  return 0;
}
