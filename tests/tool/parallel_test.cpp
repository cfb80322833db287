// VRIX_JOBS: the parallel walk of both tools prints byte for byte what the
// sequential walk prints, on random trees with random scripted faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tool_env.h"

namespace {

using vrixtest::ProcessOptions;
using vrixtest::ProcessResult;
using vrixtest::SharedEmulator;

ProcessResult CountWithJobs(const std::string& bucket, const std::string& jobs) {
  ProcessOptions options;
  options.env["VRIX_JOBS"] = jobs;  // empty: not set
  return vrixtest::CountBucket(bucket, options);
}

ProcessResult UrlsWithJobs(const std::string& bucket, const std::string& jobs) {
  ProcessOptions options;
  options.env["VRIX_JOBS"] = jobs;
  vrixtest::TempDir dir;
  return vrixtest::RunTool(VRIX_DOWNLOAD_URLS_BIN, {vrixtest::WriteToolConfig(dir, bucket)}, options);
}

// A URL's time value, and the signature that covers it, differ from run to
// run; everything else must not.
std::string WithoutTimes(const std::string& out) {
  static const std::regex time_field("([?&])(time|sign)=[^&\n]*");
  return std::regex_replace(out, time_field, "$1$2=*");
}

struct Tool {
  const char* name;
  ProcessResult (*run)(const std::string& bucket, const std::string& jobs);
};
const Tool kTools[] = {{"get_vrix_file_num", CountWithJobs},
                       {"get_vrix_download_urls", UrlsWithJobs}};

TEST(ParallelWalk, RefusesBadJobCounts) {
  auto& emu = SharedEmulator();
  emu.AddBucket("jobs-refused");
  emu.PutFile("jobs-refused", "/f", "");
  for (const Tool& tool : kTools) {
  SCOPED_TRACE(tool.name);
  for (const char* value : {"0", "257", "abc", "1.5", "-3", "+4", " 8", "99999999999999999999"}) {
    SCOPED_TRACE(value);
    const auto before = emu.RequestCount();
    ProcessResult r = tool.run("jobs-refused", value);
    EXPECT_EQ(1, r.exit_status);
    EXPECT_EQ(std::string("VRIX_JOBS must be a whole number from 1 to 256, not [") + value + "]\n",
              r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(before, emu.RequestCount());
  }
  }
  for (const char* value : {"1", "256", "007"}) {
    SCOPED_TRACE(value);
    ProcessResult r = CountWithJobs("jobs-refused", value);
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ("files num : 1\n", r.out);
  }
}

// A random tree: names drawn from a small alphabet (with characters that
// need encoding), so pages split at varied places.
struct RandomTree {
  std::vector<std::string> dirs;   // every directory, "/a/b" form
  std::vector<std::string> files;  // every file
};

RandomTree MakeTree(std::mt19937& rng) {
  const std::vector<std::string> alphabet = {"a", "b", "c", "d d", "e&f", "g+h", "%", "\xc3\xa9", "z"};
  RandomTree tree;
  int max_depth = 1 + static_cast<int>(rng() % 4);
  std::vector<std::pair<std::string, int>> todo = {{"", 0}};
  while (!todo.empty()) {
    auto [path, depth] = todo.back();
    todo.pop_back();
    int dirs = depth < max_depth ? static_cast<int>(rng() % 4) : 0;
    int files = static_cast<int>(rng() % 6);
    std::vector<std::string> names;
    while (static_cast<int>(names.size()) < dirs + files) {
      std::string name = alphabet[rng() % alphabet.size()] + std::to_string(rng() % 50);
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    for (int i = 0; i < dirs; ++i) {
      tree.dirs.push_back(path + "/" + names[i]);
      todo.push_back({path + "/" + names[i], depth + 1});
    }
    for (int i = dirs; i < dirs + files; ++i) tree.files.push_back(path + "/" + names[i]);
  }
  return tree;
}

std::vector<vrixemu::Fault> MakeFaults(std::mt19937& rng, const std::string& bucket,
                                       const RandomTree& tree) {
  std::vector<vrixemu::Fault> faults;
  std::vector<std::string> dirs = tree.dirs;
  dirs.push_back("/");
  int n = static_cast<int>(rng() % 4);
  for (int i = 0; i < n; ++i) {
    const std::string& path = dirs[rng() % dirs.size()];
    vrixemu::Fault fault = vrixtest::ReplyWith(bucket, path, std::nullopt, "", 1 + static_cast<int>(rng() % 3));
    switch (rng() % 4) {
      case 0:
        fault.body = "{\"code\":42,\"msg\":\"scripted\"}";
        break;
      case 1:
        fault.status = 500;
        break;
      case 2:
        fault.body = "not json at all";
        break;
      default:
        fault.kind = vrixemu::FaultKind::kCode;
        fault.code = -7;
        break;
    }
    faults.push_back(fault);
  }
  return faults;
}

std::vector<std::string> SortedListingRequests(const std::string& bucket) {
  auto requests = vrixtest::ListingRequests(bucket);
  std::sort(requests.begin(), requests.end());
  return requests;
}

TEST(ParallelWalk, SameOutputAsSequentialOnRandomTreesAndFaults) {
  auto& emu = SharedEmulator();
  int failures_seen = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string bucket = "parallel-" + std::to_string(seed);
    emu.AddBucket(bucket);
    RandomTree tree = MakeTree(rng);
    for (const auto& d : tree.dirs) emu.MakeDir(bucket, d);
    for (const auto& f : tree.files) emu.PutFile(bucket, f, "x");
    const auto faults = MakeFaults(rng, bucket, tree);
    emu.SetPageSize(1 + static_cast<int>(rng() % 4));

    for (const Tool& tool : kTools) {
      SCOPED_TRACE(tool.name);
      std::string sequential_out;
      int sequential_status = -1;
      std::vector<std::string> sequential_requests;
      for (const char* jobs : {"", "2", "8", "64"}) {
        SCOPED_TRACE(std::string("VRIX_JOBS=") + jobs);
        emu.ClearFaults();
        emu.ClearLog();
        for (const auto& f : faults) emu.AddFault(f);
        ProcessResult r = tool.run(bucket, jobs);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ("", r.err);
        if (*jobs == '\0') {
          sequential_out = WithoutTimes(r.out);
          sequential_status = r.exit_status;
          sequential_requests = SortedListingRequests(bucket);
          if (r.exit_status != 0) ++failures_seen;
          continue;
        }
        EXPECT_EQ(sequential_status, r.exit_status);
        EXPECT_EQ(sequential_out, WithoutTimes(r.out));
        if (sequential_status == 0) {
          EXPECT_EQ(sequential_requests, SortedListingRequests(bucket));
        }
      }
    }
  }
  emu.SetPageSize(vrixtest::kPageSize);
  emu.ClearFaults();
  // The seeds cover failing walks as well as successful ones.
  EXPECT_GT(failures_seen, 0);
}

// `text` as the inside of a JSON string: bytes from 0x80 raw, as the
// service sends them.
std::string JsonText(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Names of random bytes (0x01..0xff but "/"), some the beginnings of
// others.
std::vector<std::string> RandomByteNames(std::mt19937& rng, std::size_t count) {
  std::vector<std::string> names;
  auto fresh = [&names](const std::string& n) {
    return n != "." && n != ".." && std::find(names.begin(), names.end(), n) == names.end();
  };
  while (names.size() < count) {
    std::string name;
    const std::size_t len = 1 + rng() % 4;
    while (name.size() < len) {
      const char c = static_cast<char>(1 + rng() % 255);
      if (c != '/') name.push_back(c);
    }
    if (fresh(name)) names.push_back(name);
    if (rng() % 4 == 0 && names.size() < count && fresh(name + "x")) names.push_back(name + "x");
  }
  return names;
}

// A flat directory long enough to be listed in ranges, names of any bytes:
// both tools print what the sequential walk prints, and the listing was cut.
TEST(ParallelWalk, FlatDirectoryOfAnyBytesListedInRanges) {
  auto& emu = SharedEmulator();
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string bucket = "flat-" + std::to_string(seed);
    emu.AddBucket(bucket);
    const std::vector<std::string> names = RandomByteNames(rng, 400 + rng() % 400);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i % 97 == 5) {
        emu.MakeDir(bucket, "/" + names[i]);
        emu.PutFile(bucket, "/" + names[i] + "/inner", "x");
      } else {
        emu.PutFile(bucket, "/" + names[i], "x");
      }
    }
    emu.SetPageSize(5);
    // The fault row: the third page, the first the walk asks for after it
    // starts cutting, comes with its names in reverse order.
    std::vector<std::pair<std::string, bool>> sorted;  // name, is a directory
    for (std::size_t i = 0; i < names.size(); ++i) sorted.push_back({names[i], i % 97 == 5});
    std::sort(sorted.begin(), sorted.end());
    std::string reversed = "{\"code\":0,\"data\":{\"files\":[";
    for (std::size_t i = 14; i >= 10; --i) {
      reversed += std::string(i == 14 ? "" : ",") + "{\"name\":\"" + JsonText(sorted[i].first) +
                  "\",\"type\":" + (sorted[i].second ? "2" : "1") + "}";
    }
    reversed += "]}}";
    for (bool reversed_page : {false, true}) {
    for (const Tool& tool : kTools) {
      SCOPED_TRACE(tool.name + std::string(reversed_page ? ", third page reversed" : ""));
      std::string sequential_out;
      int sequential_status = -1;
      for (const char* jobs : {"1", "2", "8", "64"}) {
        SCOPED_TRACE(std::string("VRIX_JOBS=") + jobs);
        emu.ClearLog();
        emu.ClearFaults();
        if (reversed_page) emu.AddFault(vrixtest::ReplyWith(bucket, "/", sorted[9].first, reversed, 1000));
        ProcessResult r = tool.run(bucket, jobs);
        EXPECT_EQ("", r.err);
        if (std::string(jobs) == "1") {
          sequential_out = WithoutTimes(r.out);
          sequential_status = r.exit_status;
          // The reversed page fails the root on every try: nothing is
          // counted twice, and the line names the names out of order.
          EXPECT_EQ(reversed_page ? 1 : 0, r.exit_status);
          if (reversed_page) {
            EXPECT_NE(std::string::npos, r.out.find("msg[the listing of / is out of byte order: \"")) << r.out;
          }
          continue;
        }
        EXPECT_EQ(sequential_status, r.exit_status);
        EXPECT_EQ(sequential_out, WithoutTimes(r.out));
        if (reversed_page) continue;
        // Cut: some listing of the root started after a marker no entry holds.
        std::set<std::string> markers;
        for (const std::string& request : vrixtest::ListingRequests(bucket)) {
          if (request.rfind("/|", 0) == 0) markers.insert(request.substr(2));
        }
        std::size_t synthesized = 0;
        for (const std::string& m : markers) {
          synthesized += m != "-" && std::find(names.begin(), names.end(), m) == names.end();
        }
        EXPECT_GT(synthesized, 0u);
      }
    }
    }
  }
  emu.ClearFaults();
  emu.SetPageSize(vrixtest::kPageSize);
}

}  // namespace
