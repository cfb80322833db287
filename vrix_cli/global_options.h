// The global options of the vrix command line, declared from the settings
// table: each row's flag (its short form and its negation too), its help
// with the default and the variable, and the list of variables for the
// help's footer.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "run_record.h"
#include "settings.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace vrixcli {

class GlobalOptions {
 public:
  // Declares every row that has a flag on `app`. An option given twice takes
  // its last value, so scripts can add to a fixed command line.
  explicit GlobalOptions(CLI::App* app);
  GlobalOptions(const GlobalOptions&) = delete;
  GlobalOptions& operator=(const GlobalOptions&) = delete;

  // What the command line gave, once `app` has parsed it. The values are
  // taken as text: the table reads them as it reads the variables.
  GlobalFlags Given() const;
  // The run's log, figure files and --utc: flags of the command line only,
  // not settings of a profile.
  RunOutputs Outputs() const { return outputs_; }

 private:
  struct Declared {
    SettingId id;
    CLI::Option* on = nullptr;   // the flag
    CLI::Option* off = nullptr;  // a switch's negation
    bool takes_value = false;
  };
  std::vector<Declared> declared_;
  std::array<std::string, kSettingCount> text_;  // where CLI11 puts the values
  RunOutputs outputs_;
};

// The help's list of variables: each with its flag, or with its meaning and
// default when no flag gives it; lines end in "\n".
std::string EnvironmentHelp();

// A flag's help: "HELP (default: D) [VARIABLE]".
struct SettingRow;
std::string OptionHelpText(const SettingRow& row);

// The global flags, one line each with their help, for the help of every
// subcommand; lines end in "\n".
std::string GlobalOptionsHelp();
// Sets `footer` on every subcommand below `app`, at any depth, and leaves
// out the "TEXT" of positionals, whose names say what they are.
void FinishHelp(CLI::App* app, const std::string& footer);

}  // namespace vrixcli
