// How an argument is read as a remote form: a table of what users type,
// hostile text among it, and what each names.
#include <gtest/gtest.h>

#include "remote_form.h"

namespace vrixcli {
namespace {

// Each row gives an argument, whether ParseRemoteForm reads it as a remote form, and the profile,
// bucket and path it names. The rows show that the text before the first ":" must be "vrix" or
// exactly one of the listed profiles. After the colon, text up to the first "/" is the bucket.
// Later colons stay in the path, so "backup:arch/2023/a:b" gives bucket "arch" and path
// "/2023/a:b".
TEST(RemoteForm, ReadsProfilesBucketsAndPathsAndLeavesLocalPathsAlone) {
  // "C" shows that a one-letter name before a colon is a profile when it is configured, and "vrix"
  // shows that a profile of that name never takes the run's account's place.
  const std::vector<std::string> profiles = {"default", "backup", "C", "my prof", "vrix"};
  struct Case {
    std::string arg;
    bool remote;
    const char* profile;
    const char* bucket;
    const char* path;
  };
  const Case cases[] = {
      {"vrix:/photos", true, "", "", "/photos"},
      {"vrix:/", true, "", "", "/"},
      {"vrix:", true, "", "", ""},  // refused later as an empty path
      {"vrix:bk", true, "", "bk", "/"},
      {"vrix:bk/a/b", true, "", "bk", "/a/b"},
      {"vrix:bk/", true, "", "bk", "/"},
      {"backup:/x", true, "backup", "", "/x"},
      {"backup:arch/2023/a:b", true, "backup", "arch", "/2023/a:b"},
      {"backup:", true, "backup", "", ""},
      {"default:/", true, "default", "", "/"},
      {"my prof:/x", true, "my prof", "", "/x"},
      {"C:/x", true, "C", "", "/x"},  // "C" is a profile here
      // "vrix" is always the run's account, even with a profile so named.
      {"vrix:/y", true, "", "", "/y"},
      // Local paths, or remote paths as they stand.
      {"./backup:/x", false, "", "", ""},
      {"dir/backup:x", false, "", "", ""},
      {"/backup:/x", false, "", "", ""},
      {"D:/x", false, "", "", ""},  // no profile "D"
      {"c:/x", false, "", "", ""},  // names are matched exactly
      {":/x", false, "", "", ""},
      {":", false, "", "", ""},
      {"", false, "", "", ""},
      {"photos", false, "", "", ""},
      {"Backup:/x", false, "", "", ""},
      {"backup :/x", false, "", "", ""},
      {"vrix/x:/y", false, "", "", ""},
      {std::string("back\0up:/x", 10), false, "", "", ""},
      {std::string("backup\0:/x", 10), false, "", "", ""},
      {"unknown:bk/x", false, "", "", ""},
  };
  for (const Case& c : cases) {
    // c_str() stops at the first NUL, so the trace for the two rows with an embedded NUL shows
    // only the text before it.
    SCOPED_TRACE(c.arg.c_str());
    RemoteForm form;
    // Set first so that rows ParseRemoteForm refuses can prove it leaves the output untouched when
    // it returns false.
    form.path = "untouched";
    const bool remote = ParseRemoteForm(c.arg, profiles, &form);
    EXPECT_EQ(remote, c.remote);
    if (c.remote) {
      EXPECT_EQ(form.profile, c.profile);
      EXPECT_EQ(form.bucket, c.bucket);
      EXPECT_EQ(form.path, c.path);
    } else {
      EXPECT_EQ(form.path, "untouched");
    }
  }
  // Without a configuration file only "vrix:" is a remote form.
  RemoteForm form;
  // With an empty profile list, only the "vrix" prefix is left to match.
  EXPECT_FALSE(ParseRemoteForm("backup:/x", {}, &form));
  EXPECT_TRUE(ParseRemoteForm("vrix:/x", {}, &form));
}

// Overlap means the paths are equal or one is an ancestor of the other at a "/" boundary. So "/"
// holds everything, while "/a" and "/ab" share a prefix but not a tree.
TEST(RemoteForm, TreesOverlapWhenOneHoldsTheOther) {
  struct Case {
    const char* a;
    const char* b;
    bool overlap;
  };
  const Case cases[] = {
      {"/", "/x", true},   {"/x", "/", true},     {"/a", "/a", true},
      {"/a", "/a/b", true}, {"/a/b", "/a", true}, {"/a", "/ab", false},
      {"/ab", "/a", false}, {"/a/b", "/a/c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TreesOverlap(c.a, c.b), c.overlap) << c.a << " " << c.b;
  }
}

// A NamedRemote is fed every argument of one command. The first remote form fixes the profile and
// bucket, and each later argument must name the same. A bare path counts as the run's account with
// no bucket, so "/a" goes with "vrix:/b" but not with "backup:/b" or "vrix:bk/a".
TEST(RemoteForm, TheRemotePathsOfOneCommandNameOneAccountAndBucket) {
  const std::vector<std::string> profiles = {"backup"};
  struct Case {
    std::vector<std::string> args;
    bool accepted;
    const char* profile;
    const char* bucket;
  };
  const Case cases[] = {
      {{"/a", "vrix:/b", "c"}, true, "", ""},
      {{"backup:/a", "backup:/b"}, true, "backup", ""},
      {{"backup:bk/a", "backup:bk/b"}, true, "backup", "bk"},
      {{"/a", "backup:/b"}, false, "", ""},
      {{"backup:/a", "/b"}, false, "", ""},
      {{"backup:bk/a", "backup:other/b"}, false, "", ""},
      {{"vrix:bk/a", "/b"}, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    NamedRemote named;
    bool accepted = true;
    std::string error;
    std::vector<std::string> args = c.args;
    // Because && short-circuits, Take is not called after the first refusal, so error holds that
    // refusal's text.
    for (std::string& a : args) accepted = accepted && named.Take(&a, profiles, &error);
    EXPECT_EQ(accepted, c.accepted) << error;
    if (c.accepted) {
      EXPECT_EQ(named.profile(), c.profile);
      EXPECT_EQ(named.bucket(), c.bucket);
      // Take rewrites each argument in place, dropping the remote prefix, and no accepted row has
      // a ":" in its path.
      for (const std::string& a : args) EXPECT_EQ(a.find(':'), std::string::npos) << a;
    } else {
      EXPECT_NE(error.find("names another account or bucket"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace vrixcli
