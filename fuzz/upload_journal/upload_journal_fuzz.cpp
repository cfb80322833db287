// Upload journals: any text read for any upload gives a verdict without
// harm; the parts it accepts are multiples of the part size within the
// file; the journal of exactly those parts reads back the same; and the
// text cut to its whole lines reads the same as the whole.
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "upload_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  vrixcli::UploadIdentity id;
  id.bucket = in.ConsumeRandomLengthString(16);
  id.remote_path = in.ConsumeRandomLengthString(32);
  id.stamp.size = in.ConsumeIntegral<std::uint64_t>();
  id.stamp.mtime_ns = in.ConsumeIntegral<std::int64_t>();
  id.part_size = in.ConsumeIntegralInRange<std::uint64_t>(0, 1 << 20);
  const bool with_header = in.ConsumeBool();
  const std::string rest = in.ConsumeRemainingBytesAsString();
  const std::string identity_header = vrixcli::JournalHeader(id);
  const std::string text = with_header ? identity_header + rest : rest;

  const vrixcli::JournalReading r = vrixcli::ReadJournalText(text, id);
  const bool ours = text.compare(0, identity_header.size(), identity_header) == 0;
  FUZZ_CHECK(ours == (r.verdict != vrixcli::JournalReading::kAnotherUpload));
  if (r.verdict != vrixcli::JournalReading::kParts) {
    FUZZ_CHECK(r.accepted.empty());
    return 0;
  }
  FUZZ_CHECK(!r.upload_id.empty() && r.upload_id.size() <= 64);
  const std::string header = identity_header + vrixcli::JournalIdLine(r.upload_id);
  FUZZ_CHECK(r.whole_lines >= header.size() && r.whole_lines <= text.size());
  FUZZ_CHECK(text[r.whole_lines - 1] == '\n');
  FUZZ_CHECK(text.find('\n', r.whole_lines) == std::string::npos);
  std::string rewritten = header;
  for (std::uint64_t offset : r.accepted) {
    FUZZ_CHECK(id.part_size > 0 && offset % id.part_size == 0 && offset < id.stamp.size);
    rewritten += "part " + std::to_string(offset) + "\n";
  }
  const vrixcli::JournalReading again = vrixcli::ReadJournalText(rewritten, id);
  FUZZ_CHECK(again.verdict == vrixcli::JournalReading::kParts && again.accepted == r.accepted);
  FUZZ_CHECK(again.whole_lines == rewritten.size());
  const vrixcli::JournalReading cut = vrixcli::ReadJournalText(text.substr(0, r.whole_lines), id);
  FUZZ_CHECK(cut.verdict == r.verdict && cut.accepted == r.accepted);
  return 0;
}
