#include "du_picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "checkpoint.h"
#include "tree_print.h"
#include "treemap_html.h"

namespace vrixcli {
namespace {

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// Two texts, each length-prefixed on a line of its own.
void PutText(std::string* out, const std::string& text) {
  *out += std::to_string(text.size()) + "\n" + text + "\n";
}

bool TakeText(std::string_view* in, std::string* text) {
  const std::size_t end = in->find('\n');
  if (end == std::string_view::npos || end == 0 || end > 19) return false;
  std::size_t n = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = (*in)[i];
    if (c < '0' || c > '9' || (i == 0 && c == '0' && end > 1)) return false;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  in->remove_prefix(end + 1);
  if (n >= in->size() || (*in)[n] != '\n') return false;
  text->assign(in->data(), n);
  in->remove_prefix(n + 1);
  return true;
}

}  // namespace

bool WantsPicture(const WalkOptions& options) {
  return !options.html.empty() || !options.ncdu.empty() || options.tree;
}

std::string PictureOptionsProblem(const WalkOptions& o, bool json) {
  if (o.tree && json) return "--tree draws for people and cannot be used with --json";
  const int to_stdout = (o.html == "-" ? 1 : 0) + (o.ncdu == "-" ? 1 : 0) + (o.tree ? 1 : 0);
  if (to_stdout > 1) {
    return "only one of --tree, --html - and --ncdu - can use standard output";
  }
  if (!o.html.empty() && o.html == o.ncdu) return "--html and --ncdu name the same file";
  if (!o.checkpoint.empty() && (o.html == o.checkpoint || o.ncdu == o.checkpoint)) {
    return "--checkpoint names the same file as a picture";
  }
  if (o.ncdu == "-" && !o.checkpoint.empty()) {
    return "--ncdu - cannot be resumed: with --checkpoint, name a file";
  }
  if (o.depth > 0 && !o.checkpoint.empty() && !o.tree) {
    return "--depth cannot be used with --checkpoint";
  }
  return "";
}

std::string PictureCommand(const WalkOptions& o) {
  std::string command = "du";
  if (o.tree) command += " --tree --depth " + std::to_string(TreeDepth(o));
  if (!o.html.empty()) command += " --html";
  if (!o.ncdu.empty()) command += " --ncdu";
  return command;
}

int TreeDepth(const WalkOptions& o) { return o.depth > 0 ? o.depth : 1; }

DuPicture::DuPicture(Context& ctx, const WalkOptions& options, std::string start)
    : ctx_(ctx),
      options_(options),
      start_(std::move(start)),
      tree_(start_, std::max(SizeTreeBuilder::kDefaultDepth, options.tree ? TreeDepth(options) : 0)),
      started_(UtcNow()),
      began_(std::chrono::steady_clock::now()) {}

DuPicture::~DuPicture() = default;

bool DuPicture::Open() {
  // The page is written once the walk is done: a folder it cannot be
  // written to is told now, not after hours of walking.
  if (std::string why; !options_.html.empty() && options_.html != "-" &&
                       !CheckpointPlaceUsable(options_.html, &why)) {
    ctx_.io.err << "vrix: --html " << why << "\n";
    return false;
  }
  if (options_.ncdu.empty()) return true;
  if (options_.ncdu == "-") {
    ncdu_ = std::make_unique<NcduExport>(&ctx_.io.out);
    return true;
  }
  // Not cut here: a resumed walk goes on with what the file holds.
  const int fd = ::open(options_.ncdu.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    ctx_.io.err << "vrix: --ncdu " << Printable(options_.ncdu) << ": " << std::strerror(err)
                << "\n";
    return false;
  }
  ncdu_ = std::make_unique<NcduExport>(fd, 0, S_ISREG(st.st_mode));
  ncdu_file_ = S_ISREG(st.st_mode);
  return true;
}

void DuPicture::Begin() {
  if (begun_) return;
  begun_ = true;
  if (ncdu_ != nullptr) ncdu_->Begin(start_, static_cast<std::int64_t>(std::time(nullptr)));
}

void DuPicture::Page(const std::string& dir) {
  Begin();
  if (ncdu_ != nullptr) ncdu_->DirEnter(dir);
}

void DuPicture::File(const std::string& dir, const Entry& file) {
  Begin();
  // -1: the listing gave no size. A listed size is below 2^63.
  const std::int64_t size = file.size ? static_cast<std::int64_t>(*file.size) : -1;
  tree_.File(dir, file.name, size);
  if (ncdu_ != nullptr) ncdu_->File(dir, file.name, size);
}

void DuPicture::Failed(const std::string& dir) {
  Begin();
  tree_.Failed(dir);
  if (ncdu_ != nullptr) ncdu_->Failed(dir);
}

void DuPicture::DirEnd(const std::string& dir) {
  Begin();
  tree_.DirEnd(dir);
  if (ncdu_ != nullptr) ncdu_->DirEnd(dir);
}

bool DuPicture::SaveState(std::string* out) {
  Begin();
  out->clear();
  PutText(out, tree_.Save());
  if (ncdu_ != nullptr) {
    if (!ncdu_->Flush()) {
      ctx_.io.err << "vrix: --ncdu " << Printable(options_.ncdu) << ": cannot write\n";
      return false;
    }
    PutText(out, ncdu_->Save());
  }
  return true;
}

bool DuPicture::RestoreState(const std::string& text, const WalkFrontier& frontier,
                             std::string* why) {
  std::vector<std::string> open_dirs;
  for (const WalkFrontier::Frame& f : frontier.frames) open_dirs.push_back(f.path);
  std::string_view in(text);
  std::string tree, ncdu;
  if (!TakeText(&in, &tree) || (ncdu_ != nullptr && !TakeText(&in, &ncdu)) || !in.empty()) {
    *why = "holds a damaged picture of the walk";
    return false;
  }
  if (!tree_.Restore(tree, open_dirs, why)) return false;
  if (ncdu_ != nullptr && !ncdu_->Restore(ncdu, open_dirs, why)) return false;
  begun_ = true;
  return true;
}

bool DuPicture::OwnsStandardOutput() const {
  return options_.tree || options_.html == "-" || options_.ncdu == "-";
}

int DuPicture::Finish(int status, bool partial, const WalkTotals& totals,
                      const std::vector<std::string>& failed_dirs) {
  Begin();
  int result = status;
  if (ncdu_ != nullptr) {
    if (!ncdu_->End()) {
      ctx_.io.err << "vrix: --ncdu " << Printable(options_.ncdu) << ": cannot write\n";
      result = kExitFailure;
    }
    ncdu_.reset();
  }
  SizeNode root = tree_.Finish();
  if (!options_.html.empty()) {
    TreemapRun run;
    run.bucket = ctx_.bucket;
    run.start = start_;
    run.totals = totals;
    run.partial = partial;
    run.failed_dirs = failed_dirs;
    run.started = started_;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    const std::string page = TreemapHtml(root, tree_, run);
    if (options_.html == "-") {
      ctx_.io.out << page;
    } else {
      std::ofstream file(options_.html, std::ios::binary | std::ios::trunc);
      file << page;
      file.close();
      if (!file) {
        ctx_.io.err << "vrix: --html " << Printable(options_.html) << ": cannot write\n";
        result = kExitFailure;
      }
    }
  }
  if (options_.tree) {
    TreeStyle style;
    style.depth = TreeDepth(options_);
    style.human = options_.human;
    style.unicode = ctx_.io.out_is_terminal;
    ctx_.io.out << TreeLines(root, start_, style, partial);
  }
  return result;
}

void DuPicture::Abandon(bool resumable) {
  if (ncdu_ == nullptr) return;
  ncdu_->Flush();
  ncdu_.reset();
  // A cut-off export would read as a whole tree.
  if (ncdu_file_ && begun_ && !resumable) std::remove(options_.ncdu.c_str());
}

}  // namespace vrixcli
