#include "mtime_attribute.h"

namespace vrixcli {

std::string MtimeText(std::int64_t seconds) { return std::to_string(seconds); }

bool MtimeRepresentable(std::int64_t seconds) {
  return seconds >= kMinRepresentableMtime && seconds <= kMaxRepresentableMtime;
}

namespace {

bool ReadDecimalMtime(const vrixsdk::Attributes& attributes, std::int64_t* seconds) {
  const auto it = attributes.find(kMtimeAttribute);
  if (it == attributes.end()) return false;
  const std::string& text = it->second;
  std::size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  if (text.size() == i || text.size() - i > 18) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *seconds = text[0] == '-' ? -v : v;
  return true;
}

}  // namespace

bool ReadMtime(const vrixsdk::Attributes& attributes, std::int64_t* seconds) {
  std::int64_t read = 0;
  if (!ReadDecimalMtime(attributes, &read) || !MtimeRepresentable(read)) return false;
  *seconds = read;
  return true;
}

bool UnrepresentableMtime(const vrixsdk::Attributes& attributes, std::int64_t* seconds) {
  return ReadDecimalMtime(attributes, seconds) && !MtimeRepresentable(*seconds);
}

}  // namespace vrixcli
