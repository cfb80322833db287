// The checks every command makes of its arguments before any request, and
// the refusal they end in: one line naming the argument and what is wrong
// with it (exit status 64).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace vrixcli {

struct Selection;
struct TreeOptions;

// An argument refused before any request, told in one line: "COMMAND: why".
struct RefusedArgument : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws RefusedArgument when `value`, a remote path given as `label`, is
// unusable (see RemotePathProblem).
void CheckRemotePath(const std::string& command, const char* label, const std::string& value);

// A remote argument may be written as sync takes its remote side:
// "vrix:/PATH" (the run's bucket) or "vrix:BUCKET/PATH". The mark is taken
// off *arg, and a bucket it names goes to *bucket.
void TakeRemoteMark(std::string* arg, std::string* bucket);

// The --include, --exclude and --shard flags of `sub`, read into *selection.
void ReadSelection(const std::string& command, const CLI::App* sub, Selection* selection);

// An empty bucket name is refused.
void CheckBucketName(const std::string& command, const std::string& name);

// --links of the commands that read a local tree: skip or follow.
void AddLinksFlag(CLI::App* sub, TreeOptions* tree);

// KEY=VALUE arguments; false with *error for a malformed or reserved one.
bool ParseFields(const std::vector<std::string>& args,
                 std::vector<std::pair<std::string, std::string>>* out, std::string* error);

}  // namespace vrixcli
