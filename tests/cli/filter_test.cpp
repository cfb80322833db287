// The patterns of --include and --exclude as rsync reads them (checked
// against rsync itself on a tree on disk), the folders a walk may pass by,
// and the files of patterns and paths, read as damaged input.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "path_filter.h"
#include "process.h"
#include "rule_file.h"
#include "selection_flags.h"
#include "temp_dir.h"

namespace vrixcli {
namespace {

namespace fs = std::filesystem;

struct Rule {
  bool include;
  const char* pattern;
};

PathFilter FilterOf(const std::vector<Rule>& rules) {
  PathFilter f;
  for (const Rule& r : rules) {
    if (r.include) {
      f.Include(r.pattern);
    } else {
      f.Exclude(r.pattern);
    }
  }
  return f;
}

TEST(FilterPatterns, NamesMatchAtAnyDepthPathsAtTheEndAndSlashAnchors) {
  struct Case {
    const char* exclude;
    const char* path;
    bool taken;
  };
  const Case cases[] = {
      {"*.log", "z.log", false},
      {"*.log", "sub/z.log", false},  // a name at any depth
      {"*.log", "a/b/c/z.log", false},
      {"*.log", "sub.log/z.txt", true},  // not a folder's name: files only
      {"z.log", "xz.log", true},         // whole names only
      {"sub/*.txt", "sub/a.txt", false},
      {"sub/*.txt", "x/sub/a.txt", false},  // the end of the path
      {"sub/*.txt", "xsub/a.txt", true},
      {"sub/*.txt", "sub/d/a.txt", true},  // "*" stays in one name
      {"/sub/*.txt", "sub/a.txt", false},
      {"/sub/*.txt", "x/sub/a.txt", true},  // anchored at the start
      {"/*.txt", "a.txt", false},
      {"/*.txt", "d/a.txt", true},
      {"sub/**", "sub/d/e/a.txt", false},
      {"sub/**", "x/sub/a", false},
      {"/sub/**", "x/sub/a", true},
      {"a/**/b", "a/b", false},
      {"a/**/b", "q/a/x/y/b", false},
      {"cache/", "cache/a", false},  // a folder's pattern: all below it
      {"cache/", "x/cache/b/c", false},
      {"cache/", "cache", true},  // a file of that name is not a folder
      {"cache/", "cachex/a", true},
      {"/cache/", "x/cache/a", true},
      {"[ab].txt", "d/b.txt", false},
      {"?.txt", "d/ab.txt", true},
      {"/", "anything/at/all", false},
  };
  for (const Case& c : cases) {
    PathFilter f;
    f.Exclude(c.exclude);
    EXPECT_EQ(f.Takes(c.path), c.taken) << "--exclude '" << c.exclude << "' on " << c.path;
  }
}

TEST(FilterPatterns, AnIncludeLeavesOutWhatNoRuleTakesAndTheFirstMatchDecides) {
  const PathFilter f = FilterOf({{false, "keep/secret.txt"}, {true, "keep/**"},
                                 {true, "*.txt"}, {false, "*.txt"}});
  const std::pair<const char*, bool> cases[] = {
      {"keep/a", true},      {"keep/secret.txt", false}, {"x/keep/secret.txt", false},
      {"top.txt", true},     {"d/e/x.txt", true},        {"top.bin", false},
      {"d/keep/b.bin", true},
  };
  for (const auto& [path, taken] : cases) EXPECT_EQ(f.Takes(path), taken) << path;
}

// ---- rsync as the oracle ----------------------------------------------------

// The files rsync would copy from `root` under `rules`. rsync's include
// alone takes nothing away; ours leaves out what no rule takes, which in
// rsync is "--include '*/' --exclude '*'" after the rules.
std::set<std::string> RsyncTakes(const std::string& root, const std::vector<Rule>& rules,
                                 const std::string& empty_dst) {
  std::vector<std::string> argv = {"/usr/bin/rsync", "-r", "-n", "--out-format=%n"};
  bool any_include = false;
  for (const Rule& r : rules) {
    argv.push_back(r.include ? "--include" : "--exclude");
    argv.push_back(r.pattern);
    any_include = any_include || r.include;
  }
  if (any_include) {
    for (const char* a : {"--include", "*/", "--exclude", "*"}) argv.push_back(a);
  }
  argv.push_back(root + "/");
  argv.push_back(empty_dst + "/");
  const vrixtest::ProcessResult run = vrixtest::RunProcess(argv);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::set<std::string> files;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() != '/') files.insert(line);
  }
  return files;
}

TEST(FilterPatterns, TakeTheFilesRsyncTakesOnATreeOnDisk) {
  ASSERT_TRUE(fs::exists("/usr/bin/rsync")) << "scripts/setup.sh installs rsync";
  vrixtest::TempDir dir;
  const std::string root = dir.path() + "/tree";
  const std::vector<std::string> tree = {
      "a.txt",       "a.log",          "notes.md",      "sub/a.txt",       "sub/z.log",
      "sub/deep/b.txt", "sub/deep/c.log", "x/sub/d.txt", "x/sub/e.log",     "cache/f.txt",
      "x/cache/g.log", "xcache/h.txt",  "docs/readme.md", "docs/x/i.txt", "docs/x/y/j.log",
      "b.txt",       "sub/ab.txt"};
  for (const std::string& rel : tree) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    dir.WriteFile("tree/" + rel, rel);
  }
  fs::create_directories(dir.path() + "/dst");
  // Folder names (sub, deep, x, cache, xcache, docs, y) are matched by no
  // rule here but a folder's pattern: rsync would also leave out a folder
  // whose name a file pattern matches, where ours needs "name/".
  const std::vector<std::vector<Rule>> sets = {
      {{false, "*.log"}},
      {{false, "sub/*.txt"}},
      {{false, "/sub/*.txt"}},
      {{false, "/*.txt"}},
      {{false, "cache/"}},
      {{false, "/cache/"}},
      {{false, "sub/**"}},
      {{false, "**/deep/*.log"}},
      {{false, "[ab].*"}},
      {{false, "?.txt"}},
      {{false, "x/**/*.log"}},
      {{true, "*.txt"}},
      {{true, "/docs/**"}},
      {{true, "/*.txt"}},
      {{false, "sub/deep/"}, {true, "*.txt"}},
      {{true, "sub/*.txt"}, {false, "*.txt"}, {true, "*.log"}},
      {{false, "a.*"}, {true, "**/a.*"}, {true, "**/*.md"}},
  };
  for (const std::vector<Rule>& rules : sets) {
    std::string words;
    for (const Rule& r : rules) words += std::string(r.include ? " +" : " -") + r.pattern;
    SCOPED_TRACE(words);
    const PathFilter f = FilterOf(rules);
    std::set<std::string> ours;
    for (const std::string& rel : tree) {
      if (f.Takes(rel)) ours.insert(rel);
    }
    EXPECT_EQ(ours, RsyncTakes(root, rules, dir.path() + "/dst"));
  }
}

// ---- folders a walk passes by --------------------------------------------------

TEST(FilterFolders, AFolderIsPassedByOnlyWhenNoFileBelowItCanBeTaken) {
  struct Case {
    std::vector<Rule> rules;
    const char* dir;
    bool enters;
  };
  const Case cases[] = {
      {{}, "a", true},
      {{{false, "cache/"}}, "cache", false},
      {{{false, "cache/"}}, "x/y/cache", false},
      {{{false, "cache/"}}, "cachex", true},
      {{{false, "/cache/"}}, "x/cache", true},
      {{{false, "/build/**"}}, "build", false},
      {{{false, "/build/**"}}, "build/sub", false},
      {{{false, "build/**/*"}}, "a/build", false},  // "**/" then "*" takes every file
      {{{false, "build/*"}}, "build", true},         // only its top files
      {{{false, "*.log"}}, "logs", true},
      {{{false, "*.tmp"}, {false, "cache/**"}}, "cache", false},  // an exclude before
      {{{true, "*.txt"}, {false, "cache/**"}}, "cache", true},    // an include before
      {{{true, "/docs/**"}}, "photos", false},  // nothing there can be taken
      {{{true, "/docs/**"}}, "docs", true},
      {{{true, "/docs/**"}}, "docs/a/b", true},
      {{{true, "/docs/a/*.txt"}}, "docs", true},
      {{{true, "/docs/a/*.txt"}}, "docs/b", false},
      {{{true, "/docs/a/*.txt"}}, "docs/a/c", false},
      {{{true, "keep/**"}, {false, "*"}}, "other", true},  // other/keep/ may be below
      {{{false, "x/**"}, {true, "x/a"}}, "x", false},       // the exclude comes first
      {{{true, "/a[!/]"}}, "a", false},  // a class never takes "/"
  };
  for (const Case& c : cases) {
    std::string words;
    for (const Rule& r : c.rules) words += std::string(r.include ? " +" : " -") + r.pattern;
    EXPECT_EQ(FilterOf(c.rules).EntersDir(c.dir), c.enters) << words << " on folder " << c.dir;
  }
}

// Whatever the rules, a folder passed by holds no file they take: the walk
// may pass it by without changing what a command sees.
TEST(FilterFolders, PassingByNeverDropsAFileTheRulesTake) {
  std::mt19937 rng(27);
  const std::vector<std::string> pieces = {"a", "b", "ab", "*", "**", "?", "[ab]", "/", "c", ".x"};
  auto pattern = [&] {
    std::string p;
    const int n = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) p += pieces[rng() % pieces.size()];
    return p;
  };
  const std::vector<std::string> names = {"a", "b", "ab", "c", "a.x", "b.x"};
  auto path = [&] {
    std::string p;
    const int depth = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < depth; ++i) p += (i > 0 ? "/" : "") + names[rng() % names.size()];
    return p;
  };
  int passed_by = 0;
  for (int round = 0; round < 3000; ++round) {
    PathFilter f;
    std::string words;
    const int rules = 1 + static_cast<int>(rng() % 3);
    for (int r = 0; r < rules; ++r) {
      const std::string p = pattern();
      const bool include = rng() % 3 == 0;
      include ? f.Include(p) : f.Exclude(p);
      words += (include ? " +" : " -") + p;
    }
    for (int k = 0; k < 10; ++k) {
      const std::string file = path();
      for (std::size_t slash = file.find('/'); slash != std::string::npos;
           slash = file.find('/', slash + 1)) {
        const std::string dir = file.substr(0, slash);
        if (f.EntersDir(dir)) continue;
        ++passed_by;
        ASSERT_FALSE(f.Takes(file)) << words << ": passes by " << dir << " but takes " << file;
      }
    }
  }
  // The rules drawn do pass folders by; otherwise this proves nothing.
  EXPECT_GT(passed_by, 1000);
}

TEST(FilterFolders, AFileListEntersOnlyTheFoldersOnTheWayToItsFiles) {
  Selection s;
  std::string error;
  ASSERT_TRUE(s.files.Add("/a/b/c.txt", &error)) << error;
  ASSERT_TRUE(s.files.Add("d.txt", &error)) << error;
  EXPECT_TRUE(s.Takes("a/b/c.txt"));
  EXPECT_TRUE(s.Takes("d.txt"));
  EXPECT_FALSE(s.Takes("a/b/x.txt"));
  EXPECT_FALSE(s.Takes("a/b"));
  EXPECT_TRUE(s.EntersDir("a"));
  EXPECT_TRUE(s.EntersDir("a/b"));
  EXPECT_FALSE(s.EntersDir("a/b/c.txt"));
  EXPECT_FALSE(s.EntersDir("e"));
  // The patterns apply on top of the list.
  s.filter.Exclude("*.txt");
  EXPECT_FALSE(s.Takes("d.txt"));
  EXPECT_FALSE(s.Takes("a/b/c.txt"));
}

TEST(FilterFolders, AFileListRefusesWhatNamesNoFile) {
  for (const char* bad : {"", "/", "a//b", "a/", "./a", "a/./b", "a/../b", "..", "."}) {
    FileList list;
    std::string error;
    EXPECT_FALSE(list.Add(bad, &error)) << "\"" << bad << "\"";
    EXPECT_FALSE(error.empty());
  }
}

// ---- files of patterns and paths ---------------------------------------------------

TEST(RuleFiles, LinesCommentsAndDamage) {
  struct Case {
    std::string bytes;
    bool ok;
    std::vector<std::string> lines;  // when ok
    const char* error_has;           // when not
  };
  const Case cases[] = {
      {"", true, {}, ""},
      {"*.log\n/build/\n", true, {"*.log", "/build/"}, ""},
      {"*.log\r\nlast", true, {"*.log", "last"}, ""},  // CRLF; no final line feed
      {"# comment\n; comment\n\n\r\nx\n", true, {"x"}, ""},
      {" a b \n", true, {" a b "}, ""},  // blanks are part of a name
      {std::string("a\nb\0c\n", 6), false, {}, "line 2 holds a NUL byte"},
      {"a\n" + std::string(kMaxRuleLineBytes + 1, 'x') + "\n", false, {}, "line 2 is longer"},
      {std::string(kMaxRuleLineBytes, 'x'), true, {std::string(kMaxRuleLineBytes, 'x')}, ""},
  };
  for (const Case& c : cases) {
    std::vector<RuleLine> lines;
    std::string error;
    ASSERT_EQ(ParseRuleLines(c.bytes, &lines, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.error_has), std::string::npos) << error;
      continue;
    }
    std::vector<std::string> texts;
    for (const RuleLine& l : lines) texts.push_back(l.text);
    EXPECT_EQ(texts, c.lines);
  }
}

TEST(RuleFiles, AFileThatCannotBeOneIsRefusedAndNamed) {
  vrixtest::TempDir dir;
  std::vector<RuleLine> lines;
  std::string error;
  EXPECT_FALSE(ReadRuleFile(dir.path() + "/missing", &lines, &error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  EXPECT_FALSE(ReadRuleFile(dir.path(), &lines, &error));
  EXPECT_NE(error.find("folder"), std::string::npos) << error;
  // A device without end is read to the bound, not for ever.
  EXPECT_FALSE(ReadRuleFile("/dev/zero", &lines, &error));
  EXPECT_NE(error.find("longer than"), std::string::npos) << error;
  const std::string big = dir.WriteFile("big", std::string(kMaxRuleFileBytes + 1, '\n'));
  EXPECT_FALSE(ReadRuleFile(big, &lines, &error));
  const std::string good = dir.WriteFile("good", "a\n#c\nb\n");
  lines.clear();
  ASSERT_TRUE(ReadRuleFile(good, &lines, &error)) << error;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].number, 3u);
}

// The flags and the files of patterns take their place in the order typed.
TEST(RuleFiles, FlagsAndFilesKeepTheOrderTyped) {
  vrixtest::TempDir dir;
  const std::string excludes = dir.WriteFile("ex", "*.tmp\nkeep.log\n");
  const std::string includes = dir.WriteFile("in", "keep.*\n");
  const std::string list = dir.WriteFile("list", "# wanted\na/keep.log\nb.tmp\nc.txt\n");
  CLI::App app;
  CLI::App* sub = app.add_subcommand("ls");
  AddSelectionFlags(sub, false);
  std::vector<std::string> args = {"ls", "--include-from", includes, "--exclude", "*.log",
                                   "--exclude-from", excludes, "--files-from", list};
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  app.parse(args);
  Selection s;
  std::string error;
  ASSERT_TRUE(ReadSelectionFlags(sub, &s, &error)) << error;
  EXPECT_EQ(s.filter.Describe(),
            "--include keep.* --exclude *.log --exclude *.tmp --exclude keep.log");
  EXPECT_TRUE(s.Takes("a/keep.log"));  // the include from the first file decides
  EXPECT_FALSE(s.Takes("b.tmp"));      // listed, but left out by a pattern
  EXPECT_FALSE(s.Takes("c.txt"));      // listed, but the include takes only keep.*
  EXPECT_FALSE(s.Takes("d/keep.txt"));  // not listed
  EXPECT_NE(s.Describe().find("--files-from "), std::string::npos);

  for (const auto& [flag, bytes, says] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"--files-from", "ok\na/../b\n", "line 2"},
           {"--exclude-from", std::string("a\0", 2), "NUL"},
           {"--exclude", "", "empty pattern"}}) {
    CLI::App app2;
    CLI::App* sub2 = app2.add_subcommand("ls");
    AddSelectionFlags(sub2, false);
    const std::string value = flag == "--exclude" ? bytes : dir.WriteFile("bad", bytes);
    std::vector<std::string> bad_args = {"ls", flag, value};
    std::reverse(bad_args.begin(), bad_args.end());
    app2.parse(bad_args);
    Selection s2;
    std::string why;
    EXPECT_FALSE(ReadSelectionFlags(sub2, &s2, &why)) << flag;
    EXPECT_NE(why.find(says), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace vrixcli
