// vrix end to end: the program frame (flags, exit statuses, configuration)
// and the commands on directories, objects and buckets.
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "cli_env.h"

namespace clitest {
namespace {

using vrixtest::ProcessOptions;
using vrixtest::ProcessResult;
using vrixtest::TempDir;

struct FrameCase {
  const char* name;
  std::vector<std::string> args;  // "@CONF" becomes the config path
  std::map<std::string, std::string> env;
  int status;
  const char* out_has;  // on standard output ("" for no check)
  const char* err_has;  // on standard error
};

TEST(CliFrame, ExitStatusesAndMessages) {
  TempDir dir;
  Emu().AddBucket("frame");
  const std::string conf = WriteConfig(dir, "frame");
  const std::string no_key = dir.WriteFile("nokey.ini", "[SrcStorageInfo]\nSrcStorageAppId=1\n");
  const FrameCase cases[] = {
      {"help", {"--help"}, {}, 0, "64  usage error", ""},
      {"subcommand help", {"stat", "--help"}, {}, 0, "Usage: vrix stat", ""},
      {"nested help", {"bucket", "rm", "-h"}, {}, 0, "--force", ""},
      {"version", {"--version"}, {}, 0, "vrix 1.4.0 (SDK VRIX_CPP_SDK_V1.4)\n", ""},
      {"no subcommand", {}, {}, 64, "", "vrix: "},
      {"unknown flag", {"--bogus", "stat", "/"}, {}, 64, "", "--bogus"},
      {"jobs out of range", {"--jobs", "0", "stat", "/"}, {}, 64, "", "--jobs"},
      {"missing argument", {"--config", "@CONF", "mv", "/a"}, {}, 64, "", "DST"},
      {"field without =", {"--config", "@CONF", "meta", "set", "/a", "x"}, {}, 64, "", "KEY=VALUE"},
      {"reserved field", {"--config", "@CONF", "meta", "set", "/a", "bucketId=x"}, {}, 64, "", "bucketId"},
      {"no config", {"stat", "/"}, {{"VRIX_CONFIG", ""}, {"XDG_CONFIG_HOME", dir.path()}}, 78, "",
       "no configuration file"},
      {"config missing", {"--config", "/nonexistent/vrix.ini", "stat", "/"}, {}, 78, "",
       "configuration /nonexistent/vrix.ini: cannot be read: No such file or directory"},
      {"config lacks a key", {"--config", no_key, "stat", "/"}, {}, 78, "", "SrcStorageAccessKey"},
      {"bad env value", {"--config", "@CONF", "stat", "/"}, {{"VRIX_JOBS", "many"}}, 78, "", "VRIX_JOBS"},
      {"flag beats env", {"--config", "@CONF", "--jobs", "4", "stat", "/"}, {{"VRIX_JOBS", "many"}}, 0, "type: dir", ""},
      {"config from env", {"stat", "/"}, {{"VRIX_CONFIG", conf}}, 0, "type: dir", ""},
      {"bucket flag", {"--config", "@CONF", "--bucket", "nosuch", "stat", "/"}, {}, 1, "", "service code 20001"},
      {"bucket from env", {"--config", "@CONF", "stat", "/"}, {{"VRIX_BUCKET", "nosuch"}}, 1, "", "bucket not found"},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
      if (a == "@CONF") a = conf;
    }
    ProcessOptions options;
    options.env = c.env;
    if (options.env.count("VRIX_CONFIG") == 0) options.env["VRIX_CONFIG"] = "";
    ProcessResult r = Vrix(args, options);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kSecretKey), std::string::npos);
    EXPECT_EQ(r.err.find("sign="), std::string::npos);
  }
}

// Faults of the configuration file, named for what they are; the INI
// reader alone would pass the first two over in silence and call the rest
// "empty sec:... item:...".
TEST(CliFrame, ConfigurationFaultsAreNamedForWhatTheyAre) {
  TempDir dir;
  Emu().AddBucket("conf");
  const std::string keys =
      "SrcStorageAppId=" + std::string(kAccessId) + "\nSrcStorageAccessKey=" + kSecretId +
      "\nSrcStorageSecretKey=" + kSecretKey + "\nSrcStorageBucket=conf\n";
  const std::string long_comment = "; " + std::string(1100, 'x') + "\n";
  const struct {
    const char* name;
    std::string text;
    const char* says;  // "" for a file that works
  } cases[] = {
      {"a long line before the keys", "[SrcStorageInfo]\n" + long_comment + keys,
       "line 2 is longer than 1023 bytes; nothing from there on would be read"},
      {"a long line after the keys", "[SrcStorageInfo]\n" + keys + long_comment,
       "line 6 is longer than 1023 bytes"},
      {"a line of 1023 bytes and CR LF", "[SrcStorageInfo]\r\n; " + std::string(1020, 'x') + "\r\n" + keys, ""},
      {"the section twice", "[SrcStorageInfo]\n" + keys + "[Other]\n[SrcStorageInfo]\nSrcStorageBucket=x\n",
       "section [SrcStorageInfo] is given twice (lines 1 and 7)"},
      {"no section", keys, "no section [SrcStorageInfo] (line 1 sets SrcStorageAppId before any section)"},
      {"a key in another section", "[SrcStorageInfo]\nSrcStorageAccessKey=a\nSrcStorageSecretKey=b\n[Other]\nSrcStorageAppId=1\n",
       "section [SrcStorageInfo] has no key SrcStorageAppId (line 5 sets SrcStorageAppId in section [Other])"},
      {"a key without a value", "[SrcStorageInfo]\n" + keys + "SrcStorageSecretKey =  \n",
       "key SrcStorageSecretKey on line 6 has no value"},
      {"a section line without ]", "[SrcStorageInfo\n" + keys, "line 1 opens a section with \"[\" but has no \"]\""},
      {"comments, blanks and spaces", "; comment\n\n  [SrcStorageInfo]  \n# other\n" + keys, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string conf = dir.WriteFile("c.ini", c.text);
    ::chmod(conf.c_str(), 0600);
    ProcessResult r = Vrix({"--config", conf, "stat", "/"});
    if (*c.says == '\0') {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.exit_status, 78);
    EXPECT_EQ(r.err.rfind("vrix: configuration " + conf + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("empty sec:"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(CliFrame, WarnsWhenTheConfigurationIsReadableByOthers) {
  TempDir dir;
  Emu().AddBucket("perm");
  const std::string conf = WriteConfig(dir, "perm");
  for (mode_t mode : {0600, 0640, 0604}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(conf.c_str(), mode), 0);
    ProcessResult r = Vrix({"--config", conf, "stat", "/"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    bool warned = r.err.find("can be read by group or others") != std::string::npos;
    EXPECT_EQ(warned, mode != 0600) << r.err;
  }
}

class CliCommands : public CliBucketTest {
 protected:
  ProcessResult Run(const std::vector<std::string>& args) {
    return RunVrix({"--retries", "2"}, args);
  }
  bool Exists(const std::string& path) {
    ProcessResult r = Run({"stat", path});
    return r.exit_status == 0;
  }
};

TEST_F(CliCommands, MkdirNeedsItsParentUnlessParents) {
  ProcessResult r = Run({"mkdir", "/a/b"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("parent directory /a not found"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists("/a"));

  EXPECT_EQ(Run({"mkdir", "-p", "/a/b/c"}).exit_status, 0);
  EXPECT_EQ(Run({"mkdir", "-p", "/a/b"}).exit_status, 0) << "an existing folder is fine with -p";
  EXPECT_EQ(Run({"mkdir", "/a/d"}).exit_status, 0);
  r = Run({"mkdir", "/a/d"});
  EXPECT_EQ(r.exit_status, 1) << "exists already";
  EXPECT_NE(r.err.find("vrix: mkdir /a/d: service code"), std::string::npos) << r.err;

  Emu().PutFile(bucket_, "/f", "x");
  r = Run({"mkdir", "-p", "/f/g"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("/f: exists and is not a directory"), std::string::npos) << r.err;

  r = Run({"--json", "stat", "/a/b/c"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("\"type\":\"dir\""), std::string::npos) << r.out;
}

TEST_F(CliCommands, StatPrintsAttributesOrNotFound) {
  Emu().PutFile(bucket_, "/docs/a\nb.txt", "12345");
  ProcessResult r = Run({"meta", "set", "/docs/a\nb.txt", "color=blue", "owner=Zoë"});
  ASSERT_EQ(r.exit_status, 0) << r.err;

  r = Run({"stat", "/docs/a\nb.txt"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "path: /docs/a\\x0ab.txt\ntype: file\nsize: 5\nmeta.color: blue\nmeta.owner: Zoë\n");

  r = Run({"--json", "stat", "docs//a\nb.txt"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"path\":\"/docs/a\\nb.txt\",\"type\":\"file\",\"size\":5,"
            "\"meta\":{\"color\":\"blue\",\"owner\":\"Zoë\"}}\n");

  r = Run({"stat", "/docs/missing"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("vrix: stat /docs/missing: not found"), std::string::npos) << r.err;

  r = Run({"meta", "set", "/docs/missing", "a=b"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("service code 30001"), std::string::npos) << r.err;
}

TEST_F(CliCommands, MvRmAndRmdir) {
  Emu().PutFile(bucket_, "/d/x", "xx");
  Emu().PutFile(bucket_, "/d/keep", "k");
  EXPECT_EQ(Run({"mv", "/d/x", "/d/y"}).exit_status, 0);
  EXPECT_FALSE(Emu().FileContent(bucket_, "/d/x"));
  EXPECT_EQ(Emu().FileContent(bucket_, "/d/y"), std::optional<std::string>("xx"));
  ProcessResult r = Run({"mv", "/d/nothing", "/d/z"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("vrix: mv /d/nothing /d/z: service code 30001"), std::string::npos) << r.err;

  r = Run({"rmdir", "/d"});
  EXPECT_EQ(r.exit_status, 1) << "not empty";
  EXPECT_TRUE(Exists("/d"));

  // One missing file fails the command, the others are still removed.
  r = Run({"rm", "/d/y", "/d/nope", "d/keep"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("vrix: rm /d/nope:"), std::string::npos) << r.err;
  EXPECT_FALSE(Emu().FileContent(bucket_, "/d/y"));
  EXPECT_FALSE(Emu().FileContent(bucket_, "/d/keep"));
  EXPECT_EQ(Run({"rm", "/"}).exit_status, 1);

  EXPECT_EQ(Run({"rmdir", "/d"}).exit_status, 0);
  EXPECT_FALSE(Exists("/d"));
}

TEST_F(CliCommands, BucketCommands) {
  const std::string name = bucket_ + "-new";
  ProcessResult r = Run({"bucket", "create", name});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  r = Run({"bucket", "create", name});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("service code 20002"), std::string::npos) << r.err;

  r = Run({"bucket", "ls"});
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("\n" + name + "\n"), std::string::npos) << r.out;

  EXPECT_EQ(Run({"bucket", "set", name, "acl=0"}).exit_status, 0);
  r = Run({"--json", "bucket", "info", name});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"name\":\"" + name + "\",\"acl\":0,\"signed_downloads\":true}\n");
  r = Run({"bucket", "set", name, "acl=zero"});
  EXPECT_EQ(r.exit_status, 1);
  r = Run({"bucket", "info"});  // the configured bucket
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("name: " + bucket_), std::string::npos) << r.out;
  EXPECT_EQ(Run({"bucket", "info", "nosuch-bucket"}).exit_status, 1);

  Emu().PutFile(name, "/f", "1");
  r = Run({"bucket", "rm", name});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("not empty"), std::string::npos) << r.err;
  EXPECT_EQ(Emu().FileContent(name, "/f"), std::optional<std::string>("1"));
  EXPECT_EQ(Run({"rm", "--bucket", name, "/f"}).exit_status, 0);
  EXPECT_EQ(Run({"bucket", "rm", name}).exit_status, 0);
  r = Run({"bucket", "ls"});
  EXPECT_EQ(r.out.find("\n" + name + "\n"), std::string::npos) << r.out;
}

TEST_F(CliCommands, TransientFailuresAreRetriedFinalOnesAreNot) {
  Emu().PutFile(bucket_, "/f", "abc");
  vrixemu::Fault fault;
  fault.api = "/api/vrix_get_meta";
  fault.bucket = bucket_;
  fault.kind = vrixemu::FaultKind::kStatus;
  fault.status = 503;
  fault.count = 2;
  Emu().AddFault(fault);
  ProcessResult r = Run({"stat", "/f"});  // --retries 2
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Emu().PendingFaults().empty());

  fault.count = 3;
  Emu().AddFault(fault);
  r = Run({"stat", "/f"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(Emu().PendingFaults().empty()) << "three tries in all";

  fault.kind = vrixemu::FaultKind::kCode;
  fault.code = 10006;
  fault.msg = "signature mismatch";
  fault.count = 2;
  Emu().AddFault(fault);
  r = Run({"stat", "/f"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("service code 10006: signature mismatch"), std::string::npos) << r.err;
  EXPECT_EQ(Emu().PendingFaults().size(), 1u) << "a service refusal is not retried";
  EXPECT_EQ(Emu().PendingFaults()[0].count, 1);
  Emu().ClearFaults();
}

}  // namespace
}  // namespace clitest
