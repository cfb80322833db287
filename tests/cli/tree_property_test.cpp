// Random pairs of trees (files, folders, names of odd bytes, a file against
// a folder) synced both ways with random faults on either side: a run
// never deletes a file the source holds, a run that failed deletes
// nothing, and runs repeated without faults end with the destination
// holding what the source holds.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "cli_env.h"

namespace clitest {
namespace {

using vrixtest::ProcessResult;
namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;  // relative path -> content

// A name of 1 to 3 bytes from a set that holds a space, a "%", a byte
// that is no UTF-8 and a two-byte letter; never "." or "..".
std::string RandomName(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {"a", "b", "c", " ", "%", "\xff", "\xc3\xa9", "-", "."};
  for (;;) {
    std::string name;
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) name += pieces[rng() % pieces.size()];
    if (name != "." && name != "..") return name;
  }
}

// Files below up to three levels of folders.
Files RandomTree(std::mt19937& rng, int files) {
  Files out;
  std::vector<std::string> folders = {""};
  for (int i = 0; i < files; ++i) {
    std::string dir = folders[rng() % folders.size()];
    if (rng() % 3 == 0 && std::count(dir.begin(), dir.end(), '/') < 2) {
      dir = dir.empty() ? RandomName(rng) : dir + "/" + RandomName(rng);
      folders.push_back(dir);
    }
    const std::string path = dir.empty() ? RandomName(rng) : dir + "/" + RandomName(rng);
    out[path] = std::string(1 + rng() % 7, static_cast<char>('a' + rng() % 26));
  }
  // A name that is a file and, deeper down, a folder: keep the folder.
  for (auto it = out.begin(); it != out.end();) {
    bool is_folder = false;
    for (const auto& [p, c] : out) {
      if (p.size() > it->first.size() && p.compare(0, it->first.size() + 1, it->first + "/") == 0) {
        is_folder = true;
      }
    }
    it = is_folder ? out.erase(it) : std::next(it);
  }
  return out;
}

// Whether a path of one tree is a folder, or below a file, of the other.
bool Conflicts(const Files& a, const Files& b) {
  for (const auto& [p, c] : a) {
    for (const auto& [q, d] : b) {
      if (q.size() > p.size() && q.compare(0, p.size() + 1, p + "/") == 0) return true;
      if (p.size() > q.size() && p.compare(0, q.size() + 1, q + "/") == 0) return true;
    }
  }
  return false;
}

Files LocalFiles(const std::string& root) {
  Files out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = vrixtest::ReadWholeFile(e.path().string());
  }
  return out;
}

void WriteLocalTree(const std::string& root, const Files& files) {
  fs::create_directories(root);
  for (const auto& [rel, content] : files) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    std::ofstream(root + "/" + rel, std::ios::binary) << content;
  }
}

class CliTreeProperty : public CliBucketTest {
 protected:
  ProcessResult Run(std::vector<std::string> args) {
    std::vector<std::string> all{"--config", conf_, "--retries", "0", "-q"};
    all.insert(all.end(), args.begin(), args.end());
    return Vrix(all);
  }
  // The remote files of `root` among the paths `known` names.
  Files RemoteFiles(const std::string& root, const std::set<std::string>& known) {
    Files out;
    for (const std::string& rel : known) {
      if (auto c = Emu().FileContent(bucket_, root + "/" + rel)) out[rel] = *c;
    }
    return out;
  }
};

TEST_F(CliTreeProperty, RandomTreesAndFaultsNeverLoseTheSourceAndConverge) {
  std::mt19937 rng(20261218);
  for (int round = 0; round < 16; ++round) {
    const bool up = round % 2 == 0;
    SCOPED_TRACE("round " + std::to_string(round) + (up ? " up" : " down"));
    Emu().ClearFaults();
    const Files source = RandomTree(rng, 3 + static_cast<int>(rng() % 10));
    // The destination: some of the source (some of it of another size),
    // and extras of its own.
    Files dest;
    for (const auto& [p, c] : source) {
      const unsigned pick = rng() % 3;
      if (pick == 0) dest[p] = c;
      if (pick == 1) dest[p] = c + "changed";
    }
    for (const auto& [p, c] : RandomTree(rng, static_cast<int>(rng() % 6))) {
      if (source.count(p) == 0) dest["x" + p] = c;  // a name the source lacks
    }
    if (round % 4 == 3 && !source.empty()) {
      // A file of the source where the destination has a folder.
      dest.erase(source.begin()->first);
      dest[source.begin()->first + "/in-the-way"] = "w";
    }
    const bool conflict = Conflicts(source, dest);
    const std::string remote_root = "/r" + std::to_string(round);
    const std::string local_root = dir_.path() + "/l" + std::to_string(round);
    Emu().MakeDir(bucket_, remote_root);
    fs::create_directories(local_root);
    if (up) {
      WriteLocalTree(local_root, source);
      for (const auto& [p, c] : dest) Emu().PutFile(bucket_, remote_root + "/" + p, c);
    } else {
      for (const auto& [p, c] : source) Emu().PutFile(bucket_, remote_root + "/" + p, c);
      WriteLocalTree(local_root, dest);
    }
    std::set<std::string> known;
    for (const auto& [p, c] : source) known.insert(p);
    for (const auto& [p, c] : dest) known.insert(p);
    auto dest_now = [&] { return up ? RemoteFiles(remote_root, known) : LocalFiles(local_root); };
    const std::vector<std::string> sync = {"sync", "--delete", up ? local_root : "vrix:" + remote_root,
                                           up ? "vrix:" + remote_root : local_root};

    // A fault on a folder or file of either tree.
    std::vector<std::string> dirs = {""};
    for (const std::string& p : known) {
      for (std::size_t s = p.find('/'); s != std::string::npos; s = p.find('/', s + 1)) dirs.push_back(p.substr(0, s));
    }
    const std::string dir = dirs[rng() % dirs.size()];
    vrixemu::Fault fault;
    fault.bucket = bucket_;
    fault.path = dir.empty() ? remote_root : remote_root + "/" + dir;
    fault.api = "/api/vrix_list_file";
    switch (rng() % 3) {
      case 0:  // a listing that fails
        fault.count = 100;
        break;
      case 1:  // a listing that says once there is nothing (more)
        fault.status = 200;
        fault.body = R"({"code":0,"msg":"ok"})";
        fault.count = 1;
        break;
      default:  // a transfer that fails
        fault.api = up ? "/api/vrix_upload" : "download";
        fault.path.reset();
        fault.count = 100;
        break;
    }
    Emu().AddFault(fault);
    const Files before = dest_now();
    ProcessResult r = Run(sync);
    const Files after = dest_now();
    for (const auto& [p, c] : before) {
      if (source.count(p) != 0) {
        EXPECT_EQ(after.count(p), 1u) << "deleted a file the source holds: " << p;
      }
      if (r.exit_status != 0) {
        EXPECT_EQ(after.count(p), 1u) << "a failed run deleted " << p << "\n" << r.err;
      }
    }
    EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 1) << r.err;

    // Without faults: two runs reach the source, unless a conflict stands
    // in the way, which fails every run and deletes nothing.
    Emu().ClearFaults();
    r = Run(sync);
    r = Run(sync);
    if (conflict) {
      EXPECT_EQ(r.exit_status, 1) << r.err;
      for (const auto& [p, c] : before) EXPECT_EQ(dest_now().count(p), 1u) << p;
    } else {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(dest_now(), source);
      EXPECT_EQ(Run({"check", sync[2], sync[3]}).exit_status, 0);
    }
  }
}

}  // namespace
}  // namespace clitest
