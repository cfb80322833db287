// The one reader of vrix's configuration file, for the SDK's credentials
// (credentials.h) and every command of vrix. The file
// is INI text as the tools read it: "[name]" lines open sections, "key =
// value" lines set keys, ";" and "#" lines are comments, lines end at a line
// feed (a carriage return before it dropped), spaces around keys and values
// are trimmed, a line of more than 1023 bytes is more than the tools read
// and a line holding "[" without "]" ends their reading. Every byte read is
// kept with the place of every section in it, so a writer can change one
// section and keep the rest as it was.
//
// A file is read only when it is a regular file of at most kMaxConfigBytes,
// opened without waiting (a FIFO or a device is refused, never read), and
// every read error is reported.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace vrixsdk {

constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;
// The tools' longest line, a trailing carriage return included.
constexpr std::size_t kMaxConfigLine = 1023;

struct ConfigKey {
  std::string value;
  std::size_t line = 0;  // where it was set last
};

struct ConfigSection {
  std::string name;
  std::size_t line = 0;  // of its "[name]" line
  // Its bytes in the text: from the first byte of its section line up to
  // the first byte of the next section line (or the end).
  std::size_t begin = 0;
  std::size_t end = 0;
  std::map<std::string, ConfigKey> keys;  // the last setting of each key wins
};

struct ConfigText {
  std::string text;                     // every byte as read
  std::vector<ConfigSection> sections;  // every section line, in file order
  std::map<std::string, ConfigKey> before_sections;  // keys set before any section
  // The first fault that stops the tools' reading: a line too long, or a
  // "[" without "]". Nothing after it is parsed.
  std::string fault;
  std::size_t fault_line = 0;

  // The sections named `name`, in file order.
  std::vector<const ConfigSection*> Named(const std::string& name) const;
};

// Parses text as read from a file; touches nothing else.
ConfigText ParseConfigText(std::string text);

enum class ConfigRead {
  kRead,    // *out holds the file
  kAbsent,  // no file at the path (nor a link to one)
  kFailed,  // *why says why in a few words: not a regular file, too large, a read error
};

// Reads the file at `path`, following symbolic links.
ConfigRead ReadConfigFile(const std::string& path, ConfigText* out, std::string* why);

// The counting tools' section of the account and bucket.
constexpr char kToolsSection[] = "SrcStorageInfo";
// The tools' key of a profile key (app_id, secret_id, secret_key, bucket):
// SrcStorageAppId, SrcStorageAccessKey, SrcStorageSecretKey,
// SrcStorageBucket; null for any other key.
const char* ToolsKeyOf(const std::string& profile_key);

// The section a profile name reads: [profile NAME], [default] for NAME
// "default", and for an empty NAME [default] when the file has it, else the
// tools' [SrcStorageInfo] (tools_form). An empty section when the file has
// none of them.
struct ProfileSection {
  std::string section;
  bool tools_form = false;
};
ProfileSection ChooseProfileSection(const ConfigText& file, const std::string& name);

}  // namespace vrixsdk
