// Points in the byte order of names, for listing one directory in ranges at
// once. Names are read as fractions after the prefix two of them share, in
// digits made of the bytes a sample of the directory's names uses: names of
// decimal digits read as decimal numbers, names of letters in base 26 or 52,
// so equal distances hold about equally many names, whatever the alphabet.
// Every point made here is a name-like text: not empty, without NUL bytes.
#pragma once

#include <bitset>
#include <cstddef>
#include <string>
#include <vector>

namespace vrixsdk {

// The bytes a directory's names were seen to hold at each place, from the
// pages listed so far. Names of fixed fields (dates, versions, counters)
// hold few bytes at each place and one at a separator; cutting between two
// names in those bytes alone, rather than in every byte the names use,
// leaves no piece over the spans no name can lie in.
class NameBytes {
 public:
  static constexpr std::size_t kPlaces = 64;  // places past these are not kept
  void Add(const std::string& name);
  std::size_t places() const { return at_.size(); }
  const std::bitset<256>& At(std::size_t place) const { return at_[place]; }
  // Whether some name seen ended at this place (held `place` bytes).
  bool EndsAt(std::size_t place) const { return place < ends_.size() && ends_[place]; }
  // Whether the names are made of fields: some place held one byte in every
  // name while a place before it varied (a date's "-" after its year).
  bool Fielded() const;

 private:
  std::vector<std::bitset<256>> at_;
  std::vector<bool> ends_;
};

class NameScale {
 public:
  // Digits from the bytes `sample` uses past the prefix all its names share
  // (and a few places before it). With `seen` of names made of fields, the
  // spans between two names are measured in the bytes seen at each place
  // instead (EvenCuts and PagesLeft); the reach past a page is measured in
  // every byte, since what lies beyond the names seen is unknown. Names
  // without fields (numbers, hashes) are measured in every byte: there the
  // wider estimate of what a range holds cuts it finer, which pays.
  explicit NameScale(const std::vector<std::string>& sample, const NameBytes* seen = nullptr);

  // Up to `pieces - 1` points dividing the span between `after` and
  // `before` (after < before) into pieces of about equal width: strictly
  // increasing, each > after and < before. Fewer when the span is too
  // narrow to divide.
  std::vector<std::string> EvenCuts(const std::string& after, const std::string& before,
                                    std::size_t pieces) const;

  // Up to `pieces - 1` points beyond `last`, for a listing that goes on past
  // a page of names running from `first` to `last` (first < last): the first
  // piece `pages` such pages wide at that page's density, each next piece
  // twice as wide as the one before, so a few pieces reach far when the
  // listing is long and few are wasted when it is short. Strictly
  // increasing, each > last.
  std::vector<std::string> GrowingCuts(const std::string& first, const std::string& last,
                                       unsigned pages, std::size_t pieces) const;

  // How many pages of names lie between `last` and `upper` at the density
  // of a page running from `first` to `last` (first < last < upper);
  // infinity when the page is too dense to measure in the digits read.
  double PagesLeft(const std::string& first, const std::string& last,
                   const std::string& upper) const;

 private:
  __extension__ typedef unsigned __int128 Wide;
  using Alphabet = std::vector<unsigned char>;  // sorted, distinct
  // The alphabet of each digit read after a prefix: where a name may end,
  // digit 0 ends it and digit i + 1 is alphabet[i]; elsewhere digit i is
  // alphabet[i] (a name ending there reads as its least byte).
  struct Digit {
    const Alphabet* alphabet;
    bool ends;
    unsigned base() const { return static_cast<unsigned>(alphabet->size()) + (ends ? 1u : 0u); }
  };
  using Radix = std::vector<Digit>;

  Radix EveryByte() const;
  Radix Reach() const;
  // The bytes seen at each place from `prefix` on, with those `a` and `b`
  // hold there; every byte at a place where none was seen.
  Radix SeenBytes(std::size_t prefix, const std::string& a, const std::string& b,
                  std::vector<Alphabet>* store) const;
  static Wide ValueAfter(const Radix& radix, const std::string& name, std::size_t prefix);
  static std::string NameOf(const Radix& radix, const std::string& prefix, Wide value);

  Alphabet alphabet_;
  Alphabet reach_;  // alphabet_ and the bytes of the kLift places before where the sample parts
  std::size_t digits_ = 0;  // digits read in alphabet_, so that (its size + 1)^digits_ < 2^120
  Wide end_ = 0;            // (alphabet_.size() + 1)^digits_
  const NameBytes* seen_ = nullptr;
};

}  // namespace vrixsdk
