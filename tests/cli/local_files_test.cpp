// vrix put and get end to end against local paths chosen to mislead them:
// sources that are no regular files or give a wrong size, trees holding
// entries that cannot be read, download targets that are links, FIFOs,
// devices or sockets, trees with links planted inside, and names as long as
// a folder allows.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "cli_env.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using vrixtest::ProcessResult;
using vrixtest::TempDir;

class CliLocalFiles : public CliBucketTest {
 protected:
  // vrix with the test's configuration; a child that blocks is killed
  // after `timeout_seconds`.
  ProcessResult Run(const std::vector<std::string>& args, int timeout_seconds = 60,
                    bool obey_file_modes = false) {
    vrixtest::ProcessOptions options;
    options.timeout_seconds = timeout_seconds;
    options.obey_file_modes = obey_file_modes;
    std::vector<std::string> all{"--config", conf_, "--retries", "1"};
    all.insert(all.end(), args.begin(), args.end());
    return Vrix(all, options);
  }
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A Unix socket bound at `path`; the name stays after the socket closes.
bool MakeSocketFile(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof addr.sun_path) return false;
  std::copy(path.begin(), path.end(), addr.sun_path);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A character device of the same numbers as /dev/null (writes vanish), or
// a block device of the loop driver's; false where nodes cannot be made.
bool MakeDeviceNode(const std::string& path, mode_t type) {
  struct stat null_dev;
  if (::stat("/dev/null", &null_dev) != 0) return false;
  const dev_t dev = type == S_IFCHR ? null_dev.st_rdev : makedev(7, 0);
  return ::mknod(path.c_str(), type | 0600, dev) == 0;
}

// Names in `dir` that look like vrix's temporary files or journals.
std::vector<std::string> StrayCompanions(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.' && Contains(name, ".vrix-")) found.push_back(name);
  }
  return found;
}

// What lstat sees of `path`: its type, device numbers and link text, to
// show that vrix left the entry the kind of thing it was.
std::string KindOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  char link[4096];
  switch (st.st_mode & S_IFMT) {
    case S_IFREG: return "file";
    case S_IFDIR: return "folder";
    case S_IFIFO: return "fifo";
    case S_IFSOCK: return "socket";
    case S_IFCHR: return "char " + std::to_string(st.st_rdev);
    case S_IFBLK: return "block " + std::to_string(st.st_rdev);
    case S_IFLNK: {
      ssize_t n = ::readlink(path.c_str(), link, sizeof link);
      return "link to " + std::string(link, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
  }
  return "other";
}

// ---- uploads ---------------------------------------------------------------

TEST_F(CliLocalFiles, PutRefusesAtOnceWhatIsNoRegularFileOrLiesAboutItsSize) {
  TempDir local;
  const std::string fifo = local.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket = local.path() + "/socket";
  ASSERT_TRUE(MakeSocketFile(socket));
  struct Case {
    const char* what;
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      // No writer: an open that waits for one would never return.
      {"a FIFO", fifo, fifo + " is a FIFO, not a regular file"},
      {"a socket", socket, socket + " is a socket, not a regular file"},
      {"a character device", "/dev/null", "/dev/null is a character device, not a regular file"},
      // procfs gives size 0 and then yields the text.
      {"a file longer than its size", "/proc/self/status",
       "/proc/self/status changed while it was read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult r = Run({"put", c.path, "/x"}, 20);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    EXPECT_FALSE(Emu().FileContent(bucket_, "/x")) << "nothing is stored";
  }
  EXPECT_EQ(KindOf(fifo), "fifo");
}

// A tree of five readable files and one entry made by `spoil`, sent with
// put -r, with and without --keep-going: the entry is named, the five go
// up whole, and the exit status says the copy is not whole.
void ExpectTreeSentButFor(CliLocalFiles* test, const std::string& spoiled_name,
                          const std::function<void(const std::string&)>& spoil,
                          const std::function<ProcessResult(const std::vector<std::string>&)>& run,
                          const std::string& bucket) {
  TempDir src;
  const std::map<std::string, std::string> files = {
      {"a/1.txt", "one"}, {"a/2.txt", "two"}, {"b/3.txt", "three"},
      {"top.txt", "top"}, {"z/deep/4.txt", "four"}};
  for (const auto& [rel, bytes] : files) {
    fs::create_directories((fs::path(src.path()) / rel).parent_path());
    src.WriteFile(rel, bytes);
  }
  const std::string spoiled = src.path() + "/" + spoiled_name;
  spoil(spoiled);
  struct Mode {
    std::vector<std::string> flags;
    int exit_status;
    bool partial;
  };
  const Mode modes[] = {{{}, 1, false}, {{"--keep-going"}, 2, true}};
  int round = 0;
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.exit_status);
    const std::string remote = "/up" + std::to_string(round++);
    std::vector<std::string> args{"put", "-r"};
    args.insert(args.end(), m.flags.begin(), m.flags.end());
    args.insert(args.end(), {src.path(), remote});
    ProcessResult r = run(args);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, m.exit_status) << r.err;
    EXPECT_TRUE(Contains(r.err, " " + spoiled + ": ")) << "the entry is named: " << r.err;
    EXPECT_TRUE(Contains(r.err, "5 files uploaded, 1 failed")) << r.err;
    EXPECT_EQ(Contains(r.err, "(partial)"), m.partial) << r.err;
    EXPECT_EQ(r.out, "");
    for (const auto& [rel, bytes] : files) {
      EXPECT_EQ(Emu().FileContent(bucket, remote + "/" + rel), std::optional<std::string>(bytes))
          << rel;
    }
    EXPECT_FALSE(Emu().FileContent(bucket, remote + "/" + spoiled_name));
    EXPECT_FALSE(Emu().FileContent(bucket, remote + "/" + spoiled_name + "/secret"));
  }
  (void)test;
}

TEST_F(CliLocalFiles, PutTreeNamesEntriesItCannotSendAndSendsTheRest) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> spoil;
  };
  const Case cases[] = {
      {"a FIFO where a file could be", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }},
      {"a socket", [](const std::string& p) { ASSERT_TRUE(MakeSocketFile(p)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectTreeSentButFor(this, "a/odd", c.spoil,
                         [this](const std::vector<std::string>& args) { return Run(args, 30); },
                         bucket_);
  }
}

// A folder or file of mode 000. Root passes file modes, so vrix runs
// without the capabilities that let it; where even that child can read the
// entry, the test cannot fail and is skipped.
TEST_F(CliLocalFiles, PutTreeNamesFoldersAndFilesClosedToItAndSendsTheRest) {
  TempDir probe;
  const std::string closed = probe.WriteFile("closed", "x");
  ::chmod(closed.c_str(), 0);
  vrixtest::ProcessOptions options;
  options.obey_file_modes = true;
  if (vrixtest::RunProcess({"/bin/cat", closed}, options).exit_status == 0) {
    GTEST_SKIP() << "this process reads files of mode 000 even without CAP_DAC_OVERRIDE";
  }
  struct Case {
    const char* what;
    const char* name;
    std::function<void(const std::string&)> spoil;
  };
  const Case cases[] = {
      {"a folder of mode 000", "b/locked",
       [](const std::string& p) {
         fs::create_directories(p);
         std::ofstream(p + "/secret") << "s";
         ::chmod(p.c_str(), 0);
       }},
      {"a file of mode 000", "b/locked.txt",
       [](const std::string& p) {
         std::ofstream(p) << "s";
         ::chmod(p.c_str(), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectTreeSentButFor(
        this, c.name, c.spoil,
        [this](const std::vector<std::string>& args) { return Run(args, 30, true); }, bucket_);
  }
}

// ---- downloads -------------------------------------------------------------

// A FIFO's reader on a thread of its own. An O_PATH handle kept on the
// FIFO lets the test end a reader that nobody ever writes to, even when
// the FIFO's name was taken away.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path) : keep_(::open(path.c_str(), O_PATH | O_CLOEXEC)) {
    thread_ = std::thread([this, path] {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) got_.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
    });
  }
  // What the reader got once the writer closed (or the test let it go).
  std::string Finish() {
    const std::string self = "/proc/self/fd/" + std::to_string(keep_);
    int release = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (release >= 0) ::close(release);
    thread_.join();
    ::close(keep_);
    return got_;
  }

 private:
  int keep_;
  std::string got_;
  std::thread thread_;
};

TEST_F(CliLocalFiles, GetOntoWhatIsNoRegularFile) {
  const std::string payload = "payload bytes\n";
  Emu().PutFile(bucket_, "/g/f.txt", payload);
  struct Case {
    const char* what;
    // Makes LOCAL in `dir` (and what it names in `other`); false when this
    // machine cannot make it.
    std::function<bool(const std::string& local, const std::string& other)> make;
    int exit_status;
    const char* message;  // for a refusal
    // Where the payload must be found: a path relative to `other`, or
    // "stdout", "fifo"; empty for a refusal.
    std::string lands;
  };
  const Case cases[] = {
      {"a link to a file in another folder",
       [](const std::string& l, const std::string& o) {
         std::ofstream(o + "/real.txt") << "old content";
         return ::symlink((o + "/real.txt").c_str(), l.c_str()) == 0;
       },
       0, "", "real.txt"},
      {"a link to a link to a file",
       [](const std::string& l, const std::string& o) {
         std::ofstream(o + "/real.txt") << "old content";
         return ::symlink("real.txt", (o + "/hop").c_str()) == 0 &&
                ::symlink((o + "/hop").c_str(), l.c_str()) == 0;
       },
       0, "", "real.txt"},
      {"a link to standard output, a pipe",
       [](const std::string& l, const std::string&) {
         return ::symlink("/proc/self/fd/1", l.c_str()) == 0;
       },
       0, "", "stdout"},
      {"a FIFO with a reader",
       [](const std::string& l, const std::string&) { return ::mkfifo(l.c_str(), 0600) == 0; }, 0,
       "", "fifo"},
      {"a character device",
       [](const std::string& l, const std::string&) { return MakeDeviceNode(l, S_IFCHR); }, 0, "",
       ""},
      {"a link to a folder",
       [](const std::string& l, const std::string& o) {
         return ::symlink(o.c_str(), l.c_str()) == 0;
       },
       0, "", "f.txt"},
      {"a socket", [](const std::string& l, const std::string&) { return MakeSocketFile(l); }, 1,
       "is a socket", ""},
      {"a block device",
       [](const std::string& l, const std::string&) { return MakeDeviceNode(l, S_IFBLK); }, 1,
       "is a block device", ""},
      {"a link to nothing",
       [](const std::string& l, const std::string& o) {
         return ::symlink((o + "/absent").c_str(), l.c_str()) == 0;
       },
       1, "is a symbolic link to nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, other;
    const std::string local = dir.path() + "/local";
    if (!c.make(local, other.path())) {
      // Only a device node may be beyond this machine's rights.
      if (errno == EPERM && std::string(c.what).find("device") != std::string::npos) {
        std::cout << "[ NOTE ] cannot make " << c.what << " here; that case is not checked\n";
      } else {
        ADD_FAILURE() << "cannot make " << c.what << ": " << std::strerror(errno);
      }
      continue;
    }
    const std::string before = KindOf(local);
    std::unique_ptr<FifoReader> reader;
    if (c.lands == "fifo") reader = std::make_unique<FifoReader>(local);
    ProcessResult r = Run({"get", "/g/f.txt", local}, 30);
    const std::string read = reader ? reader->Finish() : "";
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
    EXPECT_EQ(KindOf(local), before) << "LOCAL stays what it was";
    EXPECT_TRUE(StrayCompanions(dir.path()).empty());
    EXPECT_TRUE(StrayCompanions(other.path()).empty());
    if (c.exit_status != 0) {
      EXPECT_TRUE(Contains(r.err, "vrix: get /g/f.txt: " + local + " " + c.message)) << r.err;
      continue;
    }
    // Only the closing summary.
    EXPECT_EQ(r.err.rfind("vrix: 1 file, ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (c.lands == "stdout") {
      EXPECT_EQ(r.out, payload);
    } else if (c.lands == "fifo") {
      EXPECT_EQ(read, payload);
    } else if (!c.lands.empty()) {
      EXPECT_EQ(vrixtest::ReadWholeFile(other.path() + "/" + c.lands), payload);
    }
  }
}

TEST_F(CliLocalFiles, GetTreeWritesNothingOutsideItsFolder) {
  const std::map<std::string, std::string> remote = {
      {"docs/a.txt", "a"}, {"docs/b.txt", "b"}, {"top.txt", "top"},
      {"sub/c.txt", "c"}, {"sub/inner/d.txt", "d"}, {"f.fifo", "f"}};
  for (const auto& [rel, bytes] : remote) Emu().PutFile(bucket_, "/t/" + rel, bytes);
  Emu().MakeDir(bucket_, "/t/empty");
  struct Case {
    const char* what;
    const char* planted;  // below LOCALDIR
    std::function<void(const std::string& planted, const std::string& outside)> plant;
    std::vector<std::string> lost;  // the files that cannot come down
    const char* message;
  };
  const Case cases[] = {
      {"a folder that is a link out", "docs",
       [](const std::string& p, const std::string& o) {
         fs::create_directories(o + "/docs");
         ASSERT_EQ(::symlink((o + "/docs").c_str(), p.c_str()), 0);
       },
       {"docs/a.txt", "docs/b.txt"}, "is a symbolic link; not followed"},
      {"a folder deeper that is a link out", "sub/inner",
       [](const std::string& p, const std::string& o) {
         fs::create_directories(fs::path(p).parent_path());
         ASSERT_EQ(::symlink(o.c_str(), p.c_str()), 0);
       },
       {"sub/inner/d.txt"}, "is a symbolic link; not followed"},
      {"an empty folder that is a link out", "empty",
       [](const std::string& p, const std::string& o) {
         ASSERT_EQ(::symlink(o.c_str(), p.c_str()), 0);
       },
       {}, "is a symbolic link; not followed"},
      {"a file that is a link out", "top.txt",
       [](const std::string& p, const std::string& o) {
         ASSERT_EQ(::symlink((o + "/top.txt").c_str(), p.c_str()), 0);
       },
       {"top.txt"}, "is a symbolic link; not replaced"},
      {"a file that is a FIFO", "f.fifo",
       [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       {"f.fifo"}, "is a FIFO; not replaced"},
      {"a folder that is a file", "sub",
       [](const std::string& p, const std::string&) { std::ofstream(p) << "in the way"; },
       {"sub/c.txt", "sub/inner/d.txt"}, "is not a folder"},
  };
  for (const Case& c : cases) {
    for (bool keep_going : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (keep_going ? ", --keep-going" : ""));
      TempDir work;
      const std::string out = work.path() + "/out";
      const std::string outside = work.path() + "/outside";
      fs::create_directories(out);
      fs::create_directories(outside);
      const std::string planted = out + "/" + c.planted;
      c.plant(planted, outside);
      const std::string kind = KindOf(planted);
      std::vector<std::string> args{"get", "-r"};
      if (keep_going) args.push_back("--keep-going");
      args.insert(args.end(), {"/t", out});
      ProcessResult r = Run(args, 30);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.exit_status, keep_going ? 2 : 1) << r.err;
      EXPECT_TRUE(Contains(r.err, planted + " " + c.message)) << r.err;
      EXPECT_EQ(Contains(r.err, "(partial)"), keep_going) << r.err;
      EXPECT_EQ(KindOf(planted), kind) << "the planted entry stays as it was";
      std::size_t outside_entries = 0;
      for (auto it = fs::recursive_directory_iterator(outside); it != fs::recursive_directory_iterator(); ++it) {
        EXPECT_TRUE(it->is_directory()) << "written outside: " << it->path();
        ++outside_entries;
      }
      for (const auto& [rel, bytes] : remote) {
        const bool lost = std::find(c.lost.begin(), c.lost.end(), rel) != c.lost.end();
        if (lost) {
          EXPECT_TRUE(Contains(r.err, "vrix: get /t/" + rel + ": ")) << rel << "\n" << r.err;
        } else {
          EXPECT_EQ(vrixtest::ReadWholeFile(out + "/" + rel), bytes) << rel;
        }
      }
      EXPECT_TRUE(Contains(r.err, std::to_string(remote.size() - c.lost.size()) +
                                      " files downloaded"))
          << r.err;
    }
  }
}

// Names of 255 bytes, the most a folder holds: vrix's temporary file and
// journal beside them must still fit.
TEST_F(CliLocalFiles, NamesAsLongAsAFolderAllowsGoUpComeBackAndResume) {
  TempDir local;
  for (std::size_t length : {std::size_t{242}, std::size_t{243}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".bin";
    const std::string bytes(2500, static_cast<char>('a' + length % 26));
    const std::string file = local.WriteFile(name, bytes);

    // Up in parts with a journal, the first part refused so the journal
    // stays; then again, to completion.
    vrixemu::Fault refuse;
    refuse.api = "/api/vrix_multipart_upload";
    refuse.bucket = bucket_;
    refuse.kind = vrixemu::FaultKind::kCode;
    refuse.code = -1;
    refuse.count = 1;
    Emu().AddFault(refuse);
    ProcessResult r =
        Run({"--jobs", "1", "put", "--resume", "--part-size", "1000", file, "/long/"});
    Emu().ClearFaults();
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_FALSE(Contains(r.err, "too long")) << r.err;
    EXPECT_EQ(StrayCompanions(local.path()).size(), 1u) << "the journal stays for a resume";
    r = Run({"put", "--resume", "--part-size", "1000", file, "/long/"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(StrayCompanions(local.path()).empty()) << "the journal went";
    EXPECT_EQ(Emu().FileContent(bucket_, "/long/" + name), std::optional<std::string>(bytes));

    // Down into a folder (new, then over the file), and as a tree.
    TempDir into;
    for (int round = 0; round < 2; ++round) {
      r = Run({"get", "/long/" + name, into.path()});
      ASSERT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(vrixtest::ReadWholeFile(into.path() + "/" + name), bytes);
    }
    r = Run({"get", "-r", "/long", into.path() + "/tree"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(vrixtest::ReadWholeFile(into.path() + "/tree/" + name), bytes);
    EXPECT_TRUE(StrayCompanions(into.path()).empty());
    ASSERT_EQ(Run({"rm", "-r", "/long"}).exit_status, 0);
  }
}

}  // namespace
}  // namespace clitest
