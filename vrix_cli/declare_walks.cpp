// The walks of a subtree: du, count, ls and urls.
#include <CLI/CLI.hpp>

#include "checkpoint.h"
#include "command_args.h"
#include "command_table.h"
#include "selection_flags.h"
#include "walk_commands.h"

namespace vrixcli {
namespace {

struct WalkValues {
  std::string path = "/";
  WalkOptions options;
};

// PATH, the selection flags and --keep-going of every walk; --checkpoint of
// those that can resume.
WalkValues* DeclareWalk(CommandSetup& s, bool resumable, bool shardable) {
  auto* v = s.Keep<WalkValues>();
  CLI::App* sub = s.sub;
  AddSelectionFlags(sub, shardable);
  sub->add_option("PATH", v->path, "directory to walk (default /)");
  sub->add_flag("--keep-going", v->options.keep_going,
                "skip a directory that still fails after the retries; exit status 2");
  if (resumable) {
    sub->add_option("--checkpoint", v->options.checkpoint,
                    "save the walk in FILE and resume from it when it exists; removed on success")
        ->type_name("FILE");
    sub->add_option("--checkpoint-every", v->options.checkpoint_every,
                    "seconds between saves of the checkpoint, 0 to 3600 (10)")
        ->check(CLI::Range(0, 3600).description(""))
        ->type_name("SECONDS");
  }
  return v;
}

// du and ls take -h as du and ls do: sizes for people; --help is help.
void AddHuman(CLI::App* sub, WalkValues* v, const char* help) {
  sub->set_help_flag("--help", "Print this help and exit");
  sub->add_flag("-h,--human-readable", v->options.human, help);
}

// What a walk is given is checked before any request: its PATH, and the
// folder its checkpoint is saved in. Then `body` is what it runs.
void FinishWalk(CommandSetup& s, const char* name, WalkValues* v,
                int (*body)(Context&, const std::string&, const WalkOptions&)) {
  CLI::App* sub = s.sub;
  Invocation* run = s.invocation;
  sub->callback([=] {
    TakeRemoteMark(name, run, &v->path);
    CheckRemotePath(name, "PATH", v->path);
    ReadSelection(name, sub, &v->options.selection);
    const CLI::Option* checkpoint = sub->get_option_no_throw("--checkpoint");
    if (std::string why; checkpoint != nullptr && checkpoint->count() > 0 &&
                         !CheckpointPlaceUsable(v->options.checkpoint, &why)) {
      throw RefusedArgument(std::string(name) + ": --checkpoint " + why);
    }
    run->run = [=](Context& c) { return body(c, v->path, v->options); };
  });
}

void DeclareDu(CommandSetup& s) {
  WalkValues* v = DeclareWalk(s, true, false);
  CLI::App* sub = s.sub;
  AddHuman(sub, v, "bytes as 1024-based sizes rounded up: 1.5K, 20M");
  sub->add_option("--depth", v->options.depth, "also the totals of every directory down to N levels")
      ->check(CLI::Range(0, 1 << 20).description(""))
      ->type_name("N");
  sub->add_option("--html", v->options.html,
                  "also write a treemap of the walk to FILE: one page, opened without any network")
      ->type_name("FILE");
  sub->add_option("--ncdu", v->options.ncdu,
                  "also write the walk in ncdu's export format to FILE (- for standard output), "
                  "for ncdu -f FILE")
      ->type_name("FILE");
  sub->add_flag("--tree", v->options.tree,
                "print the folders to --depth levels (1) as a tree, largest first, with bars");
  FinishWalk(s, "du", v, RunDu);
}

void DeclareCount(CommandSetup& s) {
  FinishWalk(s, "count", DeclareWalk(s, true, false), RunCount);
}

void DeclareLs(CommandSetup& s) {
  WalkValues* v = DeclareWalk(s, false, true);
  CLI::App* sub = s.sub;
  sub->add_flag("-R,--recursive", v->options.recursive, "everything below, depth first");
  sub->add_flag("-l", v->options.long_format,
                "type and size of every entry, sizes aligned in batches of 1000 lines");
  AddHuman(sub, v, "with -l: sizes as 1024-based sizes rounded up: 1.5K, 20M");
  FinishWalk(s, "ls", v, RunLs);
}

void DeclareUrls(CommandSetup& s) {
  FinishWalk(s, "urls", DeclareWalk(s, true, true), RunUrls);
}

const std::vector<SettingId> kWalkGlobals = {SettingId::kJobs, SettingId::kTpsLimit,
                                             SettingId::kBucket, SettingId::kJson};

}  // namespace

void AddWalkCommands(std::vector<CommandEntry>* table) {
  table->push_back({"ls", "list a directory", "vrix ls [OPTIONS] [PATH]",
                    {{"vrix ls /photos", "the names in /photos"},
                     {"vrix ls -l -h /photos", "with types and sizes for people"},
                     {"vrix ls -R --include '*.jpg' /", "every .jpg of the bucket"},
                     {"vrix ls vrix:other-bucket/docs", "a directory of another bucket"}},
                    kWalkGlobals, DeclareLs});
  table->push_back({"du", "files, directories and bytes of a subtree", "vrix du [OPTIONS] [PATH]",
                    {{"vrix du -h /", "the whole bucket, sizes for people"},
                     {"vrix du --depth 1 --tree /", "the largest folders first, with bars"},
                     {"vrix du --html usage.html /", "also a treemap page to open in a browser"},
                     {"vrix du --checkpoint du.ckpt /", "a long walk that can resume after a stop"}},
                    kWalkGlobals, DeclareDu});
  table->push_back({"count", "the number of files of a subtree, alone", "vrix count [OPTIONS] [PATH]",
                    {{"vrix count /photos", "prints one number"}},
                    kWalkGlobals, DeclareCount});
  table->push_back({"urls", "the download URL of every file of a subtree", "vrix urls [OPTIONS] [PATH]",
                    {{"vrix urls /www > urls.txt", "one URL a line"},
                     {"vrix urls --shard 0/4 /", "the first of four machines' share"}},
                    kWalkGlobals, DeclareUrls});
}

}  // namespace vrixcli
