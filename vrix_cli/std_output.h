// Standard output of the vrix program. Scripts read it, so a failure to
// write it must not pass unnoticed: the buffer remembers the first write
// that failed and why, drops everything after it, and the run ends with one
// line telling why (exit status 1) — or, for a reader that went away (a
// closed pipe, as in `vrix ls -R | head`), quietly with exit status 1, as
// coreutils end when SIGPIPE is ignored, minus their message.
#pragma once

#include <ostream>
#include <streambuf>

namespace vrixcli {

class OutputBuffer : public std::streambuf {
 public:
  // Writes to `fd`; a terminal gets each line as it is complete.
  explicit OutputBuffer(int fd);
  ~OutputBuffer() override;  // flushes what is left
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // errno of the first write that failed; 0 while none did.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes out the buffer; false once a write failed.
  bool Drain();

  int fd_;
  bool line_buffered_;
  int error_ = 0;
  char buffer_[1 << 16];
};

// The exit status of a run that ended with `status` and wrote to `out`
// through `buffer`: `status` when every byte went out, else kExitFailure
// after one line on `err` naming the cause (none for a closed pipe).
int FinishOutput(std::ostream& out, const OutputBuffer& buffer, std::ostream& err, int status);

}  // namespace vrixcli
