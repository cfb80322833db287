#include "config_commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <vector>

#include "format.h"
#include "setting_table.h"

namespace vrixcli {
namespace {

// The name a setting goes by in `config show`: its profile key, else its
// flag without the dashes.
std::string ShownName(const SettingRow& row) {
  if (row.profile_key != nullptr) return row.profile_key;
  return std::string(row.flag != nullptr ? row.flag + 2 : row.variable);
}

struct ShownSetting {
  std::string name;
  std::string value;
  const char* source;  // "flag", "environment", "profile", "default"
  std::string from;    // "--jobs", "VRIX_JOBS", "profile NAME in FILE", ""
};

std::vector<ShownSetting> Shown(const Settings& s) {
  std::vector<ShownSetting> out;
  for (const SettingRow& row : SettingTable()) {
    const SettingOrigin& origin = s.Origin(row.id);
    ShownSetting shown{ShownName(row), origin.text, "default", ""};
    switch (origin.source) {
      case SettingSource::kFlag:
        shown.source = "flag";
        shown.from = row.flag;
        break;
      case SettingSource::kEnvironment:
        shown.source = "environment";
        shown.from = row.variable;
        break;
      case SettingSource::kProfile:
        shown.source = "profile";
        shown.from = s.profile.Label();
        break;
      case SettingSource::kDefault:
        shown.value = row.default_text != nullptr ? row.default_text : "";
        break;
    }
    if (row.id == SettingId::kConfig) {
      shown.value = s.config_path;
      if (origin.source == SettingSource::kDefault && s.profile.file.empty()) {
        shown.from = "place; no file there";
      }
    }
    if (row.id == SettingId::kProfile) shown.value = s.profile.name;
    if (row.id == SettingId::kSecretKey && origin.source != SettingSource::kDefault) {
      shown.value = MaskSecret(shown.value);
    }
    if (row.id == SettingId::kVerbose && origin.source == SettingSource::kFlag) {
      shown.value = std::to_string(s.verbosity);
    }
    out.push_back(std::move(shown));
  }
  return out;
}

// Writes `text` to `path` through a temporary file in the same folder,
// created with mode 0600, flushed, then renamed over `path`.
bool WriteAtomically(const std::string& path, const std::string& text, std::string* why) {
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(&temp[0]);
  if (fd < 0) {
    *why = "cannot create a file beside it: " + std::string(std::strerror(errno));
    return false;
  }
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    *why = std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    *why = std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Makes the folders of `path` that are missing, each with mode 0700.
bool MakeParents(const std::string& path, std::string* why) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = "cannot create " + folder + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Where [section] stands among `lines`: its header line and the line after
// its last; both lines.size() when the file has no such section.
void FindSection(const std::vector<std::string>& lines, const std::string& section,
                 std::size_t* begin, std::size_t* end) {
  *begin = *end = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string t = Trimmed(lines[i]);
    if (t.empty() || t.find('[') == std::string::npos) continue;
    if (*begin != lines.size()) {
      *end = i;
      return;
    }
    const std::size_t open = t.find('['), close = t.rfind(']');
    if (close != std::string::npos && close > open && t.substr(open + 1, close - open - 1) == section)
      *begin = i;
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The keys [section] of the file's text holds, as the reader takes them.
std::map<std::string, std::string> SectionValues(const std::string& text, const std::string& section) {
  const std::vector<std::string> lines = Lines(text);
  std::size_t begin, end;
  FindSection(lines, section, &begin, &end);
  std::map<std::string, std::string> values;
  for (std::size_t i = begin + 1; i < end; ++i) {
    const std::string t = Trimmed(lines[i]);
    const std::size_t eq = t.find('=');
    if (t.empty() || t[0] == ';' || t[0] == '#' || eq == std::string::npos) continue;
    values[Trimmed(t.substr(0, eq))] = Trimmed(t.substr(eq + 1));
  }
  return values;
}

// The file's text with [section] holding `values` and nothing else, every
// other line kept as it was; the section is added at the end when the file
// has none.
std::string WithSection(const std::string& old_text, const std::string& section,
                        const std::map<std::string, std::string>& values) {
  const std::vector<std::string> lines = Lines(old_text);
  std::size_t begin, end;
  FindSection(lines, section, &begin, &end);
  // The account and the bucket first, then the rest in the table's order.
  std::vector<const SettingRow*> rows;
  for (SettingId id : {SettingId::kAppId, SettingId::kSecretId, SettingId::kSecretKey, SettingId::kBucket})
    rows.push_back(&RowOf(id));
  for (const SettingRow& row : SettingTable()) {
    if (row.profile_key != nullptr && std::find(rows.begin(), rows.end(), &row) == rows.end())
      rows.push_back(&row);
  }
  std::string block = "[" + section + "]\n";
  for (const SettingRow* row : rows) {
    auto it = values.find(row->profile_key);
    if (it != values.end() && !it->second.empty())
      block += std::string(row->profile_key) + " = " + it->second + "\n";
  }
  std::string text;
  for (std::size_t i = 0; i < begin; ++i) text += lines[i] + "\n";
  if (begin == lines.size() && !text.empty() && text.compare(text.size() - 2, 2, "\n\n") != 0)
    text += "\n";
  text += block;
  if (end < lines.size()) text += "\n";
  for (std::size_t i = end; i < lines.size(); ++i) text += lines[i] + "\n";
  return text;
}

// The flag of `config init` that gives `key`: "--app-id".
std::string FlagOfKey(const std::string& key) {
  std::string flag = "--" + key;
  for (char& c : flag) {
    if (c == '_') c = '-';
  }
  return flag;
}

// The terminal's settings while echo is off for a secret, for the handler
// below to put back.
termios g_echo_saved;

// Ctrl-C (or a termination) at the secret's prompt must not leave the
// user's terminal without echo: the settings go back, then the signal does
// what it would have done.
void RestoreEchoAndStop(int signo) {
  ::tcsetattr(0, TCSANOW, &g_echo_saved);
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

// Reads one line from the terminal on standard input after `prompt` on
// standard error; without echo for a secret.
bool Ask(std::ostream& err, const std::string& prompt, bool secret, std::string* out) {
  // Echo goes off before the prompt shows, so no answer typed after it can
  // be echoed; nothing typed ahead is thrown away.
  const bool hide = secret && ::tcgetattr(0, &g_echo_saved) == 0;
  struct sigaction restore{}, old_int{}, old_term{}, old_hup{};
  if (hide) {
    restore.sa_handler = RestoreEchoAndStop;
    ::sigemptyset(&restore.sa_mask);
    ::sigaction(SIGINT, &restore, &old_int);
    ::sigaction(SIGTERM, &restore, &old_term);
    ::sigaction(SIGHUP, &restore, &old_hup);
    termios quiet = g_echo_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(0, TCSANOW, &quiet);
  }
  err << prompt << std::flush;
  std::string line;
  char c;
  bool got = false;
  while (::read(0, &c, 1) == 1) {
    got = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (hide) {
    ::tcsetattr(0, TCSANOW, &g_echo_saved);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::sigaction(SIGHUP, &old_hup, nullptr);
    err << "\n" << std::flush;
  }
  *out = Trimmed(line);
  return got;
}

}  // namespace

std::string MaskSecret(const std::string& secret) {
  if (secret.size() <= 8) return "****";
  return "****" + secret.substr(secret.size() - 4);
}

int RunConfigShow(const Settings& settings, Io& io) {
  const std::vector<ShownSetting> shown = Shown(settings);
  if (settings.json) {
    std::string out = "{\"config_file\":" + JsonString(settings.config_path) +
                      ",\"profile\":" + JsonString(settings.profile.name) + ",\"settings\":[";
    bool first = true;
    for (const ShownSetting& s : shown) {
      out += first ? "" : ",";
      first = false;
      out += "{\"name\":" + JsonString(s.name) + ",\"value\":" + JsonString(s.value) +
             ",\"source\":" + JsonString(s.source) + ",\"from\":" + JsonString(s.from) + "}";
    }
    io.out << out << "]}\n";
    return kExitOk;
  }
  std::size_t name_width = 0, value_width = 0;
  for (const ShownSetting& s : shown) {
    name_width = std::max(name_width, s.name.size());
    value_width = std::max(value_width, Printable(s.value).size());
  }
  for (const ShownSetting& s : shown) {
    std::string line = s.name;
    line.append(name_width + 2 - s.name.size(), ' ');
    const std::string value = Printable(s.value);
    line += value;
    line.append(value_width + 2 - value.size(), ' ');
    // "(profile NAME in FILE)" names itself.
    line += "(" + (s.source == std::string("profile") ? Printable(s.from)
                                                      : s.source + (s.from.empty() ? "" : " " + Printable(s.from))) +
            ")";
    io.out << line << "\n";
  }
  return kExitOk;
}

int RunConfigProfiles(const Settings& settings, Io& io) {
  for (const std::string& name : ProfileNames(settings.config_path)) io.out << name << "\n";
  return kExitOk;
}

int RunConfigInit(const ConfigInitRequest& request, Io& io) {
  const std::string section = request.profile.empty() || request.profile == "default"
                                  ? "default"
                                  : "profile " + request.profile;
  std::string old_text;
  {
    std::ifstream in(request.path, std::ios::binary);
    if (in) {
      std::ostringstream all;
      all << in.rdbuf();
      old_text = all.str();
    }
  }
  // The section's keys are kept unless the request gives them anew.
  std::map<std::string, std::string> values = SectionValues(old_text, section);
  for (const auto& [key, value] : request.given) values[key] = value;
  static const struct {
    const char* key;
    const char* prompt;
    bool secret;
  } kAccount[] = {{"app_id", "App id: ", false},
                  {"secret_id", "Secret id: ", false},
                  {"secret_key", "Secret key: ", true}};
  for (const auto& field : kAccount) {
    if (!values[field.key].empty()) continue;
    if (!request.ask) {
      io.err << "vrix: config init: no " << field.key << " (give " << FlagOfKey(field.key)
             << "; there is no terminal to ask on)\n";
      return kExitUsage;
    }
    std::string answer;
    if (!Ask(io.err, field.prompt, field.secret, &answer) || answer.empty()) {
      io.err << "vrix: config init: no " << field.key << " given\n";
      return kExitUsage;
    }
    values[field.key] = answer;
  }
  if (request.ask && values["bucket"].empty()) {
    std::string answer;
    if (Ask(io.err, "Bucket (empty for none): ", false, &answer)) values["bucket"] = answer;
  }
  for (const auto& [key, value] : values) {
    if (value.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
      io.err << "vrix: config init: " << key << " holds a line break\n";
      return kExitUsage;
    }
  }
  std::string why;
  if (!MakeParents(request.path, &why) ||
      !WriteAtomically(request.path, WithSection(old_text, section, values), &why)) {
    io.err << "vrix: config init: " << request.path << ": " << why << "\n";
    return kExitConfig;
  }
  if (request.ask) io.err << "vrix: wrote [" << section << "] to " << request.path << "\n";
  return kExitOk;
}

}  // namespace vrixcli
