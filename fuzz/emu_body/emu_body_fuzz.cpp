// A request body taken as it arrives: whatever length the sender declared
// (none, the truth, too short, too long) and however the bytes are cut into
// reads, the stored bytes are the bytes sent, in pieces none of them empty
// and none longer than a piece may be.
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "emu_bytes.h"
#include "fuzz_check.h"

using vrixemu::detail::Bytes;
using vrixemu::detail::BytesBuilder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int mode = in.ConsumeIntegralInRange<int>(0, 3);
  const std::size_t slack = in.ConsumeIntegralInRange<std::size_t>(0, 64);
  std::string sent;
  BytesBuilder builder;
  std::string body = in.ConsumeRandomLengthString(1 << 16);
  switch (mode) {
    case 1: builder.Expect(body.size()); break;
    case 2: builder.Expect(body.size() / 2); break;
    case 3: builder.Expect(body.size() + slack); break;
    default: break;
  }
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t n = in.remaining_bytes() > 0
                              ? in.ConsumeIntegralInRange<std::size_t>(1, body.size() - at)
                              : body.size() - at;
    builder.Append(body.data() + at, n);
    sent.append(body, at, n);
    at += n;
  }
  const Bytes got = builder.Take();
  FUZZ_CHECK(got.size() == sent.size());
  FUZZ_CHECK(got.Flatten() == sent);
  for (const Bytes::Piece& p : got.pieces()) {
    FUZZ_CHECK(!p->empty());
    FUZZ_CHECK(p->size() <= BytesBuilder::kMaxPiece);
  }
  if (mode == 1) FUZZ_CHECK(got.pieces().size() <= 1);
  // The builder starts over empty.
  builder.Append("z", 1);
  FUZZ_CHECK(builder.Take().Flatten() == "z");
  return 0;
}
