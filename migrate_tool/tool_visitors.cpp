/*
 * Formats the tools' output lines. Each visitor builds one line in line_, and Flush writes it with
 * fwrite and empties it. Paths and names are escaped with AppendControlsEscaped, while raw replies
 * and messages are cut at their first NUL as printf "%s" would cut them.
 */
#include "tool_visitors.h"

#include "vrixsdk/VRIX.h"
#include "vrixsdk/printable.h"

namespace {

// A printf "%s" rendering of text: up to its first NUL byte.
void AppendCString(std::string* out, const std::string& text) { out->append(text.c_str()); }

}  // namespace

void ToolVisitor::Flush() {
  // fwrite takes an explicit length, so the line is written byte for byte without relying on a
  // terminator.
  std::fwrite(line_.data(), 1, line_.size(), out_);
  line_.clear();
}

void ToolVisitor::OnFailedTry(const FailedTry& failed) {
  // A try the client reported as successful, but whose reply was unusable, prints nothing.
  if (!failed.client_failed) return;
  line_ += "false : ";
  AppendCString(&line_, failed.reply);
  Flush();
}

void ToolVisitor::OnPageFailed(const std::string&, const ListingPage& page) {
  line_ += "error: code[";
  line_ += std::to_string(page.code);
  line_ += "], msg[";
  AppendCString(&line_, page.msg);
  line_ += "]\n";
  Flush();
}

void ToolVisitor::OnRefused(const std::string& dir, const Refusal& refusal) {
  line_ += "error: listing of dir[";
  AppendControlsEscaped(&line_, dir);
  switch (refusal.kind) {
    case Refusal::kBadName:
      line_ += "] holds an entry named [";
      break;
    case Refusal::kNoAdvance:
      line_ += "] does not advance past marker[";
      break;
    case Refusal::kCycle:
      line_ += "] comes back to marker[";
      break;
  }
  AppendControlsEscaped(&line_, refusal.text);
  line_ += "]\n";
  Flush();
}

void CountVisitor::OnDirEnd(const std::string& dir, bool walked) {
  line_ += "download dir[";
  AppendControlsEscaped(&line_, dir);
  line_ += walked ? "] success\n" : "] fail\n";
  Flush();
}

void AppendUrlLine(vrixsdk::VRIX* vrix, const std::string& bucketid, const std::string& dir,
                   const std::string& filename, std::string* out) {
  vrixsdk::VRIXParams param;
  param["bucketId"] = bucketid;
  // The path is the directory, a slash and the name; with UrlVisitor's leading-slash paths, dir
  // "//a/b" and name "f" give "//a/b/f".
  param["path"] = dir + "/" + filename;
  std::string response;
  if (vrix->GETDownLoadUrl(response, param)) {
    AppendControlsEscaped(out, response);  // the URL holds the file's path
  } else {
    out->append("error: get url error, rsp: ");
    AppendCString(out, response);
  }
  // Every file ends its line here, whether it got a URL or an error, so one failed URL never joins
  // the next line.
  out->push_back('\n');
}

void UrlVisitor::OnFile(const std::string& dir, const ListingEntry& file) {
  AppendUrlLine(vrix_, bucket_, dir, file.name, &line_);
  Flush();
}
