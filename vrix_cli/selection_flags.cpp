#include "selection_flags.h"

#include <map>

#include "rule_file.h"
#include "vrixsdk/printable.h"

namespace vrixcli {

namespace {

CLI::Option* AddRepeatable(CLI::App* sub, const char* name, const char* help, const char* type) {
  // Each takes one value per flag, so a pattern never swallows the
  // arguments after it.
  return sub->add_option(name)
      ->description(help)
      ->type_name(type)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// The patterns of one --include-from or --exclude-from file, added in order.
bool AddPatternFile(const std::string& flag, const std::string& file, bool include,
                    PathFilter* filter, std::string* error) {
  std::vector<RuleLine> lines;
  if (!ReadRuleFile(file, &lines, error)) {
    *error = flag + " " + *error;
    return false;
  }
  for (const RuleLine& line : lines) {
    if (include) {
      filter->Include(line.text);
    } else {
      filter->Exclude(line.text);
    }
  }
  return true;
}

bool AddFileList(const std::string& file, FileList* files, std::string* error) {
  std::vector<RuleLine> lines;
  if (!ReadRuleFile(file, &lines, error)) {
    *error = "--files-from " + *error;
    return false;
  }
  files->MarkUsed();
  for (const RuleLine& line : lines) {
    std::string why;
    if (!files->Add(line.text, &why)) {
      *error = "--files-from " + vrixsdk::Printable(file) + ": line " +
               std::to_string(line.number) + " " + why;
      return false;
    }
  }
  return true;
}

}  // namespace

void AddSelectionFlags(CLI::App* sub, bool with_shard) {
  AddRepeatable(sub, "--include", "take only files whose path below the start matches GLOB",
                "GLOB");
  AddRepeatable(sub, "--exclude", "leave out files whose path below the start matches GLOB",
                "GLOB");
  AddRepeatable(sub, "--include-from", "--include every pattern of FILE, one a line", "FILE");
  AddRepeatable(sub, "--exclude-from", "--exclude every pattern of FILE, one a line", "FILE");
  AddRepeatable(sub, "--files-from", "take only the paths FILE lists, one a line below the start",
                "FILE");
  if (with_shard) {
    sub->add_option("--shard", "take only the files of shard I of N (FNV-1a 64 of the path, mod N)")
        ->type_name("I/N")
        ->expected(1);
  }
}

bool ReadSelectionFlags(const CLI::App* sub, Selection* selection, std::string* error) {
  const CLI::Option* include = sub->get_option_no_throw("--include");
  const CLI::Option* exclude = sub->get_option_no_throw("--exclude");
  const CLI::Option* include_from = sub->get_option_no_throw("--include-from");
  const CLI::Option* exclude_from = sub->get_option_no_throw("--exclude-from");
  const CLI::Option* files_from = sub->get_option_no_throw("--files-from");
  std::map<const CLI::Option*, std::size_t> next;  // each flag's next value
  // The order the flags were typed in decides.
  for (const CLI::Option* opt : sub->parse_order()) {
    if (opt != include && opt != exclude && opt != include_from && opt != exclude_from &&
        opt != files_from) {
      continue;
    }
    std::size_t& k = next[opt];
    if (k >= opt->results().size()) continue;
    const std::string& value = opt->results()[k++];
    if ((opt == include || opt == exclude) && value.empty()) {
      *error = opt->get_name() + ": an empty pattern matches no file";
      return false;
    }
    if (opt == include) {
      selection->filter.Include(value);
    } else if (opt == exclude) {
      selection->filter.Exclude(value);
    } else if (opt == files_from) {
      if (!AddFileList(value, &selection->files, error)) return false;
    } else if (!AddPatternFile(opt->get_name(), value, opt == include_from, &selection->filter,
                               error)) {
      return false;
    }
  }
  const CLI::Option* shard = sub->get_option_no_throw("--shard");
  if (shard != nullptr && shard->count() > 0) {
    if (!ParseShard(shard->results().back(), &selection->shard, error)) {
      *error = "--shard: " + *error;
      return false;
    }
  }
  return true;
}

}  // namespace vrixcli
