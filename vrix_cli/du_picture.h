// du's pictures of a walk: --html (treemap_html.h), --ncdu (ncdu_export.h)
// and --tree (tree_print.h), all made from the one walk du already does,
// so they follow its selection, keep-going, jobs and checkpoint. The walk's
// visitor hands every event here; what a resumable walk must keep of the
// pictures is saved with its checkpoint.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "context.h"
#include "ncdu_export.h"
#include "size_tree.h"
#include "walk_commands.h"
#include "walk_state.h"

namespace vrixcli {

bool WantsPicture(const WalkOptions& options);
// Why these options cannot be used together; empty when they can.
std::string PictureOptionsProblem(const WalkOptions& options, bool json);
// The name a checkpoint of this du is saved under, so a walk saved with
// other pictures (whose state differs) is not resumed: "du --html --tree".
std::string PictureCommand(const WalkOptions& options);
// The folders --tree draws: --depth, else 1.
int TreeDepth(const WalkOptions& options);

class DuPicture {
 public:
  DuPicture(Context& ctx, const WalkOptions& options, std::string start);
  ~DuPicture();

  // Opens the ncdu file before any request; false with the error told.
  bool Open();

  // The walk's events for the files taken and the folders below the start.
  void Page(const std::string& dir);
  void File(const std::string& dir, const Entry& file);
  void Failed(const std::string& dir);
  void DirEnd(const std::string& dir);

  // For a resumable walk; SaveState writes out what the ncdu file holds
  // first, and is false (the error told) when that failed.
  bool SaveState(std::string* out);
  bool RestoreState(const std::string& text, const WalkFrontier& frontier, std::string* why);

  // After a walk that was done (complete or partial): writes the pictures
  // and prints the tree. The exit status to end with: `status`, or a
  // failure when a picture could not be written.
  int Finish(int status, bool partial, const WalkTotals& totals,
             const std::vector<std::string>& failed_dirs);
  // After a walk that was not done: an ncdu file nobody can resume from
  // is removed (`resumable`: a checkpoint will go on with it).
  void Abandon(bool resumable);

  // Standard output carries a picture: du's own lines are left out.
  bool OwnsStandardOutput() const;

 private:
  void Begin();

  Context& ctx_;
  const WalkOptions& options_;
  std::string start_;
  SizeTreeBuilder tree_;
  std::unique_ptr<NcduExport> ncdu_;
  bool ncdu_file_ = false;  // the ncdu export goes to a file we opened
  bool begun_ = false;
  std::string started_;
  std::chrono::steady_clock::time_point began_;
};

}  // namespace vrixcli
