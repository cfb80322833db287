#include "config_commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <vector>

#include "config_check.h"
#include "vrixsdk/profile_file.h"
#include "format.h"
#include "printer.h"
#include "setting_table.h"
#include "vrixsdk/atomic_file.h"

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

// What a file was when it was read, to tell it was not changed since.
struct FileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  mode_t mode = 0600;
};

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity id;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  id.mode = st.st_mode & 07777;
  return id;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists != b.exists) return false;
  return !a.exists || (a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
                       a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec);
}

// Writes `text` to `path` through a temporary file in the same folder,
// with the mode `path` had (0600 for a new file), renamed over `path` once
// `path` is still what `was` says it was when it was read.
bool WriteAtomically(const std::string& path, const std::string& text, const FileIdentity& was,
                     std::string* why) {
  return vrixsdk::WriteFileAtomically(
      path, text, was.exists ? was.mode : 0600, why, [&](std::string* changed) {
        if (SameFile(was, IdentityOf(path))) return true;
        *changed = "it changed while it was being written; it is left as it is";
        return false;
      });
}

// The file a path names once every symbolic link in its last name is
// followed: the file itself may be missing (a link to a file yet to be
// made). Links in the folders above stay as they are: the kernel follows
// them for every name beside the target too.
bool FollowLinks(const std::string& path, std::string* target, std::string* why) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = at;
      return true;
    }
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
    const ssize_t n = ::readlink(at.c_str(), &link[0], link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
      *why = "cannot read the symbolic link " + at + ": " + std::strerror(n < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) {
      *why = "the symbolic link " + at + " is empty";
      return false;
    }
    const std::size_t slash = at.rfind('/');
    at = link[0] == '/' || slash == std::string::npos ? link : at.substr(0, slash + 1) + link;
  }
  *why = std::strerror(ELOOP);
  return false;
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

// The file's text with `section` holding `values` and nothing else, every
// other byte kept as it was; the section is added at the end when the file
// has none. The file holds the section once at most.
std::string WithSection(const ConfigText& file, const std::string& section,
                        const std::map<std::string, std::string>& values) {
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
  const std::vector<const ConfigSection*> found = file.Named(section);
  if (found.empty()) {
    std::string text = file.text;
    if (!text.empty() && text.back() != '\n') text += '\n';
    if (!text.empty() && text.compare(text.size() - std::min<std::size_t>(2, text.size()),
                                      2, "\n\n") != 0) {
      text += '\n';
    }
    return text + block;
  }
  const ConfigSection& old = *found.front();
  const bool more = old.end < file.text.size();
  return file.text.substr(0, old.begin) + block + (more ? "\n" : "") + file.text.substr(old.end);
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
  // With --json one record a profile: {"profile":NAME,"config_file":FILE}.
  for (const std::string& name : ProfileNames(settings.config_path)) {
    if (settings.json) {
      io.out << Fields().Text("profile", name).Text("config_file", settings.config_path).Json()
             << "\n";
    } else {
      io.out << Printable(name) << "\n";
    }
  }
  return kExitOk;
}

int RunConfigInit(const ConfigInitRequest& request, Io& io) {
  const std::string section = request.profile.empty() || request.profile == "default"
                                  ? "default"
                                  : "profile " + request.profile;
  // Through a symbolic link (a dotfiles setup) to the file it names.
  std::string target, why;
  if (!FollowLinks(request.path, &target, &why)) {
    io.err << "vrix: config init: " << request.path << ": " << why << "\n";
    return kExitConfig;
  }
  // Read as every command reads it; a file that cannot be read whole is
  // never replaced.
  const FileIdentity was = IdentityOf(target);
  ConfigText file;
  const ConfigRead read = ReadConfigFile(target, &file, &why);
  std::string refusal;
  if (read == ConfigRead::kFailed) {
    refusal = "cannot be read: " + why;
  } else if (read == ConfigRead::kRead && !file.fault.empty()) {
    refusal = file.fault;
  } else if (read == ConfigRead::kRead && file.Named(section).size() > 1) {
    refusal = ConfigFileProblem(file, {section, {}});
  }
  if (!refusal.empty()) {
    io.err << "vrix: config init: " << request.path << ": " << refusal
           << "; it is left as it is\n";
    return kExitConfig;
  }
  // The section's keys are kept unless the request gives them anew.
  std::map<std::string, std::string> values;
  if (const std::vector<const ConfigSection*> found = file.Named(section); !found.empty()) {
    for (const auto& [key, item] : found.front()->keys) values[key] = item.value;
  }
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
  // The hosts are offered with the build's own; an empty answer keeps it
  // (and writes nothing, so a later build's hosts apply).
  static const struct {
    const char* key;
    const char* prompt;
    const std::string& (*builds)();
  } kHosts[] = {{"api_host", "API host", vrixsdk::BuildDefaultApiHost},
                {"download_host", "Download host", vrixsdk::BuildDefaultDownloadHost}};
  for (const auto& host : kHosts) {
    if (!request.ask || !values[host.key].empty()) continue;
    std::string answer;
    if (Ask(io.err, std::string(host.prompt) + " [" + host.builds() + "]: ", false, &answer) &&
        !answer.empty()) {
      values[host.key] = answer;
    } else {
      values.erase(host.key);
    }
  }
  for (const auto& [key, value] : values) {
    if (value.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
      io.err << "vrix: config init: " << key << " holds a line break\n";
      return kExitUsage;
    }
    // Read back, a line holding "[" opens a section.
    if (value.find('[') != std::string::npos) {
      io.err << "vrix: config init: " << key << " holds \"[\", which would be read as a section\n";
      return kExitUsage;
    }
  }
  if (!MakeParents(target, &why) ||
      !WriteAtomically(target, WithSection(file, section, values), was, &why)) {
    io.err << "vrix: config init: " << request.path << ": " << why << "\n";
    return kExitConfig;
  }
  if (request.ask) io.err << "vrix: wrote [" << section << "] to " << request.path << "\n";
  return kExitOk;
}

}  // namespace vrixcli
