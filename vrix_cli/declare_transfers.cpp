// The commands that copy one file or one tree each way: put and get.
#include <CLI/CLI.hpp>

#include "command_args.h"
#include "command_table.h"
#include "commands.h"
#include "selection_flags.h"

namespace vrixcli {
namespace {

void DeclarePut(CommandSetup& s) {
  auto* local = s.Keep<std::string>();
  auto* remote = s.Keep<std::string>();
  auto* options = s.Keep<PutOptions>();
  CLI::App* sub = s.sub;
  sub->add_option("LOCAL", *local, "local file; - reads standard input (a file named - is ./-)")
      ->required();
  sub->add_option("REMOTE", *remote, "remote path; one ending in / gets the local name")->required();
  sub->add_option("--part-size", options->part_size,
                  "larger files go up in parts of this size, e.g. 8M (1 to 2G; k, M, G are "
                  "1024-based; default 8M)")
      // The help says what a size is; the validators would add their own
      // descriptions to the value's name.
      ->transform(CLI::AsSizeValue(false).description(""))
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 31).description(""))
      ->type_name("SIZE");
  sub->add_flag("--resume", options->resume,
                "keep a journal .NAME.vrix-upload beside LOCAL and send only the parts it lacks");
  sub->add_flag("-r,--recursive", options->recursive, "LOCAL is a directory: upload its tree");
  sub->add_flag("--keep-going", options->keep_going,
                "-r: a tree with entries that could not be sent ends with exit status 2, marked partial");
  sub->add_flag("--dry-run", options->tree.dry_run,
                "print what would be uploaded, one line per file, and change nothing");
  AddSelectionFlags(sub, false);
  AddLinksFlag(sub, &options->tree);
  Invocation* run = s.invocation;
  sub->callback([=] {
    TakeRemoteMark("put", run, remote);
    CheckRemotePath("put", "REMOTE", *remote);
    ReadSelection("put", sub, &options->tree.selection);
    if (!options->recursive && !options->tree.selection.TakesAll()) {
      throw RefusedArgument("put: --include and --exclude choose files of a tree (-r)");
    }
    run->run = [=](Context& c) { return RunPut(c, *local, *remote, *options); };
  });
}

struct GetValues {
  std::string remote, local;
  bool recursive = false;
  bool keep_going = false;
  TreeOptions tree;
};

void DeclareGet(CommandSetup& s) {
  auto* v = s.Keep<GetValues>();
  CLI::App* sub = s.sub;
  sub->add_option("REMOTE", v->remote, "remote file")->required();
  sub->add_option("LOCAL", v->local,
                  "local file or existing folder; - writes standard output (a file named - is ./-)")
      ->required();
  sub->add_flag("-r,--recursive", v->recursive,
                "REMOTE is a directory: download its tree into LOCAL (created if missing)");
  sub->add_flag("--keep-going", v->keep_going,
                "-r: a tree with files that could not be written ends with exit status 2, marked partial");
  sub->add_flag("--dry-run", v->tree.dry_run,
                "print what would be downloaded, one line per file, and change nothing");
  AddSelectionFlags(sub, true);
  Invocation* run = s.invocation;
  sub->callback([=] {
    TakeRemoteMark("get", run, &v->remote);
    CheckRemotePath("get", "REMOTE", v->remote);
    ReadSelection("get", sub, &v->tree.selection);
    if (!v->recursive && !v->tree.selection.TakesAll()) {
      throw RefusedArgument("get: --include, --exclude and --shard choose files of a tree (-r)");
    }
    run->run = [=](Context& c) {
      return RunGet(c, v->remote, v->local, v->recursive, v->keep_going, v->tree);
    };
  });
}

const std::vector<SettingId> kTransferGlobals = {SettingId::kJobs, SettingId::kBucket,
                                                 SettingId::kProgress, SettingId::kQuiet};

}  // namespace

void AddTransferCommands(std::vector<CommandEntry>* table) {
  table->push_back({"put", "upload a local file, or with -r a folder's tree",
                    "vrix put [OPTIONS] LOCAL REMOTE",
                    {{"vrix put photo.jpg /photos/", "into /photos, keeping the name"},
                     {"vrix put -r ./site /www", "a whole folder"},
                     {"tar c dir | vrix put - /backup/dir.tar", "standard input, as it arrives"},
                     {"vrix put --resume big.iso /iso/", "send only the parts an earlier run lacked"}},
                    kTransferGlobals, DeclarePut});
  table->push_back({"get", "download a file, or with -r a directory's tree",
                    "vrix get [OPTIONS] REMOTE LOCAL",
                    {{"vrix get /photos/cat.jpg .", "into this folder, keeping the name"},
                     {"vrix get -r /www ./site", "a whole directory"},
                     {"vrix get /logs/a.log - | less", "to standard output"}},
                    kTransferGlobals, DeclareGet});
}

}  // namespace vrixcli
