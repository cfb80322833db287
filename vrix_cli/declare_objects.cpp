// The commands on single files and directories: mkdir, rmdir, rm, mv, stat,
// meta set and cat.
#include <CLI/CLI.hpp>

#include "command_args.h"
#include "command_table.h"
#include "commands.h"
#include "selection_flags.h"

namespace vrixcli {
namespace {

const std::vector<SettingId> kObjectGlobals = {SettingId::kBucket, SettingId::kJson,
                                               SettingId::kProfile};

void DeclareMkdir(CommandSetup& s) {
  auto* path = s.Keep<std::string>();
  auto* parents = s.Keep<bool>();
  s.sub->add_option("PATH", *path, "directory to create")->required();
  s.sub->add_flag("-p,--parents", *parents, "create missing parents; no error if it exists");
  Invocation* run = s.invocation;
  s.sub->callback([=] {
    TakeRemoteMark("mkdir", run, path);
    CheckRemotePath("mkdir", "PATH", *path);
    run->run = [=](Context& c) { return RunMkdir(c, *path, *parents); };
  });
}

void DeclareRmdir(CommandSetup& s) {
  auto* path = s.Keep<std::string>();
  s.sub->add_option("PATH", *path, "directory to remove")->required();
  Invocation* run = s.invocation;
  s.sub->callback([=] {
    TakeRemoteMark("rmdir", run, path);
    CheckRemotePath("rmdir", "PATH", *path);
    run->run = [=](Context& c) { return RunRmdir(c, *path); };
  });
}

void DeclareRm(CommandSetup& s) {
  auto* paths = s.Keep<std::vector<std::string>>();
  auto* options = s.Keep<RmOptions>();
  CLI::App* sub = s.sub;
  sub->add_option("PATH", *paths, "files to remove")->required();
  sub->add_flag("-r,--recursive", options->recursive,
                "remove directories and everything below them, listed whole first");
  sub->add_flag("--force", options->force, "let -r remove \"/\", everything in the bucket");
  sub->add_flag("--dry-run", options->dry_run,
                "print what would be removed, in the order it would go, and remove nothing");
  AddSelectionFlags(sub, false);
  Invocation* run = s.invocation;
  sub->callback([=] {
    for (std::string& p : *paths) TakeRemoteMark("rm", run, &p);
    for (const std::string& p : *paths) CheckRemotePath("rm", "PATH", p);
    ReadSelection("rm", sub, &options->selection);
    if (!options->recursive && !options->selection.TakesAll()) {
      throw RefusedArgument("rm: --include and --exclude choose files of a tree (-r)");
    }
    run->run = [=](Context& c) { return RunRm(c, *paths, *options); };
  });
}

void DeclareMv(CommandSetup& s) {
  auto* from = s.Keep<std::string>();
  auto* to = s.Keep<std::string>();
  s.sub->add_option("SRC", *from, "source")->required();
  s.sub->add_option("DST", *to, "destination")->required();
  Invocation* run = s.invocation;
  s.sub->callback([=] {
    TakeRemoteMark("mv", run, from);
    TakeRemoteMark("mv", run, to);
    CheckRemotePath("mv", "SRC", *from);
    CheckRemotePath("mv", "DST", *to);
    run->run = [=](Context& c) { return RunMv(c, *from, *to); };
  });
}

void DeclareStat(CommandSetup& s) {
  auto* path = s.Keep<std::string>();
  s.sub->add_option("PATH", *path, "file or directory")->required();
  Invocation* run = s.invocation;
  s.sub->callback([=] {
    TakeRemoteMark("stat", run, path);
    CheckRemotePath("stat", "PATH", *path);
    run->run = [=](Context& c) { return RunStat(c, *path); };
  });
}

void DeclareMetaSet(CommandSetup& s) {
  auto* path = s.Keep<std::string>();
  auto* texts = s.Keep<std::vector<std::string>>();
  auto* fields = s.Keep<std::vector<std::pair<std::string, std::string>>>();
  s.sub->add_option("PATH", *path, "object")->required();
  s.sub->add_option("KEY=VALUE", *texts, "attributes")->required();
  Invocation* run = s.invocation;
  s.sub->callback([=] {
    TakeRemoteMark("meta set", run, path);
    CheckRemotePath("meta set", "PATH", *path);
    std::string why;
    if (!ParseFields(*texts, fields, &why)) throw RefusedArgument("meta set: KEY=VALUE: " + why);
    run->run = [=](Context& c) { return RunMetaSet(c, *path, *fields); };
  });
}

void DeclareCat(CommandSetup& s) {
  auto* paths = s.Keep<std::vector<std::string>>();
  s.sub->add_option("REMOTE", *paths, "remote files, one after another")->required();
  Invocation* run = s.invocation;
  s.sub->callback([=] {
    for (std::string& p : *paths) TakeRemoteMark("cat", run, &p);
    for (const std::string& p : *paths) CheckRemotePath("cat", "REMOTE", p);
    run->run = [=](Context& c) { return RunCat(c, *paths); };
  });
}

}  // namespace

void AddObjectCommands(std::vector<CommandEntry>* table) {
  table->push_back({"stat", "print the attributes of a file or directory", "vrix stat PATH",
                    {{"vrix stat /photos/cat.jpg", "size, type and attributes of one file"},
                     {"vrix --json stat /photos", "the same as one JSON object"}},
                    kObjectGlobals, DeclareStat});
  table->push_back({"cat", "write files to standard output", "vrix cat REMOTE...",
                    {{"vrix cat /logs/a.log /logs/b.log | grep ERROR", "two files, one after the other"}},
                    {SettingId::kBucket}, DeclareCat});
  table->push_back({"mkdir", "create a directory", "vrix mkdir [OPTIONS] PATH",
                    {{"vrix mkdir -p /photos/2024/june", "with every missing parent"}},
                    kObjectGlobals, DeclareMkdir});
  table->push_back({"rmdir", "remove an empty directory", "vrix rmdir PATH",
                    {{"vrix rmdir /photos/empty", "fails when it holds anything"}},
                    kObjectGlobals, DeclareRmdir});
  table->push_back({"rm", "remove files; with -r directories and everything below them",
                    "vrix rm [OPTIONS] PATH...",
                    {{"vrix rm /photos/a.jpg /photos/b.jpg", "two files"},
                     {"vrix rm -r --dry-run /old", "what -r would remove, removing nothing"},
                     {"vrix rm -r --include '*.tmp' /work", "only the .tmp files below /work"}},
                    {SettingId::kBucket, SettingId::kJobs, SettingId::kJson}, DeclareRm});
  table->push_back({"mv", "rename or move a file or directory", "vrix mv SRC DST",
                    {{"vrix mv /in/a.txt /done/a.txt", "move a file"}},
                    kObjectGlobals, DeclareMv});
  table->push_back({"meta", "attributes of objects: set", "", {}, {}, nullptr});
  table->push_back({"meta set", "set attributes of an object", "vrix meta set PATH KEY=VALUE...",
                    {{"vrix meta set /docs/report.pdf owner=ana", "one attribute"}},
                    kObjectGlobals, DeclareMetaSet});
}

}  // namespace vrixcli
