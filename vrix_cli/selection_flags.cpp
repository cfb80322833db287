#include "selection_flags.h"

namespace vrixcli {

void AddSelectionFlags(CLI::App* sub, bool with_shard) {
  // Each takes one value per flag, so a pattern never swallows the
  // arguments after it.
  sub->add_option("--include", "take only files whose path below the start matches GLOB")
      ->type_name("GLOB")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  sub->add_option("--exclude", "leave out files whose path below the start matches GLOB")
      ->type_name("GLOB")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  if (with_shard) {
    sub->add_option("--shard", "take only the files of shard I of N (FNV-1a 64 of the path, mod N)")
        ->type_name("I/N")
        ->expected(1);
  }
}

bool ReadSelectionFlags(const CLI::App* sub, Selection* selection, std::string* error) {
  const CLI::Option* include = sub->get_option_no_throw("--include");
  const CLI::Option* exclude = sub->get_option_no_throw("--exclude");
  std::size_t next_include = 0, next_exclude = 0;
  // The order the flags were typed in decides.
  for (const CLI::Option* opt : sub->parse_order()) {
    if (opt == include && next_include < include->results().size()) {
      selection->filter.Include(include->results()[next_include++]);
    } else if (opt == exclude && next_exclude < exclude->results().size()) {
      selection->filter.Exclude(exclude->results()[next_exclude++]);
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
