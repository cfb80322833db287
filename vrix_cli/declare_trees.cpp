// The commands over two trees, one local and one remote: sync, copy and
// check.
#include <CLI/CLI.hpp>

#include "command_args.h"
#include "command_table.h"
#include "commands.h"
#include "selection_flags.h"

namespace vrixcli {
namespace {

struct PairValues {
  std::string src, dst;
  SyncOptions options;
};

// SRC, DST and the selection flags of the three.
PairValues* DeclarePair(CommandSetup& s) {
  auto* v = s.Keep<PairValues>();
  s.sub->add_option("SRC", v->src,
                    "source: a local folder, or vrix:REMOTEDIR (or vrix:BUCKET/DIR, PROFILE:BUCKET/DIR)")
      ->required();
  s.sub->add_option("DST", v->dst, "destination: a remote as SRC is, or a local folder")->required();
  AddSelectionFlags(s.sub, true);
  return v;
}

// What each of them checks before any request: one side remote or both,
// in a form every command takes, and a local one a named folder. Each
// remote side names its own account and bucket (the command checks it has
// one).
void CheckPair(const std::string& name, const CLI::App* sub, PairValues* v, Invocation* run) {
  const std::vector<std::string>& profiles = run->profile_names();
  RemoteForm src_form, dst_form;
  const bool src_is_remote = ParseRemoteForm(v->src, profiles, &src_form);
  const bool dst_is_remote = ParseRemoteForm(v->dst, profiles, &dst_form);
  if (!src_is_remote && !dst_is_remote) {
    throw RefusedArgument(name + ": SRC or DST must be remote, written vrix:PATH or " +
                          "PROFILE:BUCKET/PATH (e.g. vrix " + name + " ./photos vrix:/photos)");
  }
  if (src_is_remote) CheckRemotePath(name, "SRC", src_form.path);
  if (dst_is_remote) CheckRemotePath(name, "DST", dst_form.path);
  if (src_is_remote && dst_is_remote && src_form.profile == dst_form.profile &&
      src_form.bucket == dst_form.bucket &&
      TreesOverlap(RemotePath(src_form.path), RemotePath(dst_form.path))) {
    throw RefusedArgument(name + ": one of SRC and DST holds the other; copy between trees apart");
  }
  run->needs_bucket = false;
  if (!src_is_remote || !dst_is_remote) {
    if ((src_is_remote ? v->dst : v->src).empty()) {
      throw RefusedArgument(name + ": " + (src_is_remote ? "DST" : "SRC") +
                            " is empty (\".\" names this folder)");
    }
  }
  ReadSelection(name, sub, &v->options.tree.selection);
}

void AddComparisonFlags(CLI::App* sub, SyncOptions* options) {
  sub->add_flag("--size-only", options->size_only,
                "copy when sizes differ only, never for a modification time");
  sub->add_flag("--checksum", options->checksum,
                "compare files of one size by their SHA-1 where the remote one has it "
                "(the local one is read); times then do not count");
}

void DeclareSync(CommandSetup& s) {
  PairValues* v = DeclarePair(s);
  CLI::App* sub = s.sub;
  AddComparisonFlags(sub, &v->options);
  sub->add_flag("--delete", v->options.delete_extra,
                "remove the files of DST that SRC lacks (directories stay); only after a run "
                "without a single error");
  sub->add_flag("--force", v->options.force, "let --delete run when SRC holds no file at all");
  sub->add_option("--max-delete", v->options.max_delete,
                  "delete nothing, and fail, when more than N files would go")
      ->check(CLI::Range(std::int64_t{0}, INT64_MAX).description(""))
      ->type_name("N");
  sub->add_flag("--dry-run", v->options.tree.dry_run,
                "print what would be copied and deleted, one line each, and change nothing");
  sub->add_flag("--keep-going", v->options.keep_going,
                "a run with files that failed ends with exit status 2 instead of 1");
  AddLinksFlag(sub, &v->options.tree);
  Invocation* run = s.invocation;
  sub->callback([=] {
    CheckPair("sync", sub, v, run);
    run->run = [=](Context& c) { return RunSync(c, v->src, v->dst, v->options); };
  });
}

void DeclareCopy(CommandSetup& s) {
  PairValues* v = DeclarePair(s);
  CLI::App* sub = s.sub;
  AddComparisonFlags(sub, &v->options);
  sub->add_flag("--dry-run", v->options.tree.dry_run,
                "print what would be copied, one line each, and change nothing");
  sub->add_flag("--keep-going", v->options.keep_going,
                "a run with files that failed ends with exit status 2 instead of 1");
  AddLinksFlag(sub, &v->options.tree);
  Invocation* run = s.invocation;
  sub->callback([=] {
    CheckPair("copy", sub, v, run);
    run->run = [=](Context& c) { return RunCopy(c, v->src, v->dst, v->options); };
  });
}

void DeclareCheck(CommandSetup& s) {
  PairValues* v = DeclarePair(s);
  CLI::App* sub = s.sub;
  sub->add_flag("--one-way", v->options.one_way, "files only DST holds are no difference");
  sub->add_flag("--download", v->options.download,
                "read the files of one size on both sides and compare their bytes");
  AddLinksFlag(sub, &v->options.tree);
  Invocation* run = s.invocation;
  sub->callback([=] {
    CheckPair("check", sub, v, run);
    run->run = [=](Context& c) { return RunCheck(c, v->src, v->dst, v->options); };
  });
}

const std::vector<SettingId> kTreeGlobals = {SettingId::kJobs, SettingId::kTpsLimit,
                                             SettingId::kBucket, SettingId::kProgress,
                                             SettingId::kQuiet};

}  // namespace

void AddTreeCommands(std::vector<CommandEntry>* table) {
  table->push_back({"sync", "make DST hold the files of SRC; the remote one is written vrix:PATH",
                    "vrix sync [OPTIONS] SRC DST",
                    {{"vrix sync ./site vrix:/www", "upload what is new or changed"},
                     {"vrix sync --delete --dry-run ./site vrix:/www",
                      "what a sync that also deletes would do, changing nothing"},
                     {"vrix sync vrix:/photos ./photos", "download what is new or changed"},
                     {"vrix sync ./site vrix:other-bucket/www", "into another bucket"}},
                    kTreeGlobals, DeclareSync});
  table->push_back({"copy", "copy what DST lacks or holds otherwise; nothing is deleted",
                    "vrix copy [OPTIONS] SRC DST",
                    {{"vrix copy ./photos vrix:/photos", "upload what is new or changed"}},
                    kTreeGlobals, DeclareCopy});
  table->push_back({"check",
                    "compare SRC and DST without copying; exit status 1 when they differ",
                    "vrix check [OPTIONS] SRC DST",
                    {{"vrix check ./site vrix:/www", "what a sync would still copy"},
                     {"vrix check --download ./site vrix:/www", "compare the bytes too"}},
                    kTreeGlobals, DeclareCheck,
                    "The files missing on either side and those whose sizes or digests differ\n"
                    "are told one line each."});
}

}  // namespace vrixcli
