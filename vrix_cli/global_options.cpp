#include "global_options.h"

#include <algorithm>
#include <cstring>

#include <CLI/CLI.hpp>

#include "setting_table.h"

namespace vrixcli {

// "HELP (default: D) [VARIABLE]".
std::string OptionHelpText(const SettingRow& row) {
  std::string help = row.help;
  if (row.default_text != nullptr) help += std::string(" (default: ") + row.default_text + ")";
  return help + " [" + row.variable + "]";
}

GlobalOptions::GlobalOptions(CLI::App* app) {
  for (const SettingRow& row : SettingTable()) {
    if (row.flag == nullptr) continue;
    Declared d;
    d.id = row.id;
    d.takes_value = row.value_name != nullptr;
    const std::string names =
        row.short_flag != nullptr ? std::string(row.short_flag) + "," + row.flag : row.flag;
    if (d.takes_value) {
      d.on = app->add_option(names, text_[static_cast<std::size_t>(row.id)], OptionHelpText(row))
                 ->type_name(row.value_name)
                 ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    } else {
      d.on = app->add_flag(names)->description(OptionHelpText(row));
    }
    if (row.off_flag != nullptr)
      d.off = app->add_flag(row.off_flag)->description(row.off_help)->excludes(d.on);
    declared_.push_back(d);
  }
  app->add_option("--log-file", outputs_.log_file,
                  "append every event of the run to FILE, one timestamped line each with its level")
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app->add_option("--stats", outputs_.stats_file,
                  "write the run's figures to FILE as JSON when it ends")
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app->add_option("--metrics-file", outputs_.metrics_file,
                  "write the run's figures to FILE in the Prometheus text format when it ends "
                  "(node_exporter's textfile collector), replaced whole")
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app->add_flag("--utc", outputs_.utc, "show times in UTC instead of local time");
}

GlobalFlags GlobalOptions::Given() const {
  GlobalFlags flags;
  for (const Declared& d : declared_) {
    if (d.off != nullptr && d.off->count() > 0) {
      flags.Set(d.id, "0");
    } else if (d.on->count() > 0 && d.id == SettingId::kVerbose) {
      // -v, -vv: the level is how often the flag was given.
      flags.Set(d.id, std::to_string(std::min<std::size_t>(d.on->count(), kMaxVerbosity)));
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
      "Environment and profile keys (a flag wins over its variable, which wins over\n"
      "the key of the profile, which wins over the default; an unusable value is\n"
      "refused before any request: from a flag as a usage error, from a variable or\n"
      "a profile as a configuration error):\n";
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
    if (row.profile_key != nullptr) line += std::string("; key ") + row.profile_key;
    text += line + "\n";
  }
  return text;
}

}  // namespace vrixcli

namespace vrixcli {

std::string GlobalOptionsHelp() {
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t width = 0;
  for (const SettingRow& row : SettingTable()) {
    if (row.flag == nullptr) continue;
    std::string names = row.short_flag != nullptr ? std::string(row.short_flag) + ", " : "";
    names += row.flag;
    if (row.value_name != nullptr) names += std::string(" ") + row.value_name;
    width = std::max(width, names.size());
    entries.emplace_back(names, OptionHelpText(row));
    if (row.off_flag != nullptr) {
      entries.emplace_back(row.off_flag, row.off_help);
      width = std::max(width, std::strlen(row.off_flag));
    }
  }
  std::string text = "Global options (before or after the subcommand):\n";
  for (const auto& [names, help] : entries) {
    std::string line = "  " + names;
    line.append(width + 4 - line.size(), ' ');
    text += line + help + "\n";
  }
  return text;
}

void FinishHelp(CLI::App* app, const std::string& footer) {
  for (CLI::Option* opt : app->get_options()) {
    // A positional's own name says what it is.
    if (!opt->nonpositional() && opt->get_type_name() == "TEXT") opt->type_name("");
  }
  for (CLI::App* sub : app->get_subcommands([](CLI::App*) { return true; })) {
    sub->footer(footer);
    FinishHelp(sub, footer);
  }
}

}  // namespace vrixcli
