/*
 * Keeps the request log. Add writes each line to the file opened by OpenFile, then, when keeping,
 * queues the record in memory and drops the oldest records while their total weight is over the
 * bound. One mutex guards both the file and the queue, so server threads may call Add, Lines,
 * Requests and Clear at the same time.
 */
#include "emu_log.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vrixemu::detail {

RequestLog::RequestLog(bool keep, std::size_t max_bytes, const std::string& file)
    : keep_(keep), max_bytes_(max_bytes), path_(file) {}

RequestLog::~RequestLog() {
  if (file_ != nullptr) std::fclose(file_);
}

void RequestLog::OpenFile() {
  std::lock_guard lock(mu_);
  if (path_.empty() || file_ != nullptr) return;
  file_ = std::fopen(path_.c_str(), "ab");
  if (file_ == nullptr) {
    throw std::runtime_error("cannot open log file " + path_ + ": " + std::strerror(errno));
  }
}

// An estimate of a record's memory: its texts and body plus a flat 64 bytes per record. Add and
// the trimming loop both use this one figure, so bytes_ stays the sum over the records kept.
std::size_t RequestLog::Weight(const Record& r) {
  const RecordedRequest& q = r.request;
  return r.line.size() + q.method.size() + q.target.size() + q.version.size() +
         q.host.size() + r.body.size() + q.verdict.size() + 64;
}

void RequestLog::Add(RecordedRequest request, Bytes body, std::string line) {
  std::lock_guard lock(mu_);
  if (file_ != nullptr) {
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
  }
  if (!keep_) return;
  records_.push_back(Record{std::move(request), std::move(body), std::move(line)});
  bytes_ += Weight(records_.back());
  // The newest record is always kept, even when it alone is over the bound: with a 1 MiB bound, a
  // record carrying a 2 MiB body stays as the only one.
  while (bytes_ > max_bytes_ && records_.size() > 1) {
    bytes_ -= Weight(records_.front());
    records_.pop_front();
  }
}

std::vector<std::string> RequestLog::Lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const Record& r : records_) out.push_back(r.line);
  return out;
}

std::vector<RecordedRequest> RequestLog::Requests() const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  out.reserve(records_.size());
  for (const Record& r : records_) {
    out.push_back(r.request);
    out.back().body = r.body.Flatten();
  }
  return out;
}

void RequestLog::Clear() {
  std::lock_guard lock(mu_);
  records_.clear();
  bytes_ = 0;
}

}  // namespace vrixemu::detail
