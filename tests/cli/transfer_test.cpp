// vrix put and get end to end, byte for byte against the emulator, and the
// upload engine in-process with a file that changes while it is read.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "cli_env.h"
#include "remote.h"
#include "upload.h"
#include "upload_journal.h"
#include "vrixsdk/VRIX.h"
#include "vrix/http_comm.h"

// Declared so the resume test can copy this process's own environment into the spawned child's
// envp before adding the emulator host variables.
extern char** environ;

namespace clitest {
namespace {

using vrixtest::ProcessResult;
using vrixtest::TempDir;

// Deterministic for a seed: each char is the low 8 bits of one 32-bit mt19937 draw, so a failing
// case reproduces with the same bytes; n of 0 gives an empty string.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Returns every name in dir except "." and ".."; a folder that cannot be opened gives the same
// empty list as an empty one.
std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

// Run puts the global "--retries 3" ahead of the test's own arguments, so a transient fault is
// retried unless a test passes its own --retries inside args.
class CliTransfer : public CliBucketTest {
 protected:
  ProcessResult Run(const std::vector<std::string>& args) {
    return RunVrix({"--retries", "3"}, args);
  }
};

// Each case fixes how many part requests put must make. With 64 KiB parts, 65537 bytes need 2
// parts and 9*65536+17 need 10. With the default part size, 24 MiB + 5 bytes needs 4, which fits 8
// MiB parts (three full and a 5-byte tail). A file of at most one part, including the empty one,
// goes up as a single upload.
TEST_F(CliTransfer, RoundTripsOfEverySize) {
  constexpr std::size_t kPart = 64 * 1024;
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<std::string> flags;
    // When parts is 0, the case expects one vrix_upload request and no completion; otherwise it
    // expects exactly parts part requests and one completion.
    std::size_t parts;  // 0: one whole upload
  };
  const Case cases[] = {
      {"empty", 0, {"--part-size", "64k"}, 0},
      {"one byte", 1, {"--part-size", "64k"}, 0},
      {"exactly one part", kPart, {"--part-size", "64k"}, 0},
      {"one part and a byte", kPart + 1, {"--part-size", "64k"}, 2},
      {"several parts, four jobs", 9 * kPart + 17, {"--part-size", "64k", "--jobs", "4"}, 10},
      {"default part size", (std::size_t{8} << 20) * 3 + 5, {"--jobs", "4"}, 4},
  };
  // Incremented per case so that no two cases upload the same content.
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = RandomBytes(c.size, seed++);
    // The same local name is rewritten for every case, while the remote path takes the case name,
    // spaces and all.
    const std::string local = dir_.WriteFile("up.bin", bytes);
    const std::string remote = std::string("/t/") + c.name;
    // Clearing the log here means the RequestsTo counts below cover only this case's put.
    Emu().ClearLog();
    std::vector<std::string> args = {"put"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(local);
    args.push_back(remote);
    ProcessResult r = Run(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // A successful put prints nothing on standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(RequestsTo("/api/vrix_multipart_upload").size(), c.parts);
    EXPECT_EQ(RequestsTo("/api/vrix_complete_multipart_upload").size(), c.parts ? 1u : 0u);
    EXPECT_EQ(RequestsTo("/api/vrix_upload").size(), c.parts ? 0u : 1u);
    std::optional<std::string> stored = Emu().FileContent(bucket_, remote);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(*stored == bytes) << "stored " << stored->size() << " bytes of " << bytes.size();

    // The same local path is reused for every case, so each get must replace the previous case's
    // file for the byte comparison to pass.
    const std::string back = dir_.path() + "/back.bin";
    r = Run({"get", remote, back});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(vrixtest::ReadWholeFile(back) == bytes);
  }
}

// A remote destination ending in "/" takes the local file's base name, and a get into an existing
// local folder takes the remote base name; the space checks that the name is passed through
// unchanged.
TEST_F(CliTransfer, PutToAFolderKeepsTheNameAndGetIntoAFolderToo) {
  const std::string local = dir_.WriteFile("name with space.txt", "hello");
  ASSERT_EQ(Run({"put", local, "/in/"}).exit_status, 0);
  EXPECT_EQ(Emu().FileContent(bucket_, "/in/name with space.txt"), std::optional<std::string>("hello"));
  TempDir into;
  ProcessResult r = Run({"get", "/in/name with space.txt", into.path()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(vrixtest::ReadWholeFile(into.path() + "/name with space.txt"), "hello");
}

TEST_F(CliTransfer, SignedDownloadsWork) {
  // Sets the bucket's acl to 0 before the download; the test then expects get to still fetch the
  // exact bytes.
  Emu().SetBucketAcl(bucket_, 0);
  Emu().PutFile(bucket_, "/s/f", "signed bytes");
  const std::string back = dir_.path() + "/f";
  ProcessResult r = Run({"get", "/s/f", back});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(vrixtest::ReadWholeFile(back), "signed bytes");
}

// 5003 bytes in 1000-byte parts make 6 parts: five full parts and a 3-byte tail. The fault answers
// the first two part requests with 503, and the fixture's three retries resend them. Counting
// accepted requests by their offset query field shows that each offset was accepted exactly once
// and that only the two faulted requests were refused.
TEST_F(CliTransfer, AFailedPartIsRetriedAndEveryPartAcceptedOnce) {
  const std::string bytes = RandomBytes(5 * 1000 + 3, 7);
  const std::string local = dir_.WriteFile("parts.bin", bytes);
  vrixemu::Fault fault;
  fault.api = "/api/vrix_multipart_upload";
  fault.bucket = bucket_;
  fault.kind = vrixemu::FaultKind::kStatus;
  fault.status = 503;
  fault.count = 2;
  Emu().AddFault(fault);
  Emu().ClearLog();
  // --jobs is a global flag given before "put", while --part-size belongs to put.
  ProcessResult r = Run({"--jobs", "4", "put", "--part-size", "1000", local, "/p"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // An empty pending list shows that both faulted replies were actually consumed.
  EXPECT_TRUE(Emu().PendingFaults().empty());
  std::map<std::string, int> accepted;
  int refused = 0;
  for (const auto& req : RequestsTo("/api/vrix_multipart_upload")) {
    if (req.verdict == "ok") {
      ++accepted[QueryFields(req.target)["offset"]];
    } else {
      ++refused;
    }
  }
  EXPECT_EQ(refused, 2);
  ASSERT_EQ(accepted.size(), 6u);
  for (const auto& [offset, times] : accepted) EXPECT_EQ(times, 1) << offset;
  EXPECT_TRUE(Emu().FileContent(bucket_, "/p") == bytes);
}

// A missing local file and a local folder without -r both fail with status 1, a part size of 0 is
// a usage error with status 64, and a service refusal is reported with its service code.
TEST_F(CliTransfer, FailuresOfPut) {
  ProcessResult r = Run({"put", dir_.path() + "/missing", "/x"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
  r = Run({"put", dir_.path(), "/x"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
  const std::string local = dir_.WriteFile("f", "abc");
  r = Run({"put", "--part-size", "0", local, "/x"});
  EXPECT_EQ(r.exit_status, 64);
  // Storing /dir/inner makes /dir a non-empty folder on the emulator, so a put to "/dir" without a
  // trailing slash targets the folder itself.
  Emu().PutFile(bucket_, "/dir/inner", "1");
  r = Run({"put", local, "/dir"});
  EXPECT_EQ(r.exit_status, 1) << "a folder is in the way";
  EXPECT_NE(r.err.find("service code 30003"), std::string::npos) << r.err;
}

// The cut fault answers 200 with a 20-byte body against a 100000-byte file. Its count of 100
// outlasts every retry, so get fails on the length check. The folder must then be empty, which
// means the partial download was neither left under its name nor left in a temporary file.
TEST_F(CliTransfer, AnInterruptedGetLeavesNoFileUnderItsName) {
  Emu().PutFile(bucket_, "/big", RandomBytes(100000, 3));
  TempDir into;
  const std::string local = into.path() + "/big";
  vrixemu::Fault cut;  // a reply that ends part-way
  cut.api = "download";
  cut.kind = vrixemu::FaultKind::kStatus;
  cut.status = 200;
  cut.body = "only the first bytes";
  cut.count = 100;
  Emu().AddFault(cut);
  ProcessResult r = Run({"--retries", "1", "get", "/big", local});
  // Clearing at once keeps the unused remainder of the 100-count fault from reaching the next
  // step.
  Emu().ClearFaults();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("the reply holds 20 bytes, the file has 100000"), std::string::npos) << r.err;
  EXPECT_TRUE(FolderEntries(into.path()).empty()) << "neither the file nor a temporary one";

  vrixemu::Fault stall;
  stall.api = "download";
  stall.kind = vrixemu::FaultKind::kStall;
  stall.count = 100;
  Emu().AddFault(stall);
  // With no retries and a 1-second time-out, one stalled reply is enough to fail the get; the
  // folder must again be left empty.
  r = Run({"--retries", "0", "--timeout", "1", "get", "/big", local});
  Emu().ClearFaults();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(FolderEntries(into.path()).empty());

  // Here only the first attempt is cut, so one of the fixture's retries fetches the whole file,
  // and exactly one entry, the file itself, remains.
  cut.count = 1;  // once only: the retry gets the whole file
  Emu().AddFault(cut);
  r = Run({"get", "/big", local});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(vrixtest::ReadWholeFile(local) == *Emu().FileContent(bucket_, "/big"));
  EXPECT_EQ(FolderEntries(into.path()).size(), 1u);
}

// Reports for a missing remote file, for a remote folder given without -r, and for a local parent
// folder that does not exist. The last fails while creating the temporary file, before anything is
// downloaded.
TEST_F(CliTransfer, FailuresOfGet) {
  Emu().MakeDir(bucket_, "/folder");
  ProcessResult r = Run({"get", "/missing", dir_.path() + "/m"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("vrix: get /missing: not found"), std::string::npos) << r.err;
  r = Run({"get", "/folder", dir_.path() + "/m"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
  Emu().PutFile(bucket_, "/f", "1");
  r = Run({"get", "/f", "/nonexistent-folder/f"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("cannot create a temporary file"), std::string::npos) << r.err;
}

// The meter (recognised by "ETA") goes only to standard error. It appears on a terminal unless
// --no-progress is given, and on a pipe only when --progress is given. Standard output stays empty
// throughout.
TEST_F(CliTransfer, ProgressOnlyOnATerminalAndNeverOnStandardOutput) {
  const std::string local = dir_.WriteFile("p.bin", RandomBytes(3000, 5));
  ProcessResult r = VrixOnTerminal({"--config", conf_, "put", "--part-size", "1000", local, "/p"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("ETA"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  r = VrixOnTerminal({"--config", conf_, "--no-progress", "get", "/p", dir_.path() + "/q"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err.find("ETA"), std::string::npos) << r.err;
  r = Run({"get", "/p", dir_.path() + "/q"});  // standard error is a pipe
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Only the closing summary, no meter.
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
  // rfind with position 0 tests for a prefix: 3000 bytes / 1024 = 2.93, printed as "2.9 KiB",
  // followed by the elapsed time.
  EXPECT_EQ(r.err.rfind("vrix: 1 file, 2.9 KiB in ", 0), 0u) << r.err;
  // Exactly one newline, so the summary is the only line written to the pipe.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  r = Run({"--progress", "get", "/p", dir_.path() + "/q"});
  EXPECT_NE(r.err.find("ETA"), std::string::npos) << r.err;
}

// A source that tells, once read, that it changed meanwhile.
class ChangingSource : public vrixsdk::UploadSource {
 public:
  explicit ChangingSource(std::string bytes) : bytes_(std::move(bytes)) {}
  // Reports the size of the held bytes, so the engine plans its parts or a single upload from the
  // string's length.
  std::uint64_t size() const override { return bytes_.size(); }
  // Counts every read and serves the slice of the held bytes at offset.
  vrixsdk::Status ReadAt(std::uint64_t offset, std::size_t length, std::string* out) override {
    ++reads_;
    *out = bytes_.substr(offset, length);
    return vrixsdk::Status();
  }
  // Succeeds only while nothing has been read, so any check the engine makes after reading sees an
  // error containing "changed while it was read".
  vrixsdk::Status CheckUnchanged() override {
    return reads_ > 0 ? vrixsdk::Status::Local("changing changed while it was read")
                      : vrixsdk::Status();
  }

 private:
  std::string bytes_;
  // Atomic, so that ReadAt may run on several threads at once while the count stays exact.
  std::atomic<int> reads_{0};
};

// Drives the upload engine in-process with a source that reports a change once it has been read.
// Size 10 fits in one 1000-byte part and goes as a single upload; size 5000 goes in parts. In both
// cases UploadFile must return false before it commits anything: no completion, no single upload,
// and no stored file.
TEST_F(CliTransfer, AFileChangingWhileReadFailsWithoutCompleting) {
  ::setenv("VRIX_API_HOST", Emu().HostPort().c_str(), 1);  // for clients that read it
  vrixcli::Settings settings;
  settings.client.api_host = Emu().HostPort();
  settings.client.download_host = Emu().HostPort();
  settings.retries = 0;
  vrixcli::Account account;
  account.app_id = kAccessId;
  account.secret_id = kSecretId;
  account.secret_key = kSecretKey;
  // Built from Settings and Account, as the CLI builds its client, but pointed at the emulator for
  // both the API and downloads, with retries at 0.
  std::unique_ptr<vrixsdk::Client> client = vrixcli::MakeClient(settings, account);
  for (std::size_t size : {std::size_t{10}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    ChangingSource source(std::string(size, 'a'));
    vrixcli::UploadPlan plan{bucket_, "/changing", "changing", 1000, 2};
    Emu().ClearLog();
    std::string error;
    std::ostringstream warnings;
    EXPECT_FALSE(vrixcli::UploadFile(*client, source, plan, nullptr, warnings, &error));
    EXPECT_NE(error.find("changed while it was read"), std::string::npos) << error;
    EXPECT_TRUE(RequestsTo("/api/vrix_complete_multipart_upload").empty());
    EXPECT_TRUE(RequestsTo("/api/vrix_upload").empty());
    EXPECT_FALSE(Emu().FileContent(bucket_, "/changing"));
  }
}

// The offsets listed by an upload journal's "part N" lines.
std::set<std::string> JournalParts(const std::string& journal) {
  std::set<std::string> parts;
  std::string text = vrixtest::ReadWholeFile(journal);
  // The search looks for "\npart ", space included, so the "part_size" header line never matches.
  std::size_t pos = 0;
  while ((pos = text.find("\npart ", pos)) != std::string::npos) {
    std::size_t end = text.find('\n', pos + 1);
    // A last line without a closing newline is not counted; a later test relies on this to model a
    // journal cut mid-line.
    if (end == std::string::npos) break;
    // Skips the six characters of "\npart " and keeps the offset text up to the end of the line.
    parts.insert(text.substr(pos + 6, end - pos - 6));
    // Resuming at the newline that ends this line lets the next search match the "\npart " that
    // starts the following line.
    pos = end;
  }
  return parts;
}

// Offsets of the accepted part uploads in the request log since ClearLog.
std::multiset<std::string> AcceptedParts() {
  // A multiset, so a part accepted twice shows up as two entries rather than one.
  std::multiset<std::string> offsets;
  for (const auto& req : RequestsTo("/api/vrix_multipart_upload")) {
    if (req.verdict == "ok") offsets.insert(QueryFields(req.target)["offset"]);
  }
  return offsets;
}

// 7990 bytes in 1000-byte parts make 8 parts, the last one 990 bytes. A single-job put is slowed
// by 150 ms of emulator latency and killed as soon as its journal lists a part. A resumed put must
// then send exactly the offsets the journal lacks. That includes any part the killed run got
// accepted but had not yet journalled.
TEST_F(CliTransfer, AResumedPutSendsOnlyThePartsTheKilledOneLacked) {
  constexpr int kParts = 8;
  const std::string bytes = RandomBytes(kParts * 1000 - 10, 11);
  const std::string local = dir_.WriteFile("resume.bin", bytes);
  const std::string journal = vrixcli::JournalPathFor(local);
  // The journal sits beside the local file under a dot-prefixed name with the ".vrix-upload"
  // suffix.
  EXPECT_EQ(journal, dir_.path() + "/.resume.bin.vrix-upload");

  // Start a slow upload, one part at a time, and kill it once the journal
  // holds an accepted part: woken by inotify, not by the clock.
  int watch_fd = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch_fd, 0);
  // Watching the folder catches each write to the journal, since the journal lives in the same
  // folder.
  ASSERT_GE(inotify_add_watch(watch_fd, dir_.path().c_str(), IN_MODIFY | IN_CLOSE_WRITE), 0);
  Emu().SetLatencyMs(150);
  Emu().ClearLog();
  // Taken before the spawn, so that the wait below covers every connection the killed process
  // opens.
  const std::uint64_t connections_before = Emu().ConnectionMark();
  // Spawned directly rather than through Run, so that the test holds the pid and can kill the put
  // mid-upload.
  std::vector<std::string> args = {VRIX_BIN, "--config", conf_, "--jobs", "1", "put", "--resume",
                                   "--part-size", "1000", local, "/resumed"};
  std::vector<char*> argv;
  // The char pointers point into args and env_text, which must stay alive until posix_spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  // The emulator hosts are appended after the inherited environment.
  env_text.push_back("VRIX_API_HOST=" + Emu().HostPort());
  env_text.push_back("VRIX_DOWNLOAD_HOST=" + Emu().HostPort());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, VRIX_BIN, nullptr, nullptr, argv.data(), envp.data()), 0);
  bool recorded = false;
  while (!recorded) {
    pollfd p{watch_fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;  // a guard against a hang, not a pace
    char events[4096];
    // The events are read only to drain them, so that the next poll blocks; the journal itself is
    // re-read to decide whether to stop.
    if (read(watch_fd, events, sizeof events) <= 0) break;
    recorded = !JournalParts(journal).empty();
  }
  // SIGKILL gives the put no chance to tidy up, so the journal stays as it was at the moment of
  // the kill.
  kill(pid, SIGKILL);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(watch_fd);
  // A part the killed upload had sent may still be handled: its outcome is
  // logged before its connection closes, and must not be taken for one of
  // the resumed upload's.
  ASSERT_TRUE(Emu().WaitUntilClosedSince(connections_before, std::chrono::seconds(60)));
  Emu().SetLatencyMs(0);
  ASSERT_TRUE(recorded) << "the journal never recorded a part";
  // The kill can lose the race with a put that has already finished; this assertion tells that
  // case apart from a real resume failure.
  ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the upload finished before it was killed";
  EXPECT_FALSE(Emu().FileContent(bucket_, "/resumed"));

  const std::set<std::string> journalled = JournalParts(journal);
  // Fewer than all 8 parts, so that the resumed put still has something to send.
  ASSERT_LT(journalled.size(), static_cast<std::size_t>(kParts));
  std::multiset<std::string> before = AcceptedParts();
  // Every part the journal lists must have been accepted by the service exactly once, so a journal
  // line is written only after its part was accepted.
  for (const std::string& p : journalled) EXPECT_EQ(before.count(p), 1u) << p;

  Emu().ClearLog();
  ProcessResult r = Run({"--jobs", "3", "put", "--resume", "--part-size", "1000", local, "/resumed"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::multiset<std::string> expected;
  for (int i = 0; i < kParts; ++i) {
    // Offsets are decimal text (0, 1000, ..., 7000), matching both the journal lines and the
    // query's offset field.
    if (!journalled.count(std::to_string(i * 1000))) expected.insert(std::to_string(i * 1000));
  }
  EXPECT_EQ(AcceptedParts(), expected);
  EXPECT_EQ(RequestsTo("/api/vrix_complete_multipart_upload").size(), 1u);
  EXPECT_TRUE(Emu().FileContent(bucket_, "/resumed") == bytes);
  EXPECT_FALSE(std::filesystem::exists(journal)) << "the journal goes on completion";
}

// A journal that does not match this upload, or cannot be parsed, makes "put --resume" fail with
// status 1 and leave the journal in place. A matching journal whose last line is cut is still
// used.
TEST_F(CliTransfer, AJournalOfAnotherUploadIsRefused) {
  const std::string local = dir_.WriteFile("j.bin", RandomBytes(3000, 12));
  const std::string journal = vrixcli::JournalPathFor(local);
  struct Case {
    const char* name;
    std::string text;  // after the header line
    const char* message;
  };
  // A journal written for this file, then changed one field at a time.
  vrixcli::FileStamp stamp;
  {
    std::string error;
    ASSERT_TRUE(vrixcli::StampOf(local, &stamp, &error)) << error;
  }
  // Builds a header that matches the local file except for the given path, size and part size; the
  // mtime always comes from the real file.
  auto header = [&](const std::string& path, std::uint64_t size, std::uint64_t part) {
    return "vrix-upload 1\nbucket " + bucket_ + "\npath " + path + "\nsize " +
           std::to_string(size) + "\nmtime_ns " + std::to_string(stamp.mtime_ns) +
           "\npart_size " + std::to_string(part) + "\n";
  };
  // 2999 differs from the file's 3000 bytes. The offset 17 is not a multiple of the 1000-byte part
  // size.
  const Case cases[] = {
      {"file changed", header("/j", 2999, 1000), "belongs to another upload"},
      {"other destination", header("/k", 3000, 1000), "belongs to another upload"},
      {"other part size", header("/j", 3000, 500), "belongs to another upload"},
      {"damaged", header("/j", 3000, 1000) + "upload_id 5eed\npart 17\n", "damaged"},
      // Without the id its parts cannot be found again.
      {"no upload id", header("/j", 3000, 1000) + "part 1000\n", "damaged"},
      // Read in 64 bits, 2^64 wraps to 0 and would pass for the first part,
      // which the upload would then never send.
      {"an offset beyond 64 bits", header("/j", 3000, 1000) + "upload_id 5eed\npart 18446744073709551616\n", "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written under the same name that JournalPathFor produced for j.bin, so the put finds it.
    dir_.WriteFile(".j.bin.vrix-upload", c.text);
    Emu().ClearLog();
    ProcessResult r = Run({"put", "--resume", "--part-size", "1000", local, "/j"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Only this upload's destinations count: a part of an upload killed
    // in an earlier test may still reach the shared emulator's log.
    for (const auto& request : RequestsTo("/api/vrix_multipart_upload")) {
      // The trailing "&" anchors the encoded path value, so only requests for exactly /j or /k
      // count.
      EXPECT_EQ(request.target.find("path=%2Fj&"), std::string::npos) << request.target;
      EXPECT_EQ(request.target.find("path=%2Fk&"), std::string::npos) << request.target;
    }
    EXPECT_TRUE(std::filesystem::exists(journal)) << "a refused journal is left for the user";
  }
  // The matching journal with a cut last line, after the part it lists
  // went up: the other parts go, and the file completes whole.
  {
    vrixcli::Settings settings;
    settings.client.api_host = Emu().HostPort();
    settings.client.download_host = Emu().HostPort();
    // One part sent on its own, through the low-level client.
    vrixsdk::VRIX client(kAccessId, kSecretKey, kSecretId, settings.client);
    std::string reply;
    vrixsdk::VRIXParams p{{"bucketId", bucket_}, {"path", "/j"}, {"vrixFile", "j.bin"},
                          {"offset", "1000"}, {"uploadId", "5eed"}};
    // Uploads bytes 1000 to 1999 of the file under the id 5eed, the same id the journal below
    // names.
    ASSERT_TRUE(client.UPLOADMULTIPARTCONTENT(
        reply, p, vrixtest::ReadWholeFile(local).substr(1000, 1000))) << reply;
  }
  // The last line "part 20" has no newline, so it is left out. The resume skips offset 1000 and
  // sends offsets 0 and 2000.
  dir_.WriteFile(".j.bin.vrix-upload", header("/j", 3000, 1000) + "upload_id 5eed\npart 1000\npart 20");
  Emu().ClearLog();
  ProcessResult r = Run({"put", "--resume", "--part-size", "1000", local, "/j"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(AcceptedParts(), (std::multiset<std::string>{"0", "2000"}));
  EXPECT_TRUE(Emu().FileContent(bucket_, "/j") == vrixtest::ReadWholeFile(local));
  EXPECT_FALSE(std::filesystem::exists(journal));
}

// A journal whose parts the service no longer holds (they were completed or
// dropped there): one warning naming the journal, then the upload starts
// over once and completes whole.
TEST_F(CliTransfer, AJournalTheServiceNoLongerHonoursStartsTheUploadOver) {
  // The journal matches the file in every field but names upload id 0dd and part 0, which the
  // service does not hold. The first pass skips offset 0 because the journal lists it. After the
  // restart, all three offsets go again.
  const std::string local = dir_.WriteFile("h.bin", RandomBytes(3000, 21));
  const std::string journal = vrixcli::JournalPathFor(local);
  vrixcli::FileStamp stamp;
  std::string error;
  ASSERT_TRUE(vrixcli::StampOf(local, &stamp, &error)) << error;
  const std::string header = "vrix-upload 1\nbucket " + bucket_ + "\npath /h\nsize 3000\nmtime_ns " +
                             std::to_string(stamp.mtime_ns) + "\npart_size 1000\n";
  // The journal says part 0 went up; the service holds none of it.
  dir_.WriteFile(".h.bin.vrix-upload", header + "upload_id 0dd\npart 0\n");
  Emu().ClearLog();
  // -q silences everything else, so the single line on standard error must be the warning.
  ProcessResult r = Run({"-q", "put", "--resume", "--part-size", "1000", local, "/h"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("no longer holds the parts listed in " + journal), std::string::npos) << r.err;
  EXPECT_TRUE(Emu().FileContent(bucket_, "/h") == vrixtest::ReadWholeFile(local));
  EXPECT_FALSE(std::filesystem::exists(journal));
  // Parts 1000 and 2000 went twice (before and after starting over), part
  // 0 once: the restart sent every part again.
  EXPECT_EQ(AcceptedParts(), (std::multiset<std::string>{"0", "1000", "1000", "2000", "2000"}));
}

// Parts left behind by an upload in parts that never completed (here one
// sent with no upload id, past the end of the file) never reach a later put
// of the same path: the put stores exactly the file, and its completion
// drops the stale part.
TEST_F(CliTransfer, PartsLeftByAnotherUploadNeverReachAPut) {
  // A part for /stale is sent with no upload id, at offset 2048, holding 1024 'o' bytes. The
  // 2048-byte local file in 1 KiB parts uses offsets 0 and 1024 only, so the stale part lies
  // wholly past its end. The stored file must still equal the local file.
  vrixcli::Settings settings;
  settings.client.api_host = Emu().HostPort();
  vrixsdk::VRIX client(kAccessId, kSecretKey, kSecretId, settings.client);
  std::string reply;
  vrixsdk::VRIXParams p{{"bucketId", bucket_}, {"path", "/stale"}, {"vrixFile", "s.bin"},
                        {"offset", "2048"}};
  ASSERT_TRUE(client.UPLOADMULTIPARTCONTENT(reply, p, std::string(1024, 'o'))) << reply;
  const std::string local = dir_.WriteFile("s.bin", RandomBytes(2048, 22));
  // -q works even after the positional arguments.
  ProcessResult r = Run({"put", "--part-size", "1k", local, "/stale", "-q"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Emu().FileContent(bucket_, "/stale") == vrixtest::ReadWholeFile(local));
  // The abandoned part went with that completion.
  vrixsdk::VRIXParams complete{{"bucketId", bucket_}, {"path", "/stale"}};
  // A second completion of the same path must fail with "no parts", which shows that the first
  // completion dropped the stale part as well.
  EXPECT_FALSE(client.COMPLETEUPLOADMULTIPART(reply, complete)) << reply;
  EXPECT_NE(reply.find("no parts"), std::string::npos) << reply;
}

// The deeper folder holds four files against the emulator's page size of 3, so listing it takes
// more than one page. /t2 shares a prefix with /t and must survive. The log must show every list
// request before the first removal, and folders removed deepest first.
TEST_F(CliTransfer, RmRecursiveRemovesTheWholeTreeAndNothingElse) {
  Emu().PutFile(bucket_, "/t/a", "1");
  Emu().PutFile(bucket_, "/t/sub/b", "2");
  Emu().PutFile(bucket_, "/t/sub/deeper/c", "3");
  Emu().PutFile(bucket_, "/t/sub/deeper/d", "4");  // more than a page with the emulator's size 3
  Emu().PutFile(bucket_, "/t/sub/deeper/e", "5");
  Emu().PutFile(bucket_, "/t/sub/deeper/f", "6");
  Emu().MakeDir(bucket_, "/t/empty");
  Emu().PutFile(bucket_, "/t2/keep", "k");  // a sibling whose name starts alike
  Emu().ClearLog();
  ProcessResult r = Run({"rm", "-r", "/t"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const char* gone : {"/t", "/t/sub", "/t/sub/deeper", "/t/empty"}) {
    SCOPED_TRACE(gone);
    ProcessResult s = Run({"stat", gone});
    EXPECT_EQ(s.exit_status, 1);
    EXPECT_NE(s.err.find("not found"), std::string::npos) << s.err;
  }
  EXPECT_FALSE(Emu().FileContent(bucket_, "/t/sub/deeper/f"));
  EXPECT_EQ(Emu().FileContent(bucket_, "/t2/keep"), std::optional<std::string>("k"));
  // Listed whole before the first removal; directories deepest first.
  std::vector<std::string> log = Emu().RequestLog();
  std::size_t last_list = 0, first_rm = log.size();
  std::vector<std::string> rmdirs;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].find("/api/vrix_list_file") != std::string::npos) last_list = i;
    // The trailing space in the API name keeps a longer API name that starts alike from matching.
    const bool rmdir = log[i].find("/api/vrix_rmdir ") != std::string::npos;
    if (rmdir || log[i].find("/api/vrix_delete_file ") != std::string::npos) {
      first_rm = std::min(first_rm, i);
    }
    if (rmdir) {
      std::size_t at = log[i].find("path=");
      // Keeps the path value up to the next "&" or space in the logged request line.
      rmdirs.push_back(log[i].substr(at + 5, log[i].find_first_of("& ", at) - at - 5));
    }
  }
  EXPECT_LT(last_list, first_rm);
  // Each of these holds a 1-based position in rmdirs, so 0 means that folder was never removed.
  std::size_t deeper = 0, sub = 0, top = 0;
  for (std::size_t i = 0; i < rmdirs.size(); ++i) {
    if (rmdirs[i] == "/t/sub/deeper") deeper = i + 1;
    if (rmdirs[i] == "/t/sub") sub = i + 1;
    if (rmdirs[i] == "/t") top = i + 1;
  }
  EXPECT_TRUE(deeper && sub && top && deeper < sub && sub < top) << ::testing::PrintToString(rmdirs);

  // A missing tree, and the root without --force.
  r = Run({"rm", "-r", "/nothing"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("not found"), std::string::npos) << r.err;
  // Removing the root without --force is a usage error (status 64) and removes nothing; with
  // --force, even /t2 goes.
  r = Run({"rm", "-r", "/"});
  EXPECT_EQ(r.exit_status, 64);
  EXPECT_NE(r.err.find("without --force"), std::string::npos) << r.err;
  EXPECT_EQ(Emu().FileContent(bucket_, "/t2/keep"), std::optional<std::string>("k"));
  r = Run({"rm", "-r", "--force", "/"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(Emu().FileContent(bucket_, "/t2/keep"));
  EXPECT_EQ(Run({"stat", "/t2"}).exit_status, 1);
}

// The tree holds an empty file, a file of 2500 bytes that goes up in three 1000-byte parts,
// nesting three folders deep, and an empty folder. A recursive put and a recursive get into a new
// local path must reproduce all of it, and nothing more.
TEST_F(CliTransfer, TreesGoUpAndComeBackWhole) {
  namespace fs = std::filesystem;
  TempDir src;
  const std::map<std::string, std::string> files = {
      {"top.txt", "top"},
      {"a/one.bin", RandomBytes(2500, 21)},  // goes up in parts
      {"a/b/two", ""},
      {"a/b/c/three", "3"},
  };
  for (const auto& [rel, bytes] : files) {
    // Parent folders are made first, so the nested relative names can be written.
    fs::create_directories((fs::path(src.path()) / rel).parent_path());
    src.WriteFile(rel, bytes);
  }
  fs::create_directories(fs::path(src.path()) / "empty");
  ProcessResult r = Run({"put", "-r", "--part-size", "1000", src.path(), "/up"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const auto& [rel, bytes] : files) {
    SCOPED_TRACE(rel);
    EXPECT_TRUE(Emu().FileContent(bucket_, "/up/" + rel) == bytes);
  }
  // An exit status of 0 for stat shows that the empty local folder was created on the service too.
  EXPECT_EQ(Run({"stat", "/up/empty"}).exit_status, 0);

  TempDir dst;
  const std::string into = dst.path() + "/copy";
  // "copy" does not exist yet, so get -r creates it and fills it with the contents of /up.
  r = Run({"get", "-r", "/up", into});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const auto& [rel, bytes] : files) {
    SCOPED_TRACE(rel);
    EXPECT_TRUE(vrixtest::ReadWholeFile(into + "/" + rel) == bytes);
  }
  EXPECT_TRUE(fs::is_directory(into + "/empty"));
  std::size_t count = 0;
  // The recursive iterator counts both files and folders.
  for (auto it = fs::recursive_directory_iterator(into); it != fs::recursive_directory_iterator(); ++it) {
    ++count;
  }
  EXPECT_EQ(count, 8u) << "4 files and 4 folders (a, a/b, a/b/c, empty), nothing else";

  r = Run({"get", "-r", "/absent", into});
  EXPECT_EQ(r.exit_status, 1);
}

// Without --force, removing a non-empty bucket fails and leaves its files in place; with --force
// it empties the bucket, then removes it.
TEST_F(CliTransfer, BucketRmForceEmptiesTheBucketFirst) {
  const std::string other = bucket_ + "-full";
  Emu().AddBucket(other);
  Emu().PutFile(other, "/x/y/z", "z");
  Emu().PutFile(other, "/w", "w");
  ProcessResult r = Run({"bucket", "rm", other});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("not empty"), std::string::npos) << r.err;
  EXPECT_EQ(Emu().FileContent(other, "/w"), std::optional<std::string>("w"));
  r = Run({"bucket", "rm", "--force", other});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(Emu().FileContent(other, "/x/y/z"));
  r = Run({"bucket", "info", other});
  EXPECT_EQ(r.exit_status, 1) << "the bucket is gone";
}

// The SDK's streamed GET against the emulator's download host: the body goes
// to the sink whatever max_reply_bytes says, while the stall time-out, the
// sink's refusal and an error status still end the transfer as failures.
TEST_F(CliTransfer, StreamedGetOfTheTransport) {
  const std::string bytes = RandomBytes(300000, 31);
  Emu().PutFile(bucket_, "/stream/f", bytes);
  vrixsdk::ClientOptions options;
  options.api_host = Emu().HostPort();
  options.download_host = Emu().HostPort();
  // The stall case below relies on this 1-second stall time-out.
  options.max_reply_bytes = 1000;  // far below the file
  options.stall_timeout_seconds = 1;
  vrixsdk::VRIX client(kAccessId, kSecretKey, kSecretId, options);
  std::string url;
  vrixsdk::VRIXParams p{{"bucketId", bucket_}, {"path", "/stream/f"}};
  ASSERT_TRUE(client.GETDownLoadUrl(url, p)) << url;

  vrixsdk::HTTPCOMM http(options);
  std::string got;
  std::size_t pieces = 0;
  // Each piece is appended and counted. Returning true lets the transfer go on; the first case's
  // sink returns false to stop it.
  auto collect = [&](const char* d, std::size_t n) {
    got.append(d, n);
    ++pieces;
    return true;
  };
  ASSERT_TRUE(http.get_stream(url, {}, collect)) << http.LastTransfer().error;
  EXPECT_TRUE(got == bytes) << got.size();
  EXPECT_GT(pieces, 1u) << "the body arrives piece by piece";
  EXPECT_EQ(http.GetHttpData(), "") << "a streamed body is not kept";
  // The cap still holds for a kept reply on the same object.
  EXPECT_FALSE(http.get(url, {}));
  EXPECT_LE(http.GetHttpData().size(), 1000u) << http.LastTransfer().error;

  struct Case {
    const char* name;
    std::string url;
    std::function<void()> arrange;
    std::function<bool(const char*, std::size_t)> sink;
    long status;  // the status the failed transfer reports
    const char* error;
  };
  vrixemu::Fault stall;
  stall.api = "download";
  stall.kind = vrixemu::FaultKind::kStall;
  stall.count = 1;
  // Keeps the URL up to the object path and replaces the path, so the request names a file that
  // does not exist.
  const std::string missing = url.substr(0, url.find("/stream/f")) + "/stream/none";
  // A refusing sink fails with status 200 and its own message, a stall reports status 0, and a
  // missing file reports 404.
  const Case cases[] = {
      {"the sink refuses", url, [] {}, [](const char*, std::size_t) { return false; }, 200,
       "receiver of the body stopped"},
      {"a stalled reply", url, [&] { Emu().AddFault(stall); }, collect, 0, ""},
      {"no such file", missing, [] {}, collect, 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    got.clear();
    // The fault is cleared right after each transfer, so a stall meant for one case never reaches
    // the next.
    EXPECT_FALSE(http.get_stream(c.url, {}, c.sink));
    Emu().ClearFaults();
    EXPECT_EQ(http.LastTransfer().http_status, c.status);
    // find("") returns 0, so cases with an empty error string check only the status.
    EXPECT_NE(http.LastTransfer().error.find(c.error), std::string::npos)
        << http.LastTransfer().error;
    if (c.status == 404) {
      // The body of the 404 reply must not reach the sink.
      EXPECT_EQ(got, "") << "an error body is not the file";
    }
  }
}

}  // namespace
}  // namespace clitest
