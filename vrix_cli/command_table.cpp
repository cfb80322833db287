#include "command_table.h"

#include <CLI/CLI.hpp>

namespace vrixcli {

const std::vector<CommandEntry>& CommandTable() {
  static const std::vector<CommandEntry> table = [] {
    std::vector<CommandEntry> t;
    AddWalkCommands(&t);
    AddObjectCommands(&t);
    AddTransferCommands(&t);
    AddTreeCommands(&t);
    AddBucketCommands(&t);
    AddConfigCommands(&t);
    AddHelpCommand(&t);
    return t;
  }();
  return table;
}

const CommandEntry* FindCommand(const std::string& words) {
  for (const CommandEntry& entry : CommandTable()) {
    if (entry.name == words) return &entry;
  }
  return nullptr;
}

CLI::App* FindSubcommand(CLI::App* root, const std::string& words) {
  CLI::App* at = root;
  std::size_t from = 0;
  while (at != nullptr && from < words.size()) {
    const std::size_t space = words.find(' ', from);
    const std::string word =
        words.substr(from, space == std::string::npos ? std::string::npos : space - from);
    CLI::App* next = nullptr;
    for (CLI::App* sub : at->get_subcommands([](CLI::App*) { return true; })) {
      if (sub->get_name() == word) next = sub;
    }
    at = next;
    from = space == std::string::npos ? words.size() : space + 1;
  }
  return at;
}

void DeclareCommands(CLI::App* root, const CommandSetup& setup) {
  for (const CommandEntry& entry : CommandTable()) {
    const std::size_t space = entry.name.rfind(' ');
    CLI::App* parent =
        space == std::string::npos ? root : FindSubcommand(root, entry.name.substr(0, space));
    if (parent == nullptr) continue;  // a group is listed before its commands
    CLI::App* sub = parent->add_subcommand(
        space == std::string::npos ? entry.name : entry.name.substr(space + 1), entry.summary);
    if (entry.IsGroup()) {
      // A group alone lists its commands: told apart after the parse.
      sub->require_subcommand(0, 1);
      continue;
    }
    CommandSetup own = setup;
    own.sub = sub;
    entry.declare(own);
  }
}

}  // namespace vrixcli
