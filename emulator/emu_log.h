// The request log: one record per request, kept in memory (bounded) and/or
// appended as a line to a file. Callers build records only when active().
#pragma once

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "emu_bytes.h"
#include "emulator.h"

namespace vrixemu::detail {

class RequestLog {
 public:
  RequestLog(bool keep, std::size_t max_bytes, const std::string& file);
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  bool active() const { return keep_ || file_ != nullptr; }
  // Throws std::runtime_error when the log file cannot be opened.
  void OpenFile();
  // The body is kept apart from `request` (whose body is left empty): its
  // pieces are shared with the store, and made whole only for Requests().
  void Add(RecordedRequest request, Bytes body, std::string line);
  std::vector<std::string> Lines() const;
  std::vector<RecordedRequest> Requests() const;
  void Clear();

 private:
  struct Record {
    RecordedRequest request;
    Bytes body;
    std::string line;
  };
  static std::size_t Weight(const Record& r);

  const bool keep_;
  const std::size_t max_bytes_;
  const std::string path_;
  mutable std::mutex mu_;
  std::deque<Record> records_;
  std::size_t bytes_ = 0;
  std::FILE* file_ = nullptr;
};

}  // namespace vrixemu::detail
