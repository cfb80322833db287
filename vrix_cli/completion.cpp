#include "completion.h"

#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace vrixcli {
namespace {

// One command of the tree: its words from the root ("bucket ls"), its
// subcommands, and its flags.
struct Node {
  std::string path;
  std::string description;
  std::vector<std::string> subcommands;
  std::vector<const CLI::Option*> options;
};

void Collect(CLI::App* app, const std::string& path, std::vector<Node>* out) {
  Node node;
  node.path = path;
  node.description = app->get_description();
  for (const CLI::Option* opt : app->get_options([](const CLI::Option* o) { return o->nonpositional(); })) {
    node.options.push_back(opt);
  }
  std::vector<CLI::App*> subs = app->get_subcommands([](CLI::App*) { return true; });
  for (CLI::App* sub : subs) node.subcommands.push_back(sub->get_name());
  out->push_back(node);
  for (CLI::App* sub : subs) {
    Collect(sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), out);
  }
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

std::vector<std::string> OptionNames(const CLI::Option* opt) {
  std::vector<std::string> names;
  for (const std::string& s : opt->get_snames()) names.push_back("-" + s);
  for (const std::string& l : opt->get_lnames()) names.push_back("--" + l);
  return names;
}

bool TakesValue(const CLI::Option* opt) { return opt->get_type_size() != 0; }

// Value names that are files; their values complete as file names.
bool TakesFile(const CLI::Option* opt) { return opt->get_type_name() == "FILE"; }

std::string SingleQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string BashScript(const std::vector<Node>& nodes) {
  std::vector<std::string> valued, files;
  for (const Node& node : nodes) {
    for (const CLI::Option* opt : node.options) {
      for (const std::string& name : OptionNames(opt)) {
        if (TakesValue(opt)) valued.push_back(name);
        if (TakesFile(opt)) files.push_back(name);
      }
    }
  }
  std::string s = "# bash completion for vrix; made by `vrix completion bash`.\n";
  s += "_vrix_subcommands() {\n  case \"$1\" in\n";
  for (const Node& node : nodes) {
    if (!node.subcommands.empty()) s += "    " + SingleQuoted(node.path) + ") echo " + SingleQuoted(Joined(node.subcommands)) + " ;;\n";
  }
  s += "  esac\n}\n";
  s += "_vrix_flags() {\n  case \"$1\" in\n";
  for (const Node& node : nodes) {
    std::vector<std::string> names;
    for (const CLI::Option* opt : node.options) {
      for (const std::string& name : OptionNames(opt)) names.push_back(name);
    }
    s += "    " + SingleQuoted(node.path) + ") echo " + SingleQuoted(Joined(names)) + " ;;\n";
  }
  s += "  esac\n}\n";
  s += "_vrix_valued=" + SingleQuoted(" " + Joined(valued) + " ") + "\n";
  s += "_vrix_files=" + SingleQuoted(" " + Joined(files) + " ") + "\n";
  s += R"SH(_vrix() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}
  local path= config= i w skip=
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    if [[ -n $skip ]]; then
      [[ $skip == config ]] && config=$w
      skip=
      continue
    fi
    case $w in
      --config) skip=config ;;
      --config=*) config=${w#--config=} ;;
      --*=*) ;;
      -*) [[ $_vrix_valued == *" $w "* ]] && skip=value ;;
      *) [[ " $(_vrix_subcommands "$path") " == *" $w "* ]] && path=${path:+$path }$w ;;
    esac
  done
  if [[ $prev == --profile ]]; then
    # Profile names are data: matched as plain text and offered quoted for
    # the shell, never expanded.
    local name
    local -a with_config=()
    [[ $config == "~/"* ]] && config=$HOME/${config#"~/"}
    [[ -n $config ]] && with_config=(--config "$config")
    COMPREPLY=()
    while IFS= read -r name; do
      [[ $name == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
    done < <("${COMP_WORDS[0]:-vrix}" "${with_config[@]}" config profiles 2>/dev/null)
    return
  fi
  if [[ $_vrix_files == *" $prev "* ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
    return
  fi
  if [[ -n $prev && $_vrix_valued == *" $prev "* ]]; then
    COMPREPLY=()
    return
  fi
  if [[ $cur == -* ]]; then
    local flags=$(_vrix_flags "$path")
    [[ -n $path ]] && flags="$flags $(_vrix_flags '')"
    COMPREPLY=($(compgen -W "$flags" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$(_vrix_subcommands "$path")" -- "$cur"))
  fi
}
complete -o default -F _vrix vrix
)SH";
  return s;
}

std::string FishScript(const std::vector<Node>& nodes) {
  std::string s = "# fish completion for vrix; made by `vrix completion fish`.\n";
  // The profiles of the file --config names on the line, else the default
  // one; fish takes each line as one literal candidate.
  s += R"FISH(function __vrix_profiles
    set -l words (commandline -opc)
    set -l config
    for i in (seq (count $words))
        if test "$words[$i]" = --config; and test $i -lt (count $words)
            set config --config $words[(math $i + 1)]
        else if string match -q -- '--config=*' $words[$i]
            set config --config (string replace -- '--config=' '' $words[$i])
        end
    end
    vrix $config config profiles 2>/dev/null
end
)FISH";
  for (const Node& node : nodes) {
    // The condition under which this command's words apply.
    std::string where;
    if (node.path.empty()) {
      where = "__fish_use_subcommand";
    } else {
      const std::size_t space = node.path.rfind(' ');
      where = "__fish_seen_subcommand_from " + node.path.substr(space == std::string::npos ? 0 : space + 1);
    }
    for (const std::string& sub : node.subcommands) {
      s += "complete -c vrix -f -n " + SingleQuoted(where) + " -a " + sub + "\n";
    }
    for (const CLI::Option* opt : node.options) {
      std::string line = "complete -c vrix";
      if (!node.path.empty()) line += " -n " + SingleQuoted(where);
      for (const std::string& sn : opt->get_snames()) line += " -s " + sn;
      for (const std::string& ln : opt->get_lnames()) line += " -l " + ln;
      if (TakesFile(opt)) {
        line += " -r -F";
      } else if (TakesValue(opt)) {
        line += " -x";
      }
      if (opt->get_lnames().size() == 1 && opt->get_lnames()[0] == "profile") {
        line += " -a '(__vrix_profiles)'";
      }
      const std::string help = opt->get_description();
      line += " -d " + SingleQuoted(help.substr(0, help.find(" (")));
      s += line + "\n";
    }
  }
  return s;
}

}  // namespace

std::string CompletionScript(CLI::App* root, const std::string& shell) {
  std::vector<Node> nodes;
  Collect(root, "", &nodes);
  if (shell == "fish") return FishScript(nodes);
  const std::string bash = BashScript(nodes);
  if (shell == "zsh") {
    return "# zsh completion for vrix; made by `vrix completion zsh`.\n"
           "autoload -U +X bashcompinit && bashcompinit\n" +
           bash;
  }
  return bash;
}

}  // namespace vrixcli
