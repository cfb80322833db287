// Comm_Config: one INI file held in memory as named sections of key/value
// pairs. Reports failures by result code (0 success, -1 failure), never throws.
//
// Reader rules: a line ends at a line feed and holds at most 1023 characters
// (a longer line ends the load there, with result 0); only text before a NUL
// counts; one trailing carriage return is dropped; lines are trimmed of
// spaces only; a line holding "[" is a section line (named by the text between
// the first "[" and the last "]"; no "]" ends the load with -1); then ";" or
// "#" as first character marks a comment; then "key = value" pairs. Pairs
// before the first section are dropped, a repeated section replaces the
// earlier one, and loading never empties the store first.
//
// Writer: "[name]" lines, each followed by its "key=value" lines, sections and
// keys in byte order. Lines end in a line feed; a line whose text ends in a
// carriage return ends in CRLF instead, so that the reader (which drops one)
// gives back the same text.
#pragma once

#include <map>
#include <string>
#include <vector>

class Comm_Config {
 public:
  typedef std::map<std::string, std::string> ConfigType;

  explicit Comm_Config(const std::string& configfile);
  virtual ~Comm_Config();

  Comm_Config& operator=(const Comm_Config& file);

  // Loads the file into the store; 0, or -1 when it is not a regular file
  // (directory, FIFO, device: refused without waiting), cannot be opened or
  // read, or a section line has no "]".
  int Init();
  int getSection(const std::string& name, ConfigType& section);
  int getSectionList(std::vector<std::string>& sectionlist);
  int ReadItem(const std::string& section, const std::string& key,
               const std::string& defaultvalue, std::string& itemvalue) const;
  // Sets one item in memory and rewrites the whole file. The rewrite goes to
  // a temporary file in the same folder that replaces the original only once
  // every line is written and flushed, so a failed write (-1) leaves the old
  // file as it was; the original's permission bits are kept.
  int WriteItem(const std::string& section, const std::string& key,
                const std::string& value);
  // Prints the store to standard output in the writer's format.
  void dumpinfo();
  const std::string& FileName() const;

 private:
  int LoadFile();
  int WriteFile();
  int TrimString(std::string& str);
  std::string Serialize() const;

  std::string m_config;
  std::map<std::string, ConfigType> m_section;
};
