// A selection as the walk's filter of directories: the walk forms a
// directory's path as "/start/a/b/", the selection judges it below the
// start, as "a/b".
#pragma once

#include <cstddef>
#include <string>

#include "path_filter.h"
#include "vrixsdk/walk.h"

namespace vrixcli {

class SelectedDirs : public vrixsdk::DirFilter {
 public:
  SelectedDirs() = default;
  // `start_size`: the length of the start as the walk was given it, its
  // trailing "/" included. `selection` (null: every directory) must outlive
  // the walk.
  SelectedDirs(const Selection* selection, std::size_t start_size)
      : selection_(selection), start_size_(start_size) {}
  bool Enters(const std::string& dir) const override {
    if (selection_ == nullptr || dir.size() <= start_size_) return true;
    std::size_t length = dir.size() - start_size_;
    if (dir.back() == '/') --length;
    return selection_->EntersDir(dir.substr(start_size_, length));
  }

 private:
  const Selection* selection_ = nullptr;
  std::size_t start_size_ = 0;
};

}  // namespace vrixcli
