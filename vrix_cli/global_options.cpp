#include "global_options.h"

#include <algorithm>
#include <cstring>

#include <CLI/CLI.hpp>

#include "setting_table.h"

namespace vrixcli {
namespace {

// "HELP (default: D) [VARIABLE]".
std::string OptionHelp(const SettingRow& row) {
  std::string help = row.help;
  if (row.default_text != nullptr) help += std::string(" (default: ") + row.default_text + ")";
  return help + " [" + row.variable + "]";
}

}  // namespace

GlobalOptions::GlobalOptions(CLI::App* app) {
  for (const SettingRow& row : SettingTable()) {
    if (row.flag == nullptr) continue;
    Declared d;
    d.id = row.id;
    d.takes_value = row.value_name != nullptr;
    const std::string names =
        row.short_flag != nullptr ? std::string(row.short_flag) + "," + row.flag : row.flag;
    if (d.takes_value) {
      d.on = app->add_option(names, text_[static_cast<std::size_t>(row.id)], OptionHelp(row))
                 ->type_name(row.value_name)
                 ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    } else {
      d.on = app->add_flag(names)->description(OptionHelp(row));
    }
    if (row.off_flag != nullptr)
      d.off = app->add_flag(row.off_flag)->description(row.off_help)->excludes(d.on);
    declared_.push_back(d);
  }
}

GlobalFlags GlobalOptions::Given() const {
  GlobalFlags flags;
  for (const Declared& d : declared_) {
    if (d.off != nullptr && d.off->count() > 0) {
      flags.Set(d.id, "0");
    } else if (d.on->count() > 0) {
      flags.Set(d.id, d.takes_value ? text_[static_cast<std::size_t>(d.id)] : "1");
    }
  }
  return flags;
}

std::string EnvironmentHelp() {
  std::size_t width = 0;
  for (const SettingRow& row : SettingTable()) width = std::max(width, std::strlen(row.variable));
  std::string text =
      "Environment (a flag wins over its variable, which wins over the default; an\n"
      "unusable value is refused before any request: from a flag as a usage error,\n"
      "from a variable as a configuration error):\n";
  for (const SettingRow& row : SettingTable()) {
    std::string line = std::string("  ") + row.variable;
    line.append(width + 4 - line.size(), ' ');
    if (row.flag != nullptr) {
      if (row.short_flag != nullptr) line += std::string(row.short_flag) + ", ";
      line += row.flag;
      if (row.off_flag != nullptr) line += std::string(", ") + row.off_flag;
    } else {
      line += row.help;
      if (row.default_text != nullptr) line += std::string(" (default: ") + row.default_text + ")";
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace vrixcli
