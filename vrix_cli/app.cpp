/*
 * Builds the vrix command line with CLI11 and runs the one command it names. Each subcommand's
 * callback checks its arguments before any request is sent. It then stores either `command`, which
 * needs a client and an account, or `offline`, which sends nothing. RunVrix then starts the run
 * record, resolves the settings, applies an account named in a remote argument, checks the account
 * and the bucket, and calls the stored function. Refused arguments and parse errors end with a
 * usage status and one line on standard error, and a run stopped by a signal ends with 128 plus
 * the signal number. VrixMain feeds RunVrix the process's arguments, its environment through
 * getenv and its standard streams, then finishes the run record and the output.
 */
#include "app.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "checkpoint.h"
#include "commands.h"
#include "completion.h"
#include "config_commands.h"
#include "exit_status.h"
#include "stop_signals.h"
#include "global_options.h"
#include "profile_account.h"
#include "remote_form.h"
#include "run_record.h"
#include "selection_flags.h"
#include "setting_table.h"
#include "std_output.h"
#include "walk_commands.h"

#ifndef VRIX_CLI_VERSION
// Used only when the build does not define VRIX_CLI_VERSION itself.
#define VRIX_CLI_VERSION "1.4.0"
#endif

namespace vrixcli {

// Printed by --version beside the SDK's own version.
const char kVrixVersion[] = VRIX_CLI_VERSION;

namespace {

// Shown as the top-level help's footer, ahead of the text EnvironmentHelp() returns.
constexpr char kExitStatusHelp[] = R"(Exit status:
  0   success
  1   failure (the cause is printed on standard error)
  2   partial result
  64  usage error: a bad flag, argument or value
  78  configuration error: no or unusable configuration file or environment
  128+N  stopped by signal N (SIGINT, SIGTERM): requests in flight are aborted

)";

// KEY=VALUE arguments; false with *error for a malformed or reserved one.
bool ParseFields(const std::vector<std::string>& args,
                 std::vector<std::pair<std::string, std::string>>* out, std::string* error) {
  // Each argument splits at its first '=': "a=b=c" sets a to "b=c" and "a=" sets a to empty, while
  // "=x" and "x" are refused. Pairs are appended to *out, which is not cleared first. On a bad
  // argument, the pairs already appended stay in *out.
  for (const std::string& a : args) {
    std::size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) {
      *error = "expected KEY=VALUE, got \"" + a + "\"";
      return false;
    }
    std::string key = a.substr(0, eq);
    // A key the SDK reserves is refused by name before any request is sent.
    if (vrixsdk::IsReservedField(key)) {
      *error = "\"" + key + "\" is filled by vrix itself and cannot be set";
      return false;
    }
    out->emplace_back(std::move(key), a.substr(eq + 1));
  }
  return true;
}

// An argument refused before any request, told in one line (exit 64).
struct RefusedArgument : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The one check of every remote path a command is given.
void CheckRemotePath(const std::string& command, const char* label, const std::string& value) {
  // RemotePathProblem returns why a path is unusable, or empty when it is usable; the value is
  // shown through Printable inside the message.
  const std::string why = RemotePathProblem(value);
  if (!why.empty()) {
    throw RefusedArgument(command + ": " + label + " \"" + vrixsdk::Printable(value) + "\" " + why);
  }
}

// A remote argument may name its account and bucket as sync's sides do
// (remote_form.h): the form is taken off *arg, and what it names goes to
// `named`, which every remote argument of the command must agree with.
void TakeRemoteMark(const std::string& command, const std::vector<std::string>& profiles,
                    NamedRemote* named, std::string* arg) {
  std::string why;
  // Take strips the account-and-bucket form off *arg and records what it names; on failure `why`
  // holds the reason, thrown as a usage error.
  if (!named->Take(arg, profiles, &why)) throw RefusedArgument(command + ": " + why);
}

// The --include, --exclude and --shard flags of `sub`, read into *selection.
void ReadSelection(const std::string& command, const CLI::App* sub, Selection* selection) {
  std::string why;
  if (!ReadSelectionFlags(sub, selection, &why)) throw RefusedArgument(command + ": " + why);
}

void CheckBucketName(const std::string& command, const std::string& name) {
  // Only an empty name is refused here.
  if (name.empty()) throw RefusedArgument(command + ": NAME \"\" is empty");
}

// Where a parse stopped at arguments the command does not take: for an
// option another command has ("du --shard"), one line naming the command,
// the option with what it takes and the commands that have it; else empty.
std::string MisplacedOptionLine(CLI::App* app) {
  // Descends through the parsed subcommands to the deepest one, following the first parsed one at
  // each level and collecting the names. For example, "vrix bucket rm x --bogus" gives words
  // "bucket rm".
  CLI::App* command = app;
  std::string words;
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (CLI::App* sub : command->get_subcommands()) {
      if (sub->parsed()) {
        command = sub;
        words += (words.empty() ? "" : " ") + sub->get_name();
        deeper = true;
        break;
      }
    }
  }
  std::string option;
  // remaining(true) includes the leftovers of subcommands. The first leftover that looks like an
  // option gives its name without any "=value", so "--shard=1/4" gives "--shard". A lone "-" is
  // skipped.
  for (const std::string& extra : app->remaining(true)) {
    if (extra.size() > 1 && extra[0] == '-') {
      option = extra.substr(0, extra.find('='));
      break;
    }
  }
  // With no option among the leftovers, or no subcommand parsed, the caller falls back to CLI11's
  // own message.
  if (option.empty() || words.empty()) return "";
  // Every command that has it, by its words.
  std::vector<std::string> owners;
  std::string takes;
  // Depth-first search over every subcommand, parsed or not (the predicate accepts all), each
  // paired with its words, e.g. "meta set".
  std::vector<std::pair<CLI::App*, std::string>> todo{{app, ""}};
  while (!todo.empty()) {
    auto [at, path] = todo.back();
    todo.pop_back();
    // The top-level app is left out because its options are the global ones. `takes` is the type
    // name of the last owner visited that takes a value, so when owners differ that one wins.
    if (const CLI::Option* opt = at->get_option_no_throw(option); opt != nullptr && at != app) {
      owners.push_back(path);
      if (opt->get_type_size() != 0) takes = " " + opt->get_type_name();
    }
    for (CLI::App* sub : at->get_subcommands([](CLI::App*) { return true; })) {
      todo.push_back({sub, path.empty() ? sub->get_name() : path + " " + sub->get_name()});
    }
  }
  if (owners.empty()) return "";
  // Sorted so the list is alphabetical whatever order the search visited the commands in.
  std::sort(owners.begin(), owners.end());
  std::string list;
  for (const std::string& o : owners) list += (list.empty() ? "" : ", ") + o;
  // For "du --shard 1/2", this gives a line of the form "du: --shard is not an option of du;
  // --shard T is an option of A, B", where T is the option's type name and A, B are the owning
  // commands.
  return words + ": " + option + " is not an option of " + words + "; " + option + takes +
         " is an option of " + list;
}

// vrix config init: the file and the profile as a run would find them, the
// values given checked as the flags they are.
int InitProfile(const GlobalFlags& flags, const vrixsdk::EnvLookup& env, Io& io) {
  // The settings are resolved with a lookup that finds no environment variable, so only what the
  // flags give is checked, with a run's rules and exit statuses. `checked` is not used afterwards.
  Settings checked;
  SettingsError error;
  const vrixsdk::EnvLookup no_environment = [](const char*) -> const char* { return nullptr; };
  if (!ResolveSettings(flags, no_environment, &checked, &error)) {
    io.err << "vrix: config init: " << error.message << "\n";
    return error.exit_status;
  }
  ConfigInitRequest request;
  bool named = false;
  // The file's place does use the real environment, as a run would find it. An empty result means
  // no place could be derived, which is a usage error.
  request.path = ConfigPath(flags, env, &named);
  if (request.path.empty()) {
    io.err << "vrix: config init: no place for the file: give --config FILE\n";
    return kExitUsage;
  }
  // The profile is --profile, else VRIX_PROFILE, else empty; RunConfigInit receives it as it
  // stands.
  if (const std::optional<std::string>& profile = flags.Get(SettingId::kProfile)) {
    request.profile = *profile;
  } else if (const char* variable = env("VRIX_PROFILE"); variable != nullptr) {
    request.profile = variable;
  }
  // The explicit length 5 keeps the NUL in the set; a string built from the literal alone would
  // stop at the NUL. Besides the characters the message names, CR and NUL are refused too.
  if (request.profile.find_first_of(std::string("[]\n\r\0", 5)) != std::string::npos) {
    io.err << "vrix: config init: a profile name may not hold \"[\", \"]\" or a line break\n";
    return kExitUsage;
  }
  // Only settings that have a profile key can be written; each given value is stored under that
  // key.
  for (const SettingRow& row : SettingTable()) {
    if (row.profile_key == nullptr) continue;
    if (const std::optional<std::string>& given = flags.Get(row.id)) request.given[row.profile_key] = *given;
  }
  // Missing values are asked for only when standard input is a terminal. Otherwise only what the
  // flags give is written.
  request.ask = ::isatty(0) == 1;
  return RunConfigInit(request, io);
}

}  // namespace

int RunVrix(const std::vector<std::string>& args, const vrixsdk::EnvLookup& env, Io& io) {
  CLI::App app{"vrix: files and buckets of the vrix storage service", "vrix"};
  app.footer(kExitStatusHelp + EnvironmentHelp());
  // Exactly one top-level command is required, so "vrix --version" alone fails the parse; this is
  // why the ParseError handler looks at show_version first.
  app.require_subcommand(1);
  // fallthrough lets an option a subcommand does not know be matched by its parent, so global
  // options may follow the command's words.
  app.fallthrough();
  app.set_help_flag("-h,--help", "Print this help and exit");
  bool show_version = false;
  app.add_flag("--version", show_version, "Print the version of vrix and of its SDK and exit");

  // The global settings' flags, from the settings table.
  GlobalOptions global_options(&app);

  // Subcommands; each records what it will run.
  std::function<int(Context&)> command;
  // Cleared by commands that name their bucket themselves or need none. It is checked against the
  // context's bucket just before the command runs.
  bool needs_bucket = true;
  // The account and bucket the remote arguments named
  // ("PROFILE:BUCKET/PATH"), over the configured ones. The profiles are
  // read once the global options are known.
  NamedRemote named_remote;
  // Read at most once per run, by whichever remote argument is handled first, in take_remote or
  // check_pair.
  std::optional<std::vector<std::string>> profiles;
  auto take_remote = [&](const std::string& command, std::string* arg) {
    if (!profiles) {
      bool named = false;
      profiles = ProfileNames(ConfigPath(global_options.Given(), env, &named));
    }
    TakeRemoteMark(command, *profiles, &named_remote, arg);
  };
  // A command that sends nothing and needs no account records itself here
  // instead; it gets the resolved settings, or none when `offline_alone`.
  std::function<int(const Settings&)> offline;
  bool offline_alone = false;

  auto* mkdir = app.add_subcommand("mkdir", "create a directory");
  std::string mk_path;
  bool mk_parents = false;
  mkdir->add_option("PATH", mk_path, "directory to create")->required();
  mkdir->add_flag("-p,--parents", mk_parents, "create missing parents; no error if it exists");
  mkdir->callback([&] {
    take_remote("mkdir", &mk_path);
    CheckRemotePath("mkdir", "PATH", mk_path);
    // The stored lambdas capture the option variables by reference. Those variables live in
    // RunVrix's frame, and `command` is called before RunVrix returns.
    command = [&](Context& c) { return RunMkdir(c, mk_path, mk_parents); };
  });

  auto* rmdir = app.add_subcommand("rmdir", "remove an empty directory");
  std::string rd_path;
  rmdir->add_option("PATH", rd_path, "directory to remove")->required();
  rmdir->callback([&] {
    take_remote("rmdir", &rd_path);
    CheckRemotePath("rmdir", "PATH", rd_path);
    command = [&](Context& c) { return RunRmdir(c, rd_path); };
  });

  auto* rm = app.add_subcommand("rm", "remove files");
  std::vector<std::string> rm_paths;
  rm->add_option("PATH", rm_paths, "files to remove")->required();
  RmOptions rm_options;
  rm->add_flag("-r,--recursive", rm_options.recursive,
               "remove directories and everything below them, listed whole first");
  rm->add_flag("--force", rm_options.force, "let -r remove \"/\", everything in the bucket");
  rm->add_flag("--dry-run", rm_options.dry_run,
               "print what would be removed, in the order it would go, and remove nothing");
  AddSelectionFlags(rm, false);
  rm->callback([&] {
    // Marks are taken off every path before any is checked, so each check sees the bare remote
    // path.
    for (std::string& p : rm_paths) take_remote("rm", &p);
    for (const std::string& p : rm_paths) CheckRemotePath("rm", "PATH", p);
    ReadSelection("rm", rm, &rm_options.selection);
    // A selection that narrows anything needs -r; TakesAll is true when no flag narrowed it.
    if (!rm_options.recursive && !rm_options.selection.TakesAll()) {
      throw RefusedArgument("rm: --include and --exclude choose files of a tree (-r)");
    }
    command = [&](Context& c) { return RunRm(c, rm_paths, rm_options); };
  });

  auto* mv = app.add_subcommand("mv", "rename or move a file or directory");
  std::string mv_from, mv_to;
  mv->add_option("SRC", mv_from, "source")->required();
  mv->add_option("DST", mv_to, "destination")->required();
  mv->callback([&] {
    take_remote("mv", &mv_from);
    take_remote("mv", &mv_to);
    CheckRemotePath("mv", "SRC", mv_from);
    CheckRemotePath("mv", "DST", mv_to);
    command = [&](Context& c) { return RunMv(c, mv_from, mv_to); };
  });

  auto* stat = app.add_subcommand("stat", "print the attributes of a file or directory");
  std::string st_path;
  stat->add_option("PATH", st_path, "object")->required();
  stat->callback([&] {
    take_remote("stat", &st_path);
    CheckRemotePath("stat", "PATH", st_path);
    command = [&](Context& c) { return RunStat(c, st_path); };
  });

  auto* meta = app.add_subcommand("meta", "attributes of objects");
  meta->require_subcommand(1);
  auto* meta_set = meta->add_subcommand("set", "set attributes of an object");
  std::string ms_path;
  std::vector<std::string> ms_fields;
  meta_set->add_option("PATH", ms_path, "object")->required();
  meta_set->add_option("KEY=VALUE", ms_fields, "attributes")->required();
  // `fields` and `field_error` are shared by meta set and bucket set. One command runs per parse,
  // so their values are never mixed.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string field_error;
  meta_set->callback([&] {
    take_remote("meta set", &ms_path);
    CheckRemotePath("meta set", "PATH", ms_path);
    // Thrown as CLI::ValidationError, so it is reported by the ParseError handler with the help
    // hint, not as a RefusedArgument.
    if (!ParseFields(ms_fields, &fields, &field_error)) throw CLI::ValidationError("KEY=VALUE", field_error);
    command = [&](Context& c) { return RunMetaSet(c, ms_path, fields); };
  });

  auto* bucket_cmd = app.add_subcommand("bucket", "bucket commands");
  bucket_cmd->require_subcommand(1);
  auto* b_ls = bucket_cmd->add_subcommand("ls", "list the account's buckets");
  b_ls->callback([&] {
    needs_bucket = false;
    command = [](Context& c) { return RunBucketLs(c); };
  });
  auto* b_info = bucket_cmd->add_subcommand("info", "print a bucket's attributes");
  // b_name is shared by every bucket subcommand; only the one that runs fills it.
  std::string b_name;
  CLI::Option* b_info_name = b_info->add_option("NAME", b_name, "bucket (default: the configured one)");
  b_info->callback([&] {
    // count() is nonzero when NAME was given even as an empty string, so "bucket info ''" is
    // refused, while omitting NAME falls back to the configured bucket.
    if (b_info_name->count() > 0) CheckBucketName("bucket info", b_name);
    // A given NAME makes the configured bucket unnecessary. Without one, the context's bucket is
    // used and must be set.
    needs_bucket = b_name.empty();
    command = [&](Context& c) { return RunBucketInfo(c, b_name.empty() ? c.bucket : b_name); };
  });
  auto* b_create = bucket_cmd->add_subcommand("create", "create a bucket");
  b_create->add_option("NAME", b_name, "bucket")->required();
  b_create->callback([&] {
    CheckBucketName("bucket create", b_name);
    needs_bucket = false;
    command = [&](Context& c) { return RunBucketCreate(c, b_name); };
  });
  auto* b_rm = bucket_cmd->add_subcommand("rm", "remove a bucket; an empty one unless --force");
  RmOptions b_rm_options;
  b_rm->add_option("NAME", b_name, "bucket")->required();
  b_rm->add_flag("--force", b_rm_options.force, "remove everything in the bucket first");
  b_rm->add_flag("--dry-run", b_rm_options.dry_run,
                 "print what would be removed, in the order it would go, and remove nothing");
  b_rm->callback([&] {
    CheckBucketName("bucket rm", b_name);
    needs_bucket = false;
    command = [&](Context& c) { return RunBucketRm(c, b_name, b_rm_options); };
  });
  auto* b_set = bucket_cmd->add_subcommand("set", "set attributes of a bucket, e.g. acl=0");
  std::vector<std::string> bs_fields;
  b_set->add_option("NAME", b_name, "bucket")->required();
  b_set->add_option("KEY=VALUE", bs_fields, "attributes")->required();
  b_set->callback([&] {
    CheckBucketName("bucket set", b_name);
    if (!ParseFields(bs_fields, &fields, &field_error)) throw CLI::ValidationError("KEY=VALUE", field_error);
    needs_bucket = false;
    command = [&](Context& c) { return RunBucketSet(c, b_name, fields); };
  });

  auto* put = app.add_subcommand("put", "upload a local file");
  std::string put_local, put_remote;
  PutOptions put_options;
  put->add_option("LOCAL", put_local, "local file; - reads standard input (a file named - is ./-)")
      ->required();
  put->add_option("REMOTE", put_remote, "remote path; one ending in / gets the local name")->required();
  // AsSizeValue(false) reads k, M and G as powers of 1024, so "8M" is 8388608 bytes. The range is
  // 1 byte to 2^31 bytes, i.e. 2G.
  put->add_option("--part-size", put_options.part_size,
                  "larger files go up in parts of this size, e.g. 8M (1 to 2G; k, M, G are "
                  "1024-based; default 8M)")
      // The help says what a size is; the validators would add their own
      // descriptions to the value's name.
      ->transform(CLI::AsSizeValue(false).description(""))
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 31).description(""))
      ->type_name("SIZE");
  put->add_flag("--resume", put_options.resume,
                "keep a journal .NAME.vrix-upload beside LOCAL and send only the parts it lacks");
  put->add_flag("-r,--recursive", put_options.recursive, "LOCAL is a directory: upload its tree");
  put->add_flag("--keep-going", put_options.keep_going,
                "-r: a tree with entries that could not be sent ends with exit status 2, marked partial");
  put->add_flag("--dry-run", put_options.tree.dry_run,
                "print what would be uploaded, one line per file, and change nothing");
  AddSelectionFlags(put, false);
  put->callback([&] {
    take_remote("put", &put_remote);
    CheckRemotePath("put", "REMOTE", put_remote);
    ReadSelection("put", put, &put_options.tree.selection);
    if (!put_options.recursive && !put_options.tree.selection.TakesAll()) {
      throw RefusedArgument("put: --include and --exclude choose files of a tree (-r)");
    }
    command = [&](Context& c) { return RunPut(c, put_local, put_remote, put_options); };
  });

  auto* get = app.add_subcommand("get", "download a file");
  std::string get_remote, get_local;
  get->add_option("REMOTE", get_remote, "remote file")->required();
  get->add_option("LOCAL", get_local,
                  "local file or existing folder; - writes standard output (a file named - is ./-)")
      ->required();
  bool get_recursive = false;
  get->add_flag("-r,--recursive", get_recursive,
                "REMOTE is a directory: download its tree into LOCAL (created if missing)");
  bool get_keep_going = false;
  get->add_flag("--keep-going", get_keep_going,
                "-r: a tree with files that could not be written ends with exit status 2, marked partial");
  TreeOptions get_tree;
  get->add_flag("--dry-run", get_tree.dry_run,
                "print what would be downloaded, one line per file, and change nothing");
  AddSelectionFlags(get, true);
  get->callback([&] {
    take_remote("get", &get_remote);
    CheckRemotePath("get", "REMOTE", get_remote);
    ReadSelection("get", get, &get_tree.selection);
    if (!get_recursive && !get_tree.selection.TakesAll()) {
      throw RefusedArgument("get: --include, --exclude and --shard choose files of a tree (-r)");
    }
    command = [&](Context& c) {
      return RunGet(c, get_remote, get_local, get_recursive, get_keep_going, get_tree);
    };
  });

  // --links of the commands that read a local tree.
  auto add_links = [&](CLI::App* sub, TreeOptions* tree) {
    // The value is checked as the flag is read; an unknown mode throws ValidationError, which
    // surfaces as a parse error with the help hint.
    sub->add_option_function<std::string>(
           "--links",
           [tree](const std::string& value) {
             if (!ParseLinkMode(value, &tree->links)) {
               throw CLI::ValidationError("--links", "must be skip or follow, not [" + value + "]");
             }
           },
           "symbolic links of a local source: skip (the default; counted in the summary) or "
           "follow")
        ->type_name("skip|follow");
  };
  add_links(put, &put_options.tree);

  // sync, copy and check: two trees, one local and one remote.
  std::string sync_src, sync_dst;
  SyncOptions sync_options;
  // sync, copy and check all fill sync_src, sync_dst and sync_options; only the command that runs
  // uses them.
  auto add_tree_pair = [&](const char* name, const char* help) {
    auto* sub = app.add_subcommand(name, help);
    sub->add_option("SRC", sync_src,
                    "source: a local folder, or vrix:REMOTEDIR (or vrix:BUCKET/DIR, PROFILE:BUCKET/DIR)")
        ->required();
    sub->add_option("DST", sync_dst, "destination: a remote as SRC is, or a local folder")->required();
    AddSelectionFlags(sub, true);
    return sub;
  };
  // What each of them checks before any request: one side remote or
  // both, in a form every command takes, and a local one a named folder.
  // Each remote side names its own account and bucket (the command checks
  // it has one).
  auto check_pair = [&](const std::string& name) {
    if (!profiles) {
      bool named = false;
      profiles = ProfileNames(ConfigPath(global_options.Given(), env, &named));
    }
    RemoteForm src_form, dst_form;
    // Each side's kind comes from ParseRemoteForm alone: true when the argument is in a remote
    // form, given the configured profile names.
    const bool src_is_remote = ParseRemoteForm(sync_src, *profiles, &src_form);
    const bool dst_is_remote = ParseRemoteForm(sync_dst, *profiles, &dst_form);
    if (!src_is_remote && !dst_is_remote) {
      throw RefusedArgument(name + ": SRC or DST must be remote, written vrix:PATH or " +
                            "PROFILE:BUCKET/PATH (e.g. vrix " + name + " ./photos vrix:/photos)");
    }
    if (src_is_remote) CheckRemotePath(name, "SRC", src_form.path);
    if (dst_is_remote) CheckRemotePath(name, "DST", dst_form.path);
    // Overlap is refused only for two remote sides of the same profile and bucket; for instance,
    // vrix:/a and vrix:/a/b would hold one another.
    if (src_is_remote && dst_is_remote && src_form.profile == dst_form.profile &&
        src_form.bucket == dst_form.bucket &&
        TreesOverlap(RemotePath(src_form.path), RemotePath(dst_form.path))) {
      throw RefusedArgument(name + ": one of SRC and DST holds the other; copy between trees apart");
    }
    // Each remote side names its own bucket, so no configured bucket is required.
    needs_bucket = false;
    if (!src_is_remote || !dst_is_remote) {
      // The local side is whichever is not remote; an empty one is refused, since "." already
      // names the current folder.
      const bool local_empty = (src_is_remote ? sync_dst : sync_src).empty();
      if (local_empty) {
        throw RefusedArgument(name + ": " + (src_is_remote ? "DST" : "SRC") +
                              " is empty (\".\" names this folder)");
      }
    }
    // The subcommand is looked up by name to read its selection flags into the shared options.
    ReadSelection(name, app.get_subcommand(name), &sync_options.tree.selection);
  };
  auto* sync = add_tree_pair("sync", "make DST hold the files of SRC; the remote one is written vrix:PATH");
  sync->add_flag("--size-only", sync_options.size_only,
                 "copy when sizes differ only, never for a modification time");
  sync->add_flag("--checksum", sync_options.checksum,
                 "compare files of one size by their SHA-1 where the remote one has it "
                 "(the local one is read); times then do not count");
  sync->add_flag("--delete", sync_options.delete_extra,
                 "remove the files of DST that SRC lacks (directories stay); only after a run "
                 "without a single error");
  sync->add_flag("--force", sync_options.force,
                 "let --delete run when SRC holds no file at all");
  sync->add_option("--max-delete", sync_options.max_delete,
                   "delete nothing, and fail, when more than N files would go")
      ->check(CLI::Range(std::int64_t{0}, INT64_MAX).description(""))
      ->type_name("N");
  sync->add_flag("--dry-run", sync_options.tree.dry_run,
                 "print what would be copied and deleted, one line each, and change nothing");
  sync->add_flag("--keep-going", sync_options.keep_going,
                 "a run with files that failed ends with exit status 2 instead of 1");
  add_links(sync, &sync_options.tree);
  sync->callback([&] {
    check_pair("sync");
    command = [&](Context& c) { return RunSync(c, sync_src, sync_dst, sync_options); };
  });
  auto* copy = add_tree_pair("copy", "copy the files of SRC that DST lacks or holds otherwise; "
                                     "nothing is deleted");
  copy->add_flag("--size-only", sync_options.size_only,
                 "copy when sizes differ only, never for a modification time");
  copy->add_flag("--checksum", sync_options.checksum,
                 "compare files of one size by their SHA-1 where the remote one has it "
                 "(the local one is read); times then do not count");
  copy->add_flag("--dry-run", sync_options.tree.dry_run,
                 "print what would be copied, one line each, and change nothing");
  copy->add_flag("--keep-going", sync_options.keep_going,
                 "a run with files that failed ends with exit status 2 instead of 1");
  add_links(copy, &sync_options.tree);
  copy->callback([&] {
    check_pair("copy");
    command = [&](Context& c) { return RunCopy(c, sync_src, sync_dst, sync_options); };
  });
  auto* check = add_tree_pair("check", "compare SRC and DST without copying: the files missing on "
                                       "either side and those whose sizes or digests differ, one "
                                       "line each; "
                                       "exit status 1 when they differ");
  check->add_flag("--one-way", sync_options.one_way, "files only DST holds are no difference");
  check->add_flag("--download", sync_options.download,
                  "read the files of one size on both sides and compare their bytes");
  add_links(check, &sync_options.tree);
  check->callback([&] {
    check_pair("check");
    command = [&](Context& c) { return RunCheck(c, sync_src, sync_dst, sync_options); };
  });

  auto* cat = app.add_subcommand("cat", "write files to standard output");
  std::vector<std::string> cat_paths;
  cat->add_option("REMOTE", cat_paths, "remote files, one after another")->required();
  cat->callback([&] {
    for (std::string& p : cat_paths) take_remote("cat", &p);
    for (const std::string& p : cat_paths) CheckRemotePath("cat", "REMOTE", p);
    command = [&](Context& c) { return RunCat(c, cat_paths); };
  });

  // Walks of a subtree: du, count, ls, urls.
  std::string walk_path = "/";
  WalkOptions walk;
  // `resumable` adds --checkpoint and --checkpoint-every; `shardable` is passed on to
  // AddSelectionFlags.
  auto add_walk = [&](const char* name, const char* help, bool resumable, bool shardable) {
    CLI::App* sub = app.add_subcommand(name, help);
    AddSelectionFlags(sub, shardable);
    sub->add_option("PATH", walk_path, "directory to walk (default /)");
    sub->add_flag("--keep-going", walk.keep_going,
                  "skip a directory that still fails after the retries; exit status 2");
    if (resumable) {
      sub->add_option("--checkpoint", walk.checkpoint,
                      "save the walk in FILE and resume from it when it exists; removed on success")
          ->type_name("FILE");
      sub->add_option("--checkpoint-every", walk.checkpoint_every,
                      "seconds between saves of the checkpoint, 0 to 3600 (10)")
          ->check(CLI::Range(0, 3600).description(""))
          ->type_name("SECONDS");
    }
    return sub;
  };
  // du and ls take -h as du and ls do: sizes for people; --help is help.
  auto add_human = [&](CLI::App* sub, const char* help) {
    // Moving help to --help alone frees -h for human-readable sizes.
    sub->set_help_flag("--help", "Print this help and exit");
    sub->add_flag("-h,--human-readable", walk.human, help);
  };
  auto* du = add_walk("du", "files, directories and bytes of a subtree", true, false);
  add_human(du, "bytes as 1024-based sizes rounded up: 1.5K, 20M");
  // From 0 to 2^20 levels.
  du->add_option("--depth", walk.depth, "also the totals of every directory down to N levels")
      ->check(CLI::Range(0, 1 << 20).description(""))
      ->type_name("N");
  du->add_option("--html", walk.html,
                 "also write a treemap of the walk to FILE: one page, opened without any network")
      ->type_name("FILE");
  du->add_option("--ncdu", walk.ncdu,
                 "also write the walk in ncdu's export format to FILE (- for standard output), "
                 "for ncdu -f FILE")
      ->type_name("FILE");
  du->add_flag("--tree", walk.tree,
               "print the folders to --depth levels (1) as a tree, largest first, with bars");
  // What a walk is given is checked before any request: its PATH, and the
  // folder its checkpoint is saved in.
  auto check_walk = [&](const char* name) {
    take_remote(name, &walk_path);
    CheckRemotePath(name, "PATH", walk_path);
    ReadSelection(name, app.get_subcommand(name), &walk.selection);
    // ls has no --checkpoint, so this may be null; the file's folder is checked only when the flag
    // was given.
    const CLI::Option* checkpoint = app.get_subcommand(name)->get_option_no_throw("--checkpoint");
    if (std::string why; checkpoint != nullptr && checkpoint->count() > 0 &&
                         !CheckpointPlaceUsable(walk.checkpoint, &why)) {
      throw RefusedArgument(std::string(name) + ": --checkpoint " + why);
    }
  };
  du->callback([&] {
    check_walk("du");
    command = [&](Context& c) { return RunDu(c, walk_path, walk); };
  });
  auto* count = add_walk("count", "the number of files of a subtree, alone", true, false);
  count->callback([&] {
    check_walk("count");
    command = [&](Context& c) { return RunCount(c, walk_path, walk); };
  });
  auto* ls = add_walk("ls", "list a directory", false, true);
  ls->add_flag("-R,--recursive", walk.recursive, "everything below, depth first");
  ls->add_flag("-l", walk.long_format,
               "type and size of every entry, sizes aligned in batches of 1000 lines");
  add_human(ls, "with -l: sizes as 1024-based sizes rounded up: 1.5K, 20M");
  ls->callback([&] {
    check_walk("ls");
    command = [&](Context& c) { return RunLs(c, walk_path, walk); };
  });
  auto* urls = add_walk("urls", "the download URL of every file of a subtree", true, true);
  urls->callback([&] {
    check_walk("urls");
    command = [&](Context& c) { return RunUrls(c, walk_path, walk); };
  });

  // vrix config: profiles of the configuration file; nothing is sent.
  auto* config = app.add_subcommand("config", "write, show and list the configuration's profiles");
  config->require_subcommand(1);
  auto* config_show = config->add_subcommand(
      "show", "print every setting, its value and where it came from (the secret key masked)");
  // show and profiles get the resolved settings, so they run after ResolveRun but before any
  // account or bucket check.
  config_show->callback([&] { offline = [&](const Settings& s) { return RunConfigShow(s, io); }; });
  auto* config_profiles =
      config->add_subcommand("profiles", "print the names of the configuration file's profiles");
  config_profiles->callback(
      [&] { offline = [&](const Settings& s) { return RunConfigProfiles(s, io); }; });
  auto* config_init = config->add_subcommand(
      "init",
      "write a profile (--profile NAME, else [default]) from the flags given, asking on a terminal "
      "for the account values missing; the global flags given (--bucket, --api-host, --jobs...) "
      "are written to it too");
  // Values of the account flags, indexed by the numeric value of their SettingId.
  std::array<std::string, kSettingCount> init_text;
  std::vector<std::pair<SettingId, CLI::Option*>> init_options;
  // The account has no global flag; config init gives it three of its own.
  for (SettingId id : {SettingId::kAppId, SettingId::kSecretId, SettingId::kSecretKey}) {
    const SettingRow& row = RowOf(id);
    std::string flag = std::string("--") + row.profile_key;
    // The flag is the profile key with underscores turned into hyphens, so a key x_y gives --x-y.
    for (char& c : flag) c = c == '_' ? '-' : c;
    init_options.emplace_back(
        row.id, config_init->add_option(flag, init_text[static_cast<std::size_t>(row.id)], row.help)
                    ->type_name(row.id == SettingId::kSecretKey ? "KEY" : "ID"));
  }
  config_init->callback([&] {
    offline_alone = true;
    offline = [&](const Settings&) {
      GlobalFlags flags = global_options.Given();
      for (const auto& [id, option] : init_options) {
        // Only flags actually given are set, so an absent one does not write an empty string over
        // the global flags.
        if (option->count() > 0) flags.Set(id, init_text[static_cast<std::size_t>(id)]);
      }
      return InitProfile(flags, env, io);
    };
  });

  auto* completion = app.add_subcommand("completion", "print a completion script for bash, zsh or fish");
  std::string completion_shell;
  completion->add_option("SHELL", completion_shell, "bash, zsh or fish")
      ->required()
      ->check(CLI::IsMember({"bash", "zsh", "fish"}).description(""));
  completion->callback([&] {
    offline_alone = true;
    offline = [&](const Settings&) {
      // The script is built from the app itself, so it covers the subcommands and options defined
      // above.
      io.out << CompletionScript(&app, completion_shell);
      return static_cast<int>(kExitOk);
    };
  });

  // Every subcommand's help lists the global options too.
  FinishHelp(&app, GlobalOptionsHelp());

  // CLI11's parse of a vector takes the arguments last-first, so they are reversed here.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    // A RefusedArgument thrown in a callback is not a CLI::ParseError, so it escapes parse and is
    // caught on its own below.
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    io.out << app.help();
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    io.out << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const RefusedArgument& e) {
    io.err << "vrix: " << e.what() << "\n";
    return kExitUsage;
  } catch (const CLI::ParseError& e) {
    // --version was still recorded before the parse failed on the missing command, so the version
    // is printed instead of the error.
    if (show_version) {
      io.out << "vrix " << kVrixVersion << " (SDK " << vrixsdk::SdkVersion() << ")\n";
      return kExitOk;
    }
    // An ExtrasError means arguments were left over. If one is an option of another command, the
    // single line from MisplacedOptionLine replaces CLI11's message.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
      if (const std::string line = MisplacedOptionLine(&app); !line.empty()) {
        io.err << "vrix: " << line << "\n";
        return kExitUsage;
      }
    }
    io.err << "vrix: " << e.what() << "\n" << "Run 'vrix --help' for the options.\n";
    return kExitUsage;
  }

  if (show_version) {
    io.out << "vrix " << kVrixVersion << " (SDK " << vrixsdk::SdkVersion() << ")\n";
    return kExitOk;
  }
  // The run's log and figure files, checked before anything is read or sent.
  if (std::string why; !RunRecord::Current().Start(global_options.Outputs(), ParsedCommand(&app), &why)) {
    io.err << "vrix: " << why << "\n";
    return kExitUsage;
  }
  // config init and completion need no usable configuration, so they run with default-constructed
  // settings before ResolveRun.
  if (offline_alone) return offline(Settings());
  // Every setting is resolved and checked before any request.
  Settings settings;
  SettingsError settings_error;
  if (!ResolveRun(global_options.Given(), env, &settings, &settings_error)) {
    io.err << "vrix: " << settings_error.message << "\n";
    return settings_error.exit_status;
  }
  if (offline) return offline(settings);
  std::string error;
  // A remote argument that named a profile replaces the resolved settings with that profile's; a
  // profile that cannot be read is a configuration error.
  if (!named_remote.profile().empty()) {
    // The remote arguments name another profile's account: the run is
    // made with it.
    if (!SettingsOfProfile(settings, named_remote.profile(), &settings, &error)) {
      io.err << "vrix: " << error << "\n";
      return kExitConfig;
    }
  }
  if (!CheckAccount(settings, &error)) {
    io.err << "vrix: " << error << "\n";
    return kExitConfig;
  }
  const Account& account = settings.account;
  // The permission warning is printed only when the secret key came from the profile file; a key
  // given another way does not depend on the file's permissions.
  if (!settings.profile.file.empty() &&
      settings.Origin(SettingId::kSecretKey).source == SettingSource::kProfile) {
    const std::string warning = ConfigPermissionWarning(settings.profile.file);
    if (!warning.empty()) io.err << "vrix: " << warning << "\n";
  }

  // `stop` lives to the end of RunVrix. Its cancel flag is handed to the client, so SIGINT or
  // SIGTERM aborts requests in flight.
  StopSignals stop;
  std::unique_ptr<vrixsdk::Client> client = MakeClient(settings, account, stop.cancel_flag(), &io.err);
  // A bucket named by a remote argument wins over the configured one.
  Context ctx{settings, account, *client, io,
              named_remote.bucket().empty() ? settings.bucket : named_remote.bucket()};
  // The hint names where a bucket could be set: SrcStorageBucket in the file for a profile in
  // tools form, the profile's label otherwise, or "a profile" when none was used.
  if (needs_bucket && ctx.bucket.empty()) {
    io.err << "vrix: no bucket: give --bucket NAME, set VRIX_BUCKET, or set bucket in "
           << (settings.profile.name.empty() ? std::string("a profile")
                                             : settings.profile.tools_form
                                                   ? "SrcStorageBucket in " + settings.profile.file
                                                   : settings.profile.Label())
           << "\n";
    return kExitConfig;
  }
  // Each leaf subcommand's callback sets either `command` or `offline`, and every `offline` run
  // has returned above, so `command` is set here.
  int status = command(ctx);
  // A run asked to stop ends as the signal asked, whatever the command made
  // of its cancelled requests.
  if (const int signo = CaughtStopSignal(); signo != 0) status = 128 + signo;
  // Summarize sees the final status, including one set by a stop signal.
  RunRecord::Current().Summarize(status, settings, io);
  io.out.flush();
  return status;
}

int VrixMain(int argc, char** argv) {
  // A write to a closed pipe or socket fails with EPIPE instead of killing
  // the run; standard output tells it apart (see std_output.h).
  ::signal(SIGPIPE, SIG_IGN);
  // argv[0], the program's name, is dropped; with argc 0 there are no arguments.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  OutputBuffer out_buffer(1);
  std::ostream out(&out_buffer);
  Io io{out, std::cerr, 2, ::isatty(2) == 1, ::isatty(1) == 1};
  // The lookup calls getenv each time it is asked, so variables are read as the run needs them.
  int status = RunVrix(args, [](const char* name) { return std::getenv(name); }, io);
  // Finish returns the status that is used from here on, and FinishOutput flushes standard output
  // with it.
  status = RunRecord::Current().Finish(status, std::cerr);
  return FinishOutput(out, out_buffer, std::cerr, status);
}

}  // namespace vrixcli
