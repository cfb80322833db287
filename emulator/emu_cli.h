// The command line of the vrix_emulator program.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulator.h"

namespace vrixemu {

struct CommandLine {
  struct AccountArg {
    std::string access_id;
    std::string secret_key;
    std::string secret_id;
  };
  Options options;
  std::vector<AccountArg> accounts;
  std::vector<std::pair<std::string, std::string>> seeds;  // bucket, local dir
  std::vector<std::pair<std::string, SyntheticShape>> synthetics;
  std::vector<std::string> buckets;                     // empty stored buckets
  std::vector<std::pair<std::string, int>> acls;        // applied last
  std::string port_file;
  bool help = false;
};

// args excludes the program name. nullopt (and *error) on a bad command line.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string* error);
std::string UsageText(const std::string& program);

// Sets up an emulator as the command line asks (accounts, buckets, seeds).
// False (and *error) when a seed directory cannot be read.
bool ApplyCommandLine(const CommandLine& cl, Emulator* emulator, std::string* error);

}  // namespace vrixemu
