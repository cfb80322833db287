#include "config_check.h"

#include "vrixsdk/printable.h"

namespace vrixcli {
namespace {

// Where `key` is set outside the section, when it is: before any section
// first, then in the first other section that sets it.
std::string Outside(const ConfigText& file, const std::string& section, const std::string& key) {
  auto before = file.before_sections.find(key);
  if (before != file.before_sections.end()) {
    return " (line " + std::to_string(before->second.line) + " sets " + key + " before any section)";
  }
  for (const ConfigSection& s : file.sections) {
    if (s.name == section) continue;
    auto it = s.keys.find(key);
    if (it == s.keys.end()) continue;
    return " (line " + std::to_string(it->second.line) + " sets " + key + " in section [" +
           vrixsdk::Printable(s.name) + "])";
  }
  return "";
}

}  // namespace

std::string ConfigFileProblem(const ConfigText& file, const ConfigLayout& layout) {
  const std::vector<const ConfigSection*> found = file.Named(layout.section);
  // The first fault in line order: the section again, or where reading stops.
  if (found.size() > 1) {
    return "section [" + layout.section + "] is given twice (lines " +
           std::to_string(found[0]->line) + " and " + std::to_string(found[1]->line) +
           "); only the last would be read";
  }
  if (!file.fault.empty()) return file.fault;
  if (found.empty()) {
    return "no section [" + layout.section + "]" +
           (layout.required.empty() ? std::string()
                                    : Outside(file, layout.section, layout.required.front()));
  }
  for (const std::string& key : layout.required) {
    auto it = found[0]->keys.find(key);
    if (it == found[0]->keys.end()) {
      return "section [" + layout.section + "] has no key " + key + Outside(file, layout.section, key);
    }
    if (it->second.value.empty()) {
      return "key " + key + " on line " + std::to_string(it->second.line) + " has no value";
    }
  }
  return "";
}

}  // namespace vrixcli
