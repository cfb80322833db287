#include "command_help.h"

#include <algorithm>

#include <CLI/CLI.hpp>

#include "global_options.h"

namespace vrixcli {
namespace {

constexpr char kExitStatusHelp[] = R"(Exit status:
  0   success
  1   failure (the cause is printed on standard error)
  2   partial result
  64  usage error: a bad command, flag, argument or value
  78  configuration error: no or unusable configuration file or environment
  128+N  stopped by signal N (SIGINT, SIGTERM): requests in flight are aborted
)";

// Lines of "  NAME  TEXT" with the texts aligned.
std::string Aligned(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string text;
  for (const auto& [name, says] : rows) {
    std::string line = "  " + name;
    line.append(width + 4 - line.size(), ' ');
    text += line + says + "\n";
  }
  return text;
}

// The words of `entry` below `group`, when it is directly below it.
bool DirectlyBelow(const CommandEntry& entry, const std::string& group, std::string* word) {
  const std::string prefix = group.empty() ? "" : group + " ";
  if (entry.name.compare(0, prefix.size(), prefix) != 0) return false;
  *word = entry.name.substr(prefix.size());
  return !word->empty() && word->find(' ') == std::string::npos;
}

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of neighbours each cost one.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

}  // namespace

std::string CommandListing(const std::string& group) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const CommandEntry& entry : CommandTable()) {
    std::string word;
    if (DirectlyBelow(entry, group, &word)) rows.emplace_back(word, entry.summary);
  }
  const std::string words = group.empty() ? "" : group + " ";
  std::string text;
  if (group.empty()) {
    text = "vrix: files and buckets of the vrix storage service\n\n"
           "Usage: vrix [GLOBAL OPTIONS] COMMAND [ARGUMENTS]\n\nCommands:\n";
  } else {
    text = "Usage: vrix " + words + "COMMAND [ARGUMENTS]\n\nCommands of vrix " + group + ":\n";
  }
  text += Aligned(rows);
  text += "\nRun 'vrix help " + words + "COMMAND' for a command's options and examples, and "
          "'vrix help globals' for the options every command takes.\n";
  return text;
}

std::string TopHelp() { return CommandListing("") + "\n" + kExitStatusHelp; }

std::string OptionSynopsis(const CLI::Option* option) {
  if (!option->nonpositional()) return option->get_name();
  std::string names;
  for (const std::string& s : option->get_snames()) names += (names.empty() ? "-" : ", -") + s;
  for (const std::string& l : option->get_lnames()) names += (names.empty() ? "--" : ", --") + l;
  const std::string type = option->get_type_name();
  if (option->get_type_size() != 0 && !type.empty()) names += " " + type;
  return names;
}

std::string CommandHelp(const CommandEntry& entry, const CLI::App* sub) {
  std::string text = "Usage: " + entry.usage + "\n\n" + entry.summary + "\n";
  if (!entry.details.empty()) text += entry.details + "\n";
  std::vector<std::pair<std::string, std::string>> arguments, options;
  for (const CLI::Option* option : sub->get_options()) {
    (option->nonpositional() ? options : arguments)
        .emplace_back(OptionSynopsis(option), option->get_description());
  }
  if (!arguments.empty()) text += "\nArguments:\n" + Aligned(arguments);
  if (!options.empty()) text += "\nOptions:\n" + Aligned(options);
  if (!entry.globals.empty()) {
    text += "\nGlobal options that matter here (before or after the command):\n" +
            GlobalOptionLines(entry.globals);
  }
  text += "\nRun 'vrix help globals' for every global option.\n";
  if (!entry.examples.empty()) {
    text += "\nExamples:\n";
    for (const Example& example : entry.examples) {
      text += "  " + example.line + "\n      " + example.says + "\n";
    }
  }
  return text;
}

std::string GlobalsHelp() { return GlobalOptionsHelp() + "\n" + EnvironmentHelp(); }

std::vector<std::string> ClosestCommands(const std::string& group, const std::string& word) {
  // Close enough to be a slip: one edit for a short word, two for a longer.
  const std::size_t most = word.size() <= 3 ? 1 : 2;
  std::size_t best = most + 1;
  std::vector<std::string> closest;
  for (const CommandEntry& entry : CommandTable()) {
    std::string name;
    if (!DirectlyBelow(entry, group, &name)) continue;
    std::size_t distance = EditDistance(word, name);
    // A word the name starts with ("buck") is as good as one slip.
    if (word.size() >= 2 && name.compare(0, word.size(), word) == 0) distance = std::min<std::size_t>(distance, 1);
    if (distance > most) continue;
    if (distance < best) {
      best = distance;
      closest.clear();
    }
    if (distance == best) closest.push_back(name);
  }
  return closest;
}

std::string UnknownCommandLine(const std::string& group, const std::string& word) {
  const std::string words = group.empty() ? "" : group + " ";
  std::string line = "unknown command '" + words + vrixsdk::Printable(word) + "'";
  const std::vector<std::string> closest = ClosestCommands(group, word);
  if (closest.empty()) {
    return line + "; run 'vrix help" + (group.empty() ? "" : " " + group) + "' for the list";
  }
  line += "; did you mean ";
  for (std::size_t i = 0; i < closest.size(); ++i) {
    if (i > 0) line += i + 1 == closest.size() ? " or " : ", ";
    line += "'" + words + closest[i] + "'";
  }
  return line + "?";
}

}  // namespace vrixcli

namespace vrixcli {
namespace {

// vrix help [COMMAND...]: the listing, a group's listing, a command's help
// or every global option on standard output (exit 0); an unknown name as a
// usage error.
int PrintHelp(const std::vector<std::string>& words, CLI::App* root, Io& io) {
  if (words.empty()) {
    io.out << TopHelp();
    return kExitOk;
  }
  if (words.size() == 1 && words[0] == kGlobalsTopic) {
    io.out << GlobalsHelp();
    return kExitOk;
  }
  std::string group;
  for (const std::string& word : words) {
    const std::string name = group.empty() ? word : group + " " + word;
    const CommandEntry* entry = FindCommand(name);
    if (entry == nullptr) {
      io.err << "vrix: help: " << UnknownCommandLine(group, word) << "\n";
      return kExitUsage;
    }
    group = name;
  }
  const CommandEntry* entry = FindCommand(group);
  io.out << (entry->IsGroup() ? CommandListing(group) : CommandHelp(*entry, FindSubcommand(root, group)));
  return kExitOk;
}

void DeclareHelp(CommandSetup& s) {
  auto* words = s.Keep<std::vector<std::string>>();
  s.sub->add_option("COMMAND", *words, "a command (\"bucket rm\" as two words), or globals");
  Invocation* run = s.invocation;
  CLI::App* root = s.root;
  Io* io = s.io;
  s.sub->callback([=] {
    run->offline_alone = true;
    run->offline = [=](const Settings&) { return PrintHelp(*words, root, *io); };
  });
}

}  // namespace

void AddHelpCommand(std::vector<CommandEntry>* table) {
  table->push_back({"help", "list the commands, or show one's options and examples",
                    "vrix help [COMMAND...]",
                    {{"vrix help sync", "the options and examples of sync"},
                     {"vrix help bucket rm", "of a command of a group"},
                     {"vrix help globals", "every global option and variable"}},
                    {}, DeclareHelp});
}

}  // namespace vrixcli
