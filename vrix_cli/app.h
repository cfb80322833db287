// The vrix program: parses the command line, resolves the settings, loads
// the account and runs one subcommand.
#pragma once

#include <string>
#include <vector>

#include "context.h"
#include "vrixsdk/client_options.h"

namespace vrixcli {

// Project version printed by --version.
extern const char kVrixVersion[];

// Runs vrix with `args` (without the program name). `env` is the only
// place the environment is read.
int RunVrix(const std::vector<std::string>& args, const vrixsdk::EnvLookup& env, Io& io);

// main() of the vrix executable.
int VrixMain(int argc, char** argv);

}  // namespace vrixcli
