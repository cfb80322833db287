#include "vrix/name_cuts.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vrixsdk {

namespace {

// The most places above where a page's names part that cuts past the page
// are measured from, so they may reach beyond the names that page's prefix
// begins.
constexpr std::size_t kLift = 3;

std::size_t SharedPrefix(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Appends `name` when it lies strictly between the last point kept (or
// `after`) and `before` (when given).
void Keep(std::vector<std::string>* cuts, const std::string& after, const std::string* before,
          std::string name) {
  const std::string& floor = cuts->empty() ? after : cuts->back();
  if (name.empty() || name <= floor) return;
  if (before != nullptr && name >= *before) return;
  cuts->push_back(std::move(name));
}

}  // namespace

NameScale::NameScale(const std::vector<std::string>& sample) {
  bool seen[256] = {};
  std::size_t shared = sample.empty() ? 0 : sample.front().size();
  for (const std::string& name : sample) shared = std::min(shared, SharedPrefix(sample.front(), name));
  for (const std::string& name : sample) {
    for (std::size_t i = shared; i < name.size(); ++i) seen[static_cast<unsigned char>(name[i])] = true;
  }
  for (unsigned b = 1; b < 256; ++b) {
    if (seen[b]) alphabet_.push_back(static_cast<unsigned char>(b));
  }
  if (alphabet_.empty()) {
    for (unsigned b = 1; b < 256; ++b) alphabet_.push_back(static_cast<unsigned char>(b));
  }
  base_ = static_cast<unsigned>(alphabet_.size()) + 1;
  end_ = 1;
  const Wide limit = static_cast<Wide>(1) << 120;
  while (end_ <= limit / base_) {
    end_ *= base_;
    ++digits_;
  }
}

// A byte of the alphabet reads as its place in it (from 1), any other byte
// as the place of the alphabet's byte below it: monotone, and exact for the
// bytes the names use.
unsigned NameScale::DigitOf(unsigned char byte) const {
  return static_cast<unsigned>(std::upper_bound(alphabet_.begin(), alphabet_.end(), byte) - alphabet_.begin());
}

int NameScale::ByteOf(unsigned digit) const { return digit == 0 ? -1 : alphabet_[digit - 1]; }

// The digits of `name` after its first `prefix` bytes, as a number; a name
// that ends reads as 0 after its end, which sorts it before every longer
// name it begins. Monotone: a name sorting before another never reads more.
NameScale::Wide NameScale::ValueAfter(const std::string& name, std::size_t prefix) const {
  Wide v = 0;
  for (std::size_t j = 0; j < digits_; ++j) {
    const std::size_t i = prefix + j;
    v = v * base_ + (i < name.size() ? DigitOf(static_cast<unsigned char>(name[i])) : 0u);
  }
  return v;
}

// The name `prefix` + the digits of `value`, ending at its first digit
// that ends a name. Monotone, like ValueAfter.
std::string NameScale::NameOf(const std::string& prefix, Wide value) const {
  std::vector<unsigned> digits(digits_);
  for (std::size_t j = digits_; j-- > 0;) {
    digits[j] = static_cast<unsigned>(value % base_);
    value /= base_;
  }
  std::string name = prefix;
  for (unsigned d : digits) {
    const int byte = ByteOf(d);
    if (byte < 0) break;
    name.push_back(static_cast<char>(byte));
  }
  return name;
}

std::vector<std::string> NameScale::EvenCuts(const std::string& after, const std::string& before,
                                             std::size_t pieces) const {
  std::vector<std::string> cuts;
  if (pieces < 2 || !(after < before)) return cuts;
  const std::size_t p = SharedPrefix(after, before);
  const std::string prefix = before.substr(0, p);
  const Wide lo = ValueAfter(after, p);
  const Wide hi = ValueAfter(before, p);
  if (hi <= lo) return cuts;
  const Wide span = hi - lo;
  const Wide k = pieces;
  for (std::size_t i = 1; i < pieces; ++i) {
    const Wide offset = span / k * i + span % k * i / k;
    Keep(&cuts, after, &before, NameOf(prefix, lo + offset));
  }
  return cuts;
}

std::vector<std::string> NameScale::GrowingCuts(const std::string& first, const std::string& last,
                                                unsigned pages, std::size_t pieces) const {
  std::vector<std::string> cuts;
  if (pieces < 2 || !(first < last) || pages == 0) return cuts;
  // Measured up to kLift digits above where the page's names part, so the
  // pieces may reach past the names the page's prefix begins; but only over
  // bytes the digits hold: a byte they lack reads as the digit below it, so
  // the page's names would read as standing at the top of that digit, with
  // no room above them for any cut.
  const std::size_t parted = SharedPrefix(first, last);
  std::size_t p = parted;
  while (p > 0 && parted - p < kLift &&
         std::binary_search(alphabet_.begin(), alphabet_.end(), static_cast<unsigned char>(last[p - 1]))) {
    --p;
  }
  const std::string prefix = last.substr(0, p);
  const Wide lo = ValueAfter(first, p);
  Wide at = ValueAfter(last, p);
  if (at <= lo) return cuts;
  Wide step = (at - lo) * pages;  // below 2^120 * 2^32
  for (std::size_t i = 1; i < pieces; ++i) {
    if (step >= end_ || at >= end_ - step) break;
    at += step;
    Keep(&cuts, last, nullptr, NameOf(prefix, at));
    step <<= 1;
  }
  return cuts;
}

double NameScale::PagesLeft(const std::string& first, const std::string& last,
                            const std::string& upper) const {
  if (!(last < upper)) return 0.0;
  if (!(first < last)) return std::numeric_limits<double>::infinity();
  const std::size_t p = SharedPrefix(first, upper);
  const Wide f = ValueAfter(first, p);
  const Wide l = ValueAfter(last, p);
  const Wide u = ValueAfter(upper, p);
  if (l <= f) return std::numeric_limits<double>::infinity();
  if (u <= l) return 0.0;
  return static_cast<double>(u - l) / static_cast<double>(l - f);
}

}  // namespace vrixsdk
