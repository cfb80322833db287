#include "vrix/name_cuts.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vrixsdk {

namespace {

// The most places above where a page's names part that cuts past the page
// are measured from, so they may reach beyond the names that page's prefix
// begins.
constexpr std::size_t kLift = 6;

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

void NameBytes::Add(const std::string& name) {
  const std::size_t n = std::min(name.size(), kPlaces);
  if (at_.size() < n) at_.resize(n);
  if (ends_.size() <= n) ends_.resize(n + 1);
  ends_[n] = true;
  for (std::size_t i = 0; i < n; ++i) at_[i].set(static_cast<unsigned char>(name[i]));
}

bool NameBytes::Fielded() const {
  bool varied = false;
  for (const std::bitset<256>& here : at_) {
    const std::size_t n = here.count();
    if (n == 1 && varied) return true;
    if (n > 1) varied = true;
  }
  return false;
}

NameScale::NameScale(const std::vector<std::string>& sample, const NameBytes* seen)
    : seen_(seen != nullptr && seen->Fielded() ? seen : nullptr) {
  bool seen_bytes[256] = {};
  std::size_t shared = sample.empty() ? 0 : sample.front().size();
  for (const std::string& name : sample) shared = std::min(shared, SharedPrefix(sample.front(), name));
  // The bytes just before where the names part count too: cuts past a page
  // are measured from up to kLift places above it, and a separator there
  // ("-" in a date, "." in a version) must read as a digit of its own for
  // the cuts to climb over it into the next month or version.
  const std::size_t from = shared > kLift ? shared - kLift : 0;
  bool reach_bytes[256] = {};
  for (const std::string& name : sample) {
    for (std::size_t i = from; i < name.size(); ++i) {
      (i < shared ? reach_bytes : seen_bytes)[static_cast<unsigned char>(name[i])] = true;
    }
  }
  for (unsigned b = 1; b < 256; ++b) {
    if (seen_bytes[b]) alphabet_.push_back(static_cast<unsigned char>(b));
    if (seen_bytes[b] || reach_bytes[b]) reach_.push_back(static_cast<unsigned char>(b));
  }
  if (alphabet_.empty()) {
    for (unsigned b = 1; b < 256; ++b) alphabet_.push_back(static_cast<unsigned char>(b));
  }
  if (reach_.empty()) reach_ = alphabet_;
  const Wide base = alphabet_.size() + 1;
  end_ = 1;
  const Wide limit = static_cast<Wide>(1) << 120;
  while (end_ <= limit / base) {
    end_ *= base;
    ++digits_;
  }
}

NameScale::Radix NameScale::EveryByte() const { return Radix(digits_, Digit{&alphabet_, true}); }

NameScale::Radix NameScale::Reach() const {
  const Wide limit = static_cast<Wide>(1) << 120;
  const Wide base = reach_.size() + 1;
  Radix radix;
  for (Wide span = base; span <= limit; span *= base) radix.push_back(Digit{&reach_, true});
  return radix;
}

NameScale::Radix NameScale::SeenBytes(std::size_t prefix, const std::string& a, const std::string& b,
                                      std::vector<Alphabet>* store) const {
  Radix radix;
  if (seen_ == nullptr) return EveryByte();
  const Wide limit = static_cast<Wide>(1) << 120;
  Wide span = 1;
  store->reserve(NameBytes::kPlaces);
  std::vector<bool> ends_at;
  std::bitset<256> anywhere;
  for (std::size_t i = 0; i < seen_->places(); ++i) anywhere |= seen_->At(i);
  for (std::size_t i = prefix; i < NameBytes::kPlaces; ++i) {
    const std::bitset<256> here = i < seen_->places() ? seen_->At(i) : std::bitset<256>();
    if (here.none()) break;  // past every name seen: the rest in every byte
    // The pages seen are a sample: a byte the names use anywhere is taken
    // at a place wherever it lies between the least and the greatest byte
    // seen there, so a digit no page happened to show still counts. A place
    // that held one byte in every name (a separator) stays one digit wide.
    const std::size_t least = here._Find_first();
    std::size_t greatest = least;
    for (std::size_t c = here._Find_next(least); c < 256; c = here._Find_next(c)) greatest = c;
    const std::bitset<256> all = ~std::bitset<256>();
    std::bitset<256> bytes = anywhere & (all << least) & (all >> (255 - greatest));
    if (i < a.size()) bytes.set(static_cast<unsigned char>(a[i]));
    if (i < b.size()) bytes.set(static_cast<unsigned char>(b[i]));
    bytes.reset(0);
    if (bytes.none()) break;
    Alphabet alphabet;
    for (std::size_t c = bytes._Find_first(); c < 256; c = bytes._Find_next(c)) {
      alphabet.push_back(static_cast<unsigned char>(c));
    }
    // A name may end here when one seen did, or one of the two does.
    const bool ends = seen_->EndsAt(i) || a.size() <= i || b.size() <= i;
    const Wide base = alphabet.size() + (ends ? 1 : 0);
    if (span > limit / base) break;
    span *= base;
    store->push_back(std::move(alphabet));
    ends_at.push_back(ends);
  }
  for (std::size_t j = 0; j < store->size(); ++j) radix.push_back(Digit{&(*store)[j], ends_at[j]});
  // The places past those seen, in every byte, while the span allows.
  const Wide base = alphabet_.size() + 1;
  while (span <= limit / base) {
    span *= base;
    radix.push_back(Digit{&alphabet_, true});
  }
  return radix;
}

// A byte of the alphabet reads as its place in it (from 1), any other byte
// as the place of the alphabet's byte below it: monotone, and exact for the
// bytes the names use. The digits of `name` after its first `prefix` bytes
// read as a number; a name that ends reads as 0 after its end, which sorts
// it before every longer name it begins. Monotone: a name sorting before
// another never reads more.
NameScale::Wide NameScale::ValueAfter(const Radix& radix, const std::string& name, std::size_t prefix) {
  Wide v = 0;
  for (std::size_t j = 0; j < radix.size(); ++j) {
    const Digit& d = radix[j];
    const std::size_t i = prefix + j;
    unsigned digit = 0;
    if (i < name.size()) {
      digit = static_cast<unsigned>(std::upper_bound(d.alphabet->begin(), d.alphabet->end(),
                                                     static_cast<unsigned char>(name[i])) -
                                    d.alphabet->begin());
      if (!d.ends && digit > 0) --digit;
    }
    v = v * d.base() + digit;
  }
  return v;
}

// The name `prefix` + the digits of `value`, ending at its first digit
// that ends a name. Monotone, like ValueAfter.
std::string NameScale::NameOf(const Radix& radix, const std::string& prefix, Wide value) {
  std::vector<unsigned> digits(radix.size());
  for (std::size_t j = radix.size(); j-- > 0;) {
    const Wide base = radix[j].base();
    digits[j] = static_cast<unsigned>(value % base);
    value /= base;
  }
  std::string name = prefix;
  for (std::size_t j = 0; j < digits.size(); ++j) {
    const Digit& d = radix[j];
    if (d.ends && digits[j] == 0) break;
    name.push_back(static_cast<char>((*d.alphabet)[d.ends ? digits[j] - 1 : digits[j]]));
  }
  return name;
}

std::vector<std::string> NameScale::EvenCuts(const std::string& after, const std::string& before,
                                             std::size_t pieces) const {
  std::vector<std::string> cuts;
  if (pieces < 2 || !(after < before)) return cuts;
  const std::size_t p = SharedPrefix(after, before);
  const std::string prefix = before.substr(0, p);
  std::vector<Alphabet> store;
  const Radix radix = SeenBytes(p, after, before, &store);
  const Wide lo = ValueAfter(radix, after, p);
  const Wide hi = ValueAfter(radix, before, p);
  if (hi <= lo) return cuts;
  const Wide span = hi - lo;
  const Wide k = pieces;
  for (std::size_t i = 1; i < pieces; ++i) {
    const Wide offset = span / k * i + span % k * i / k;
    Keep(&cuts, after, &before, NameOf(radix, prefix, lo + offset));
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
         std::binary_search(reach_.begin(), reach_.end(), static_cast<unsigned char>(last[p - 1]))) {
    --p;
  }
  const std::string prefix = last.substr(0, p);
  const Radix radix = Reach();
  Wide end = 1;
  for (const Digit& d : radix) end *= d.base();
  const Wide lo = ValueAfter(radix, first, p);
  Wide at = ValueAfter(radix, last, p);
  if (at <= lo) return cuts;
  Wide step = (at - lo) * pages;  // below 2^120 * 2^32
  for (std::size_t i = 1; i < pieces; ++i) {
    if (step >= end || at >= end - step) break;
    at += step;
    Keep(&cuts, last, nullptr, NameOf(radix, prefix, at));
    step <<= 1;
  }
  return cuts;
}

double NameScale::PagesLeft(const std::string& first, const std::string& last,
                            const std::string& upper) const {
  if (!(last < upper)) return 0.0;
  if (!(first < last)) return std::numeric_limits<double>::infinity();
  const std::size_t p = SharedPrefix(first, upper);
  std::vector<Alphabet> store;
  const Radix radix = SeenBytes(p, first, upper, &store);
  const Wide f = ValueAfter(radix, first, p);
  const Wide l = ValueAfter(radix, last, p);
  const Wide u = ValueAfter(radix, upper, p);
  if (l <= f) return std::numeric_limits<double>::infinity();
  if (u <= l) return 0.0;
  return static_cast<double>(u - l) / static_cast<double>(l - f);
}

}  // namespace vrixsdk
