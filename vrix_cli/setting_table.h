// The global settings of vrix, one row each: the flag that gives it on the
// command line, the variable that gives it from the environment, the key
// that gives it in a profile of the configuration file, its default, its form, its help and how its text is read and checked. The
// option declarations, the reading of the environment, the checks and the
// help text are all made from this table, so they cannot disagree.
#pragma once

#include <string>
#include <vector>

#include "settings.h"

namespace vrixcli {

struct SettingRow {
  SettingId id;
  const char* flag;        // "--jobs"; null for a setting only its variable gives
  const char* short_flag;  // "-q", or null
  const char* off_flag;    // a switch's negation, "--no-progress"; or null
  const char* variable;    // "VRIX_JOBS"
  // The key of a profile of the configuration file, "jobs"; null for a
  // setting no profile gives (the file and the profile themselves).
  const char* profile_key;
  const char* value_name;  // "N" in the help; null for a switch, whose flag takes no value
  const char* help;
  const char* off_help;      // help of off_flag
  const char* default_text;  // shown in the help; null when there is nothing to show
  // What a usable value is, for the line that refuses one: "NAME must be
  // <form>, not [TEXT]".
  const char* form;
  // Reads `text` into the setting's member of *settings; false when the text
  // is not of the form. Ranges are left to `check`.
  bool (*parse)(const std::string& text, Settings* settings);
  // Checks the setting's member of the resolved value; null when every
  // parsed value is usable. False when it is not, with *why, when set, the
  // reason to print after NAME instead of the form.
  bool (*check)(const Settings& settings, std::string* why);
};

// Every row, in the order of the help and of the checks.
const std::vector<SettingRow>& SettingTable();

// The row of `id`.
const SettingRow& RowOf(SettingId id);
// The row whose profile key is `key`; null when none is.
const SettingRow* RowOfProfileKey(const std::string& key);

}  // namespace vrixcli
