// CIniHelper: typed access to one INI file. Every failure is reported by
// throwing CIniException, whose what() is the whole message.
//
// Numeric getters convert like atoi/atoll: leading white space, an optional
// sign, then decimal digits up to the first other character; no digits give
// 0. Values out of range keep the low bits: the text is first converted to a
// 64-bit number (saturating at the 64-bit limits, as strtoll does), then
// GetInt and GetUInt keep its low 32 bits and GetUShort the low 16 bits of
// GetInt's value. GetUInt refuses only text whose very first character is "-".
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "ini_parser.h"

class CIniException : public std::exception {
 public:
  explicit CIniException(const std::string& errMsg) : m_errMsg(errMsg) {}
  virtual ~CIniException() noexcept {}
  virtual const char* what() const noexcept { return m_errMsg.c_str(); }

 private:
  std::string m_errMsg;
};

class CIniHelper {
 public:
  CIniHelper();
  virtual ~CIniHelper();
  CIniHelper(const CIniHelper&) = delete;
  CIniHelper& operator=(const CIniHelper&) = delete;

  // Loads iniPath; throws "load ini file error:<path>" when it cannot.
  void Init(const std::string& iniPath);
  // Throws "empty sec:<sec> item:<item>" for a missing or empty value, and
  // "no ini file loaded" before Init.
  std::string GetString(const std::string& sec, const std::string& item);
  int32_t GetInt(const std::string& sec, const std::string& item);
  uint32_t GetUInt(const std::string& sec, const std::string& item);
  uint16_t GetUShort(const std::string& sec, const std::string& item);

 private:
  Comm_Config* m_parser;
};
