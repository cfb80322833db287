// The visitors of get_vrix_file_num and get_vrix_download_urls: what each
// prints for the one walk. Their texts are output contracts of the tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "vrix/walk_engine.h"

// The walk engine and its pieces live in the SDK.
using namespace vrixsdk;  // NOLINT(google-build-using-namespace)

namespace vrixsdk {
class VRIX;
}

// The lines both tools print for failed tries, failed pages and listings
// that cannot be walked on. Paths and names from the service go through
// AppendControlsEscaped, so none can forge or cut a line; their lines keep
// the backslash as it is.
class ToolVisitor : public WalkVisitor {
 public:
  // "false : <reply>" for a try the client reported failed (no line end of
  // its own); "error: code[N], msg[M]" after the last try.
  void OnFailedTry(const FailedTry& failed) override;
  void OnPageFailed(const std::string& dir, const ListingPage& page) override;
  void OnRefused(const std::string& dir, const Refusal& refusal) override;

 protected:
  explicit ToolVisitor(std::FILE* out) : out_(out) {}
  // Writes `line_` and empties it.
  void Flush();
  std::string line_;

 private:
  std::FILE* out_;
};

// get_vrix_file_num: counts files; "download dir[P] success|fail" for every
// subdirectory that ends, with paths "/a/b/".
class CountVisitor : public ToolVisitor {
 public:
  explicit CountVisitor(std::FILE* out) : ToolVisitor(out) {}
  PathJoin Join() const override { return PathJoin::kTrailingSlash; }
  void OnFile(const std::string&, const ListingEntry&) override { ++files_; }
  void OnDirEnd(const std::string& dir, bool walked) override;
  int64_t files() const { return files_; }

 private:
  int64_t files_ = 0;
};

// get_vrix_download_urls: the URL of every file, made with `vrix` on the
// walk's thread, with paths "//a/b".
class UrlVisitor : public ToolVisitor {
 public:
  UrlVisitor(std::FILE* out, vrixsdk::VRIX* vrix, std::string bucket)
      : ToolVisitor(out), vrix_(vrix), bucket_(std::move(bucket)) {}
  PathJoin Join() const override { return PathJoin::kLeadingSlash; }
  void OnFile(const std::string& dir, const ListingEntry& file) override;
  void OnDirEnd(const std::string&, bool) override {}

 private:
  vrixsdk::VRIX* vrix_;
  std::string bucket_;
};

// The line of one file's URL: the URL, or "error: get url error, rsp: <reply>".
void AppendUrlLine(vrixsdk::VRIX* vrix, const std::string& bucketid, const std::string& dir,
                   const std::string& filename, std::string* out);
