#include "usage_errors.h"

#include <algorithm>

#include <CLI/CLI.hpp>

#include "command_help.h"
#include "command_table.h"
#include "vrixsdk/printable.h"

namespace vrixcli {
namespace {

std::string UsageLine(const std::string& words) {
  const CommandEntry* entry = FindCommand(words);
  if (entry == nullptr) return "Usage: vrix [GLOBAL OPTIONS] COMMAND [ARGUMENTS]\n";
  if (entry->IsGroup()) return "Usage: vrix " + words + " COMMAND [ARGUMENTS]\n";
  return "Usage: " + entry->usage + "\n";
}

// What an option takes, for a sentence: "--depth N (also the totals of
// every directory down to N levels)".
std::string Takes(const CLI::Option* option) {
  const std::string help = option->get_description();
  return OptionSynopsis(option) + (help.empty() ? "" : " (" + help + ")");
}

// The option of `command` (or a global one of `root`) whose name the
// parser's message `what` starts with or holds; the longest such name wins.
const CLI::Option* OptionNamedIn(const std::string& what, CLI::App* command, CLI::App* root) {
  const CLI::Option* best = nullptr;
  std::size_t best_size = 0;
  for (CLI::App* at : {command, root}) {
    if (at == nullptr) continue;
    for (const CLI::Option* option : at->get_options()) {
      std::vector<std::string> names;
      for (const std::string& l : option->get_lnames()) names.push_back("--" + l);
      for (const std::string& s : option->get_snames()) names.push_back("-" + s);
      if (!option->nonpositional()) names.push_back(option->get_name());
      for (const std::string& name : names) {
        const std::size_t at_pos = what.find(name);
        if (at_pos == std::string::npos || name.size() <= best_size) continue;
        // A whole name, not the start of a longer one.
        const std::size_t end = at_pos + name.size();
        if (end < what.size() && (std::isalnum(static_cast<unsigned char>(what[end])) || what[end] == '-')) {
          continue;
        }
        best = option;
        best_size = name.size();
      }
    }
  }
  return best;
}

// Where a parse stopped at an option another command has ("du --shard"):
// the sentence naming it, what it takes and the commands that have it;
// else empty.
std::string MisplacedOption(CLI::App* root, const std::string& words, const std::string& option) {
  std::vector<std::string> owners;
  std::string takes;
  std::vector<std::pair<CLI::App*, std::string>> todo{{root, ""}};
  while (!todo.empty()) {
    auto [at, path] = todo.back();
    todo.pop_back();
    if (const CLI::Option* opt = at->get_option_no_throw(option); opt != nullptr && at != root) {
      owners.push_back(path);
      if (opt->get_type_size() != 0) takes = " " + opt->get_type_name();
    }
    for (CLI::App* sub : at->get_subcommands([](CLI::App*) { return true; })) {
      todo.push_back({sub, path.empty() ? sub->get_name() : path + " " + sub->get_name()});
    }
  }
  if (owners.empty()) return "";
  std::sort(owners.begin(), owners.end());
  std::string list;
  for (const std::string& o : owners) list += (list.empty() ? "" : ", ") + o;
  return option + " is not an option of " + words + "; " + option + takes + " is an option of " + list;
}

// The sentence for arguments a command does not take.
std::string ExtrasSentence(CLI::App* root, CLI::App* command, const std::string& words) {
  std::vector<std::string> extras = root->remaining(true);
  if (extras.empty()) return "";
  for (const std::string& extra : extras) {
    if (extra.size() < 2 || extra[0] != '-') continue;
    // What the user typed is shown with its control bytes escaped.
    const std::string option = vrixsdk::Printable(extra.substr(0, extra.find('=')));
    if (!words.empty()) {
      if (std::string line = MisplacedOption(root, words, option); !line.empty()) return line;
      return option + " is not an option of " + words + " nor a global one; run 'vrix help " + words +
             "' for its options";
    }
    return option + " is not a global option; run 'vrix help globals' for them";
  }
  const std::string& first = extras.front();
  // A word where a command is expected: a mistyped command.
  const CommandEntry* entry = FindCommand(words);
  if (words.empty() || (entry != nullptr && entry->IsGroup())) return UnknownCommandLine(words, first);
  std::string takes;
  if (command != nullptr) {
    for (const CLI::Option* option : command->get_options()) {
      if (!option->nonpositional()) takes += (takes.empty() ? "" : " ") + option->get_name();
    }
  }
  return "unexpected argument \"" + vrixsdk::Printable(first) + "\"; " + words + " takes " +
         (takes.empty() ? "no arguments" : takes);
}

}  // namespace

std::string ParsedCommand(CLI::App* root) {
  CLI::App* command = root;
  std::string words;
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (CLI::App* sub : command->get_subcommands()) {
      if (sub->parsed()) {
        command = sub;
        words += (words.empty() ? "" : " ") + sub->get_name();
        deeper = true;
        break;
      }
    }
  }
  return words;
}

std::string ParseErrorText(const CLI::ParseError& error, CLI::App* root) {
  const std::string words = ParsedCommand(root);
  CLI::App* command = words.empty() ? nullptr : FindSubcommand(root, words);
  const std::string what = error.what();
  std::string sentence;
  // An option no command has is told before an argument it may have hidden.
  bool unknown_option = false;
  for (const std::string& extra : root->remaining(true)) {
    unknown_option = unknown_option || (extra.size() > 1 && extra[0] == '-');
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr || unknown_option) {
    sentence = ExtrasSentence(root, command, words);
  } else if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && command != nullptr) {
    for (const CLI::Option* option : command->get_options()) {
      if (option->get_required() && option->count() == 0) {
        sentence = "missing " + Takes(option);
        break;
      }
    }
  } else if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    const CLI::Option* option = OptionNamedIn(what, command, root);
    std::string others;
    if (option != nullptr) {
      for (const CLI::Option* other : option->get_excludes()) {
        others += (others.empty() ? "" : ", ") + OptionSynopsis(other);
      }
      sentence = OptionSynopsis(option) + " and " + others + " contradict each other: give one";
    }
  } else if (const CLI::Option* option = OptionNamedIn(what, command, root); option != nullptr) {
    // A value missing, of the wrong form or out of range.
    std::string given;
    for (const std::string& result : option->results()) given = result;
    if (!option->nonpositional()) {
      // An argument's help says what it may be.
      sentence = option->get_name() + " must be " + option->get_description();
    } else {
      const std::string& type = option->get_type_name();
      sentence = (option->get_lnames().empty() ? "-" + option->get_snames().front()
                                               : "--" + option->get_lnames().front()) +
                 " takes " + (type.empty() ? std::string("a value") : type);
      if (!option->get_description().empty()) sentence += " (" + option->get_description() + ")";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
      sentence += "; none was given";
    } else {
      sentence += ", not \"" + vrixsdk::Printable(given) + "\"";
    }
  }
  if (sentence.empty()) sentence = vrixsdk::Printable(what);
  // A mistyped command is told alone: its line says where to look.
  if (sentence.compare(0, 16, "unknown command ") == 0) return "vrix: " + sentence + "\n";
  return "vrix: " + (words.empty() ? "" : words + ": ") + sentence + "\n" + UsageLine(words);
}

std::string RefusalText(const std::string& why, const std::string& words) {
  return "vrix: " + why + "\n" + UsageLine(words);
}

}  // namespace vrixcli
