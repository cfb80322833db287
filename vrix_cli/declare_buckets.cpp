// The commands on whole buckets: bucket ls, info, create, rm and set.
#include <CLI/CLI.hpp>

#include "command_args.h"
#include "command_table.h"
#include "commands.h"

namespace vrixcli {
namespace {

void DeclareBucketLs(CommandSetup& s) {
  Invocation* run = s.invocation;
  s.sub->callback([=] {
    run->needs_bucket = false;
    run->run = [](Context& c) { return RunBucketLs(c); };
  });
}

void DeclareBucketInfo(CommandSetup& s) {
  auto* name = s.Keep<std::string>();
  CLI::Option* given = s.sub->add_option("NAME", *name, "bucket (default: the configured one)");
  Invocation* run = s.invocation;
  s.sub->callback([=] {
    if (given->count() > 0) CheckBucketName("bucket info", *name);
    run->needs_bucket = name->empty();
    run->run = [=](Context& c) { return RunBucketInfo(c, name->empty() ? c.bucket : *name); };
  });
}

void DeclareBucketCreate(CommandSetup& s) {
  auto* name = s.Keep<std::string>();
  s.sub->add_option("NAME", *name, "bucket")->required();
  Invocation* run = s.invocation;
  s.sub->callback([=] {
    CheckBucketName("bucket create", *name);
    run->needs_bucket = false;
    run->run = [=](Context& c) { return RunBucketCreate(c, *name); };
  });
}

void DeclareBucketRm(CommandSetup& s) {
  auto* name = s.Keep<std::string>();
  auto* options = s.Keep<RmOptions>();
  s.sub->add_option("NAME", *name, "bucket")->required();
  s.sub->add_flag("--force", options->force, "remove everything in the bucket first");
  s.sub->add_flag("--dry-run", options->dry_run,
                  "print what would be removed, in the order it would go, and remove nothing");
  Invocation* run = s.invocation;
  s.sub->callback([=] {
    CheckBucketName("bucket rm", *name);
    run->needs_bucket = false;
    run->run = [=](Context& c) { return RunBucketRm(c, *name, *options); };
  });
}

void DeclareBucketSet(CommandSetup& s) {
  auto* name = s.Keep<std::string>();
  auto* texts = s.Keep<std::vector<std::string>>();
  auto* fields = s.Keep<std::vector<std::pair<std::string, std::string>>>();
  s.sub->add_option("NAME", *name, "bucket")->required();
  s.sub->add_option("KEY=VALUE", *texts, "attributes")->required();
  Invocation* run = s.invocation;
  s.sub->callback([=] {
    CheckBucketName("bucket set", *name);
    std::string why;
    if (!ParseFields(*texts, fields, &why)) throw RefusedArgument("bucket set: KEY=VALUE: " + why);
    run->needs_bucket = false;
    run->run = [=](Context& c) { return RunBucketSet(c, *name, *fields); };
  });
}

const std::vector<SettingId> kBucketGlobals = {SettingId::kProfile, SettingId::kJson};

}  // namespace

void AddBucketCommands(std::vector<CommandEntry>* table) {
  table->push_back({"bucket", "bucket commands: ls, info, create, rm, set", "", {}, {}, nullptr});
  table->push_back({"bucket ls", "list the account's buckets", "vrix bucket ls",
                    {{"vrix bucket ls", "one name a line"}}, kBucketGlobals, DeclareBucketLs});
  table->push_back({"bucket info", "print a bucket's attributes", "vrix bucket info [NAME]",
                    {{"vrix bucket info photos", "a bucket by name"},
                     {"vrix bucket info", "the configured bucket"}},
                    {SettingId::kBucket, SettingId::kProfile, SettingId::kJson}, DeclareBucketInfo});
  table->push_back({"bucket create", "create a bucket", "vrix bucket create NAME",
                    {{"vrix bucket create photos", "a new, empty bucket"}}, kBucketGlobals,
                    DeclareBucketCreate});
  table->push_back({"bucket rm", "remove a bucket; an empty one unless --force",
                    "vrix bucket rm [OPTIONS] NAME",
                    {{"vrix bucket rm old", "fails when it holds anything"},
                     {"vrix bucket rm --force --dry-run old", "what --force would remove first"}},
                    {SettingId::kProfile, SettingId::kJobs, SettingId::kJson}, DeclareBucketRm});
  table->push_back({"bucket set", "set attributes of a bucket, e.g. acl=0",
                    "vrix bucket set NAME KEY=VALUE...",
                    {{"vrix bucket set photos acl=0", "one attribute"}}, kBucketGlobals,
                    DeclareBucketSet});
}

}  // namespace vrixcli
