/*
 * Implements CIniHelper over one owned Comm_Config. Init loads a file, GetString reads a required
 * value, and the numeric getters convert and narrow GetString's text.
 */
#include "ini_helper.h"

#include <cstdlib>

namespace {

// atoll's conversion without its undefined overflow: strtoll saturates.
long long ToNumber(const std::string& text) {
  // For example "12abc" gives 12 and "abc" gives 0.
  return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

CIniHelper::CIniHelper() : m_parser(nullptr) {}

CIniHelper::~CIniHelper() {
  delete m_parser;
  m_parser = nullptr;
}

void CIniHelper::Init(const std::string& iniPath) {
  // Deleting first lets Init run again without leaking; after a failed load the parser is kept, so
  // later getters read whatever it loaded.
  delete m_parser;
  m_parser = new Comm_Config(iniPath);
  if (m_parser->Init() != 0) {
    throw CIniException("load ini file error:" + iniPath);
  }
}

std::string CIniHelper::GetString(const std::string& sec, const std::string& item) {
  if (m_parser == nullptr) throw CIniException("no ini file loaded");
  std::string value;
  // With an empty default, a missing key and an empty value both throw below.
  m_parser->ReadItem(sec, item, "", value);
  if (value.empty()) throw CIniException("empty sec:" + sec + " item:" + item);
  return value;
}

int32_t CIniHelper::GetInt(const std::string& sec, const std::string& item) {
  // For example "4294967295" keeps its low 32 bits, all ones, and reads as -1.
  return static_cast<int32_t>(static_cast<uint32_t>(ToNumber(GetString(sec, item))));
}

uint32_t CIniHelper::GetUInt(const std::string& sec, const std::string& item) {
  std::string value = GetString(sec, item);
  // GetString never returns empty text, so value[0] exists.
  if (value[0] == '-') {
    throw CIniException("sec:" + sec + " item:" + item + " value:" + value +
                        " isn't unsigned int");
  }
  return static_cast<uint32_t>(ToNumber(value));
}

uint16_t CIniHelper::GetUShort(const std::string& sec, const std::string& item) {
  // For example 65537 keeps its low 16 bits and gives 1.
  return static_cast<uint16_t>(GetInt(sec, item));
}
