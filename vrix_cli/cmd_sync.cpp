// sync, copy and check: two trees, one local and one remote or both remote
// (written as remote_form.h says), walked in step by the tree march
// (tree_march.h). sync makes DST hold what SRC holds
// (with --delete also nothing more), copy is sync without deletes, check
// tells what differs and changes nothing.
#include "commands.h"
#include "local_side.h"
#include "mtime_attribute.h"
#include "profile_account.h"
#include "remote_copier.h"
#include "remote_form.h"
#include "remote_side.h"
#include "tree_copiers.h"
#include "tree_march.h"
#include "tree_report.h"

namespace vrixcli {

// Decides whether a file must be copied. The checks run in order: the destination is missing, a
// size is unknown (negative) or the sizes differ, and then, unless size_only is set or either
// modification time is absent, the times differ. Example: sizes 10 and 10 with times 5 and 7
// differ; the same sizes with size_only, or with a null dst_mtime, do not.
bool SyncDiffers(bool dst_exists, std::int64_t src_size, std::int64_t dst_size,
                 const std::int64_t* src_mtime, const std::int64_t* dst_mtime, bool size_only) {
  if (!dst_exists) return true;
  // A negative size counts as unknown, and an unknown size counts as a difference.
  if (src_size < 0 || dst_size < 0 || src_size != dst_size) return true;
  // With size_only, or without a time on either side, equal sizes decide alone and the pair is
  // taken as equal.
  if (size_only || src_mtime == nullptr || dst_mtime == nullptr) return false;
  return *src_mtime != *dst_mtime;
}

namespace {

enum class TreeVerb { kSync, kCopy, kCheck };

// Gives the verb's name for error lines and the report. The return after the switch answers only
// for a value outside the three enumerators.
const char* NameOf(TreeVerb verb) {
  switch (verb) {
    case TreeVerb::kSync: return "sync";
    case TreeVerb::kCopy: return "copy";
    case TreeVerb::kCheck: return "check";
  }
  return "sync";
}

// A remote argument's account: the run's, or another profile's with a
// client of its own, which must outlive every side made from it.
struct RemoteEnd {
  // Set only when the argument names a profile. It then holds that profile's settings, which the
  // new Context refers to.
  std::unique_ptr<Settings> settings;
  // Made from the profile's settings and account, but with the run's cancel option and error
  // stream.
  std::unique_ptr<vrixsdk::Client> client;
};

// The context of a remote argument: the run's, or its profile's, in the
// bucket it names. False with *error when the profile cannot be used or no
// bucket is known.
bool RemoteContext(Context& ctx, const RemoteForm& form, RemoteEnd* end,
                   std::unique_ptr<Context>* out, std::string* error) {
  const Settings* settings = &ctx.settings;
  vrixsdk::Client* client = &ctx.client;
  std::string bucket = ctx.bucket;
  // A profile replaces the settings, the client and the default bucket together. A bucket written
  // in the argument then overrides whichever default applies.
  if (!form.profile.empty()) {
    end->settings = std::make_unique<Settings>();
    if (!SettingsOfProfile(ctx.settings, form.profile, end->settings.get(), error)) return false;
    end->client = MakeClient(*end->settings, end->settings->account, ctx.client.options().cancel,
                             &ctx.io.err);
    settings = end->settings.get();
    client = end->client.get();
    bucket = settings->bucket;
  }
  if (!form.bucket.empty()) bucket = form.bucket;
  if (bucket.empty()) {
    *error = "no bucket: name one (" +
             (form.profile.empty() ? std::string("vrix") : form.profile) +
             ":BUCKET/PATH) or set bucket in the profile";
    return false;
  }
  // The new Context refers to settings and client held either by ctx or by *end, and it shares the
  // run's io.
  out->reset(new Context{*settings, settings->account, *client, ctx.io, bucket});
  return true;
}

// A remote side by its argument, opened: *exists false when it is missing.
// False after one line on standard error.
bool OpenRemote(Context& ctx, const char* name, const RemoteForm& form, bool labelled,
                RemoteEnd* end, std::unique_ptr<Context>* side_ctx,
                std::unique_ptr<RemoteSide>* side, bool* exists) {
  std::string error;
  if (!RemoteContext(ctx, form, end, side_ctx, &error)) {
    ctx.Error(std::string(name) + " " + Printable(form.path), error);
    return false;
  }
  *side = std::make_unique<RemoteSide>(**side_ctx, RemotePath(form.path));
  // The label names the profile (or vrix) and the bucket. It is asked for only when both sides are
  // remote.
  if (labelled) {
    (*side)->set_label((form.profile.empty() ? std::string("vrix") : form.profile) + ":" +
                       (*side_ctx)->bucket);
  }
  if (!(*side)->Open(exists, &error)) {
    ctx.Error(std::string(name) + " " + (*side)->Shown(""), error);
    return false;
  }
  return true;
}

// Maps the command's options onto the march. Deletes happen only for sync with delete_extra set,
// and check mode only for check. Every folder is made only when the selection takes all entries.
MarchOptions MarchOf(Context& ctx, const SyncOptions& options, TreeVerb verb, bool dry_run) {
  MarchOptions march;
  march.selection = &options.tree.selection;
  march.jobs = ctx.settings.jobs;
  march.dry_run = dry_run;
  march.size_only = options.size_only;
  march.checksum = options.checksum;
  march.delete_extra = verb == TreeVerb::kSync && options.delete_extra;
  march.force = options.force;
  march.max_delete = options.max_delete;
  march.make_every_folder = options.tree.selection.TakesAll();
  march.check = verb == TreeVerb::kCheck;
  march.one_way = options.one_way;
  return march;
}

// The exit status of a tree command from its march's.
int TreeStatus(int status, const TreeReport& report, const SyncOptions& options, TreeVerb verb) {
  // check fails on any failed or differing entry, whatever status the march returned, so a
  // difference alone gives kExitFailure.
  if (verb == TreeVerb::kCheck) {
    if (report.failed() > 0 || report.differ() > 0) return kExitFailure;
    return kExitOk;
  }
  // For sync and copy, a failure with failed entries becomes kExitPartial under keep_going. Any
  // other status passes through unchanged.
  if (status == kExitFailure && report.failed() > 0 && options.keep_going) return kExitPartial;
  return status;
}

// Both sides remote: the bytes stream from one to the other.
int RunRemoteTree(Context& ctx, const RemoteForm& src_form, const RemoteForm& dst_form,
                  const SyncOptions& options, TreeVerb verb) {
  const char* name = NameOf(verb);
  const bool check = verb == TreeVerb::kCheck;
  // check never writes, so it runs the march as a dry run. The report still receives only the
  // user's own dry_run flag.
  const bool dry_run = options.tree.dry_run || check;
  // download asks check to compare fetched bytes with a local file. That has no meaning between
  // two remotes, so the combination is refused as a usage error.
  if (check && options.download) {
    ctx.Error(std::string(name) + " --download",
              "compares a local tree with a remote one; two remotes are compared by digest");
    return kExitUsage;
  }
  RemoteEnd src_end, dst_end;
  std::unique_ptr<Context> src_ctx, dst_ctx;
  std::unique_ptr<RemoteSide> src, dst;
  bool src_exists = true, dst_exists = true;
  // Both sides are opened before the source's existence is checked. A failure in either prints its
  // own line and ends the run.
  if (!OpenRemote(ctx, name, src_form, true, &src_end, &src_ctx, &src, &src_exists) ||
      !OpenRemote(ctx, name, dst_form, true, &dst_end, &dst_ctx, &dst, &dst_exists)) {
    return kExitFailure;
  }
  if (!src_exists) {
    ctx.Error(std::string(name) + " " + src->Shown(""), "not found");
    return kExitFailure;
  }
  // The overlap test runs only when both sides use the same bucket and the same account app_id.
  if (src_ctx->bucket == dst_ctx->bucket && src_ctx->account.app_id == dst_ctx->account.app_id) {
    if (TreesOverlap(src->PathOf(""), dst->PathOf(""))) {
      ctx.Error(std::string(name) + " " + src->Shown("") + " " + dst->Shown(""),
                "one tree holds the other; copy between trees apart");
      return kExitUsage;
    }
  }
  // A missing destination is made before the march, except in a dry run. There it stays missing,
  // and dst_exists tells the march so.
  if (!dst_exists && !dry_run) {
    vrixsdk::Status made = dst_ctx->client.MakeDirectories(dst_ctx->bucket, dst->PathOf(""));
    if (!made.ok()) {
      ctx.Error(std::string(name) + ": mkdir " + dst->Shown(""), Describe(made));
      return kExitFailure;
    }
    dst_exists = true;
  }
  const MarchOptions march = MarchOf(ctx, options, verb, dry_run);
  TreeReport report(ctx, name, options.tree.dry_run);
  PutOptions put;
  // Parts take the size of a default PutOptions, since these commands carry no part size of their
  // own.
  RemoteCopier copier(*src, *dst, put.part_size);
  const int status = RunMarch(*src, true, *dst, dst_exists, &copier, march, report);
  report.Summary();
  return TreeStatus(status, report, options, verb);
}

int RunTree(Context& ctx, const std::string& src_arg, const std::string& dst_arg,
            const SyncOptions& options, TreeVerb verb) {
  const char* name = NameOf(verb);
  const bool check = verb == TreeVerb::kCheck;
  const bool dry_run = options.tree.dry_run || check;
  // The known profile names go to ParseRemoteForm, which uses them to decide whether each argument
  // is remote.
  const std::vector<std::string> profiles = ProfileNames(ctx.settings.config_path);
  RemoteForm src_form, dst_form;
  const bool down = ParseRemoteForm(src_arg, profiles, &src_form);
  const bool up = ParseRemoteForm(dst_arg, profiles, &dst_form);
  // down means the source parsed as remote, and up means the destination did. When both are
  // remote, the streaming path takes over.
  if (down && up) return RunRemoteTree(ctx, src_form, dst_form, options, verb);
  RemoteEnd end;
  std::unique_ptr<Context> remote_ctx;
  std::unique_ptr<RemoteSide> remote_side;
  bool remote_exists = true, local_exists = true;
  if (!OpenRemote(ctx, name, down ? src_form : dst_form, false, &end, &remote_ctx, &remote_side,
                  &remote_exists)) {
    return kExitFailure;
  }
  RemoteSide& remote = *remote_side;
  // A local destination never follows links, whatever --links says.
  LocalSide local(down ? dst_arg : src_arg, down ? LinkMode::kSkip : options.tree.links);

  std::string error;
  if (down && !remote_exists) {
    ctx.Error(std::string(name) + " " + remote.Shown(""), "not found");
    return kExitFailure;
  }
  // A local destination is made when missing; a local source must be there.
  if (!local.Open(down && !dry_run, &local_exists, &error) || (!down && !local_exists)) {
    if (error.empty()) error = "cannot open the folder: No such file or directory";
    ctx.Error(std::string(name) + " " + Printable(local.root()), error);
    return kExitFailure;
  }
  // An upload into a missing remote folder makes that folder first, outside a dry run. Setting
  // remote_exists then lets the march treat it as present.
  if (!down && !remote_exists && !dry_run) {
    vrixsdk::Status made = remote.ctx().client.MakeDirectories(remote.ctx().bucket, remote.Shown(""));
    if (!made.ok()) {
      ctx.Error(std::string(name) + ": mkdir " + remote.Shown(""), Describe(made));
      return kExitFailure;
    }
    remote_exists = true;
  }

  MarchOptions march = MarchOf(ctx, options, verb, dry_run);
  ByteComparer comparer(remote, local);
  // The byte comparer is given to the march only for check with download.
  if (check && options.download) march.comparer = &comparer;
  TreeReport report(ctx, name, options.tree.dry_run);
  PutOptions put;
  std::unique_ptr<FileCopier> copier;
  int status;
  // The remote side is the march's source on a download and its destination on an upload. The
  // copier is chosen to match that direction.
  if (down) {
    copier = std::make_unique<DownloadCopier>(remote, local);
    status = RunMarch(remote, true, local, local_exists, copier.get(), march, report);
  } else {
    copier = std::make_unique<UploadCopier>(local, remote, put);
    status = RunMarch(local, true, remote, remote_exists, copier.get(), march, report);
  }
  report.Summary();
  return TreeStatus(status, report, options, verb);
}

}  // namespace

// sync, copy and check all go through RunTree and differ only in the verb passed.
int RunSync(Context& ctx, const std::string& src, const std::string& dst,
            const SyncOptions& options) {
  return RunTree(ctx, src, dst, options, TreeVerb::kSync);
}

int RunCopy(Context& ctx, const std::string& src, const std::string& dst,
            const SyncOptions& options) {
  return RunTree(ctx, src, dst, options, TreeVerb::kCopy);
}

int RunCheck(Context& ctx, const std::string& src, const std::string& dst,
             const SyncOptions& options) {
  return RunTree(ctx, src, dst, options, TreeVerb::kCheck);
}

}  // namespace vrixcli
