// Base64: any bytes encode to what OpenSSL encodes and decode back, also when
// the text arrives in two pieces with line feeds; any text given to the
// decoder ends in a bounded result and never writes past the room it has.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "vrix/base64.h"

using namespace vrixsdk;

namespace {

void EncodeRoundTrip(const std::string& bytes, std::size_t cut) {
  char* enc = nullptr;
  const std::size_t n = base64_encode_alloc(bytes.data(), bytes.size(), &enc);
  FUZZ_CHECK(enc != nullptr);
  FUZZ_CHECK(n == (bytes.size() + 2) / 3 * 4);
  FUZZ_CHECK(std::strlen(enc) == n);

  // OpenSSL as a second encoder.
  std::vector<unsigned char> ossl(n + 1);
  const int m = EVP_EncodeBlock(ossl.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  FUZZ_CHECK(static_cast<std::size_t>(m) == n);
  FUZZ_CHECK(std::memcmp(ossl.data(), enc, n) == 0);

  // Whole.
  base64_decode_context ctx;
  base64_decode_ctx_init(&ctx);
  char* dec = nullptr;
  std::size_t dec_len = 0;
  FUZZ_CHECK(base64_decode_alloc(&ctx, enc, n, &dec, &dec_len));
  FUZZ_CHECK(dec_len == bytes.size() && std::memcmp(dec, bytes.data(), dec_len) == 0);
  std::free(dec);

  // Two pieces cut anywhere, a line feed at the cut and one at the end, then
  // a flush: the streaming decoder gives the same bytes.
  cut = n == 0 ? 0 : cut % (n + 1);
  const std::string first = std::string(enc, cut) + "\n";
  const std::string second = std::string(enc + cut, n - cut) + "\n";
  std::string out(bytes.size() + 8, '\0');
  std::size_t pos = 0;
  base64_decode_ctx_init(&ctx);
  for (const std::string* piece : {&first, &second}) {
    std::size_t room = out.size() - pos;
    FUZZ_CHECK(base64_decode(&ctx, piece->data(), piece->size(), &out[pos], &room));
    pos += room;
  }
  std::size_t room = out.size() - pos;
  FUZZ_CHECK(base64_decode(&ctx, "", 0, &out[pos], &room));
  pos += room;
  FUZZ_CHECK(out.substr(0, pos) == bytes);
  std::free(enc);
}

void DecodeAnything(const std::string& text, std::size_t room) {
  // Exactly `room` bytes on the heap, so ASan sees any write past them.
  room %= text.size() + 4;
  std::vector<char> out(room);
  base64_decode_context ctx;
  base64_decode_ctx_init(&ctx);
  std::size_t outlen = room;
  const bool ok = base64_decode(&ctx, text.data(), text.size(), out.data(), &outlen);
  FUZZ_CHECK(outlen <= room);
  FUZZ_CHECK(ctx.i <= 4);

  char* dec = nullptr;
  std::size_t dec_len = 0;
  base64_decode_ctx_init(&ctx);
  const bool alloc_ok = base64_decode_alloc(&ctx, text.data(), text.size(), &dec, &dec_len);
  if (alloc_ok) {
    FUZZ_CHECK(dec != nullptr);
    FUZZ_CHECK(dec_len <= 3 * (text.size() / 4) + 2);
    // What decoded re-encodes to a text that decodes to the same bytes.
    char* again = nullptr;
    const std::size_t n = base64_encode_alloc(dec, dec_len, &again);
    base64_decode_context ctx2;
    base64_decode_ctx_init(&ctx2);
    char* back = nullptr;
    std::size_t back_len = 0;
    FUZZ_CHECK(base64_decode_alloc(&ctx2, again, n, &back, &back_len));
    FUZZ_CHECK(back_len == dec_len && std::memcmp(back, dec, dec_len) == 0);
    std::free(back);
    std::free(again);
    std::free(dec);
  } else {
    FUZZ_CHECK(dec == nullptr);
  }
  (void)ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t cut = in.ConsumeIntegral<std::uint16_t>();
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  EncodeRoundTrip(bytes, cut);
  DecodeAnything(bytes, cut);
  return 0;
}
