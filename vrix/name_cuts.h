// Points in the byte order of names, for listing one directory in ranges at
// once. Names are read as fractions after the prefix two of them share, in
// digits made of the bytes a sample of the directory's names uses: names of
// decimal digits read as decimal numbers, names of letters in base 26 or 52,
// so equal distances hold about equally many names, whatever the alphabet.
// Every point made here is a name-like text: not empty, without NUL bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vrixsdk {

class NameScale {
 public:
  // Digits from the bytes `sample` uses past the prefix all its names share.
  explicit NameScale(const std::vector<std::string>& sample);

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
  unsigned DigitOf(unsigned char byte) const;
  int ByteOf(unsigned digit) const;  // -1: the name ends
  Wide ValueAfter(const std::string& name, std::size_t prefix) const;
  std::string NameOf(const std::string& prefix, Wide value) const;

  std::vector<unsigned char> alphabet_;  // sorted, distinct
  unsigned base_ = 0;     // 0 ends a name; i + 1 is alphabet_[i]
  std::size_t digits_ = 0;  // digits read, so that base_^digits_ < 2^120
  Wide end_ = 0;        // base_^digits_
};

}  // namespace vrixsdk
