// Base64 encoder and streaming decoder (standard alphabet, "=" padding).
#include "vrix/base64.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace vrixsdk {

namespace {

// constexpr, not just const: the decode table below is built from it at
// compile time, and only a constexpr array may be read in a constant
// expression (gcc lets a const one through, clang rightly does not).
constexpr char b64str[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Byte value -> 6-bit value of an alphabet character, -1 for any other byte.
constexpr std::array<signed char, 256> MakeDecodeTable() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  for (int k = 0; k < 64; ++k) {
    t[static_cast<unsigned char>(b64str[k])] = static_cast<signed char>(k);
  }
  return t;
}
constexpr std::array<signed char, 256> b64 = MakeDecodeTable();

inline unsigned char to_uchar(char ch) { return static_cast<unsigned char>(ch); }

inline unsigned Value(char ch) { return static_cast<unsigned>(b64[to_uchar(ch)]); }

// Writes one decoded byte while room is left; bytes beyond the room are
// dropped.
inline void Put(unsigned value, char** outp, size_t* outleft) {
  if (*outleft > 0) {
    *(*outp)++ = static_cast<char>(value & 0xFF);
    --*outleft;
  }
}

// Decodes the group at `in`; `inlen` counts every character available from
// `in` on, so a "=" group is complete only at the end of what is available.
// Bytes are written as they are found, even when the group turns out bad.
bool decode_4(const char* in, size_t inlen, char** outp, size_t* outleft) {
  if (inlen < 2 || !isbase64(in[0]) || !isbase64(in[1])) return false;
  Put((Value(in[0]) << 2) | (Value(in[1]) >> 4), outp, outleft);
  if (inlen == 2) return false;

  if (in[2] == '=') return inlen == 4 && in[3] == '=';
  if (!isbase64(in[2])) return false;
  Put((Value(in[1]) << 4) | (Value(in[2]) >> 2), outp, outleft);
  if (inlen == 3) return false;

  if (in[3] == '=') return inlen == 4;
  if (!isbase64(in[3])) return false;
  Put((Value(in[2]) << 6) | Value(in[3]), outp, outleft);
  return true;
}

// Finds the next group: in place when the context is empty and 4 characters
// without a line feed follow, else gathered into ctx->buf skipping line feeds
// until it holds 4 or the input ends. *n_non_newline gets the group's size.
const char* get_4(base64_decode_context* ctx, const char** in, const char* in_end,
                  size_t* n_non_newline) {
  if (ctx->i == 4) ctx->i = 0;

  if (ctx->i == 0) {
    const char* t = *in;
    if (in_end - t >= 4 && std::memchr(t, '\n', 4) == nullptr) {
      *in = t + 4;
      *n_non_newline = 4;
      return t;
    }
  }

  const char* p = *in;
  while (p < in_end && ctx->i < 4) {
    const char c = *p++;
    if (c != '\n') ctx->buf[ctx->i++] = c;
  }
  *in = p;
  *n_non_newline = ctx->i;
  return ctx->buf;
}

}  // namespace

void base64_encode(const char* in, size_t inlen, char* out, size_t outlen) {
  while (inlen > 0 && outlen > 0) {
    const size_t n = inlen < 3 ? inlen : 3;
    const unsigned b0 = to_uchar(in[0]);
    const unsigned b1 = n > 1 ? to_uchar(in[1]) : 0;
    const unsigned b2 = n > 2 ? to_uchar(in[2]) : 0;
    const char group[4] = {
        b64str[b0 >> 2],
        b64str[((b0 << 4) | (b1 >> 4)) & 0x3F],
        n > 1 ? b64str[((b1 << 2) | (b2 >> 6)) & 0x3F] : '=',
        n > 2 ? b64str[b2 & 0x3F] : '=',
    };
    for (int k = 0; k < 4 && outlen > 0; ++k, --outlen) *out++ = group[k];
    in += n;
    inlen -= n;
  }
  if (outlen > 0) *out = '\0';
}

size_t base64_encode_alloc(const char* in, size_t inlen, char** out) {
  const size_t outlen = ((inlen + 2) / 3) * 4 + 1;
  if (inlen > outlen) {  // the size computation wrapped around
    *out = nullptr;
    return 0;
  }
  *out = static_cast<char*>(std::malloc(outlen));
  if (*out == nullptr) return outlen;
  base64_encode(in, inlen, *out, outlen);
  return outlen - 1;
}

bool isbase64(char ch) { return b64[to_uchar(ch)] >= 0; }

void base64_decode_ctx_init(base64_decode_context* ctx) { ctx->i = 0; }

bool base64_decode(base64_decode_context* ctx, const char* in, size_t inlen,
                   char* out, size_t* outlen) {
  const bool flush = inlen == 0;
  size_t outleft = *outlen;

  while (true) {
    size_t outleft_save = outleft;
    // Common case: whole groups straight from the input.
    if (ctx->i == 0 && !flush) {
      while (true) {
        outleft_save = outleft;
        if (!decode_4(in, inlen, &out, &outleft)) break;
        in += 4;
        inlen -= 4;
      }
    }

    if (inlen == 0 && !flush) break;

    if (inlen > 0 && *in == '\n') {
      ++in;
      --inlen;
      continue;
    }

    // Take back what the failed group wrote and retry it through get_4,
    // which also handles groups split by line feeds or across pieces.
    out -= outleft_save - outleft;
    outleft = outleft_save;

    const char* in_end = in + inlen;
    const char* group = get_4(ctx, &in, in_end, &inlen);
    if (inlen == 0 || (inlen < 4 && !flush)) {
      inlen = 0;  // a partial group waits in ctx for the next piece
      break;
    }
    if (!decode_4(group, inlen, &out, &outleft)) break;
    inlen = static_cast<size_t>(in_end - in);
  }

  *outlen -= outleft;
  return inlen == 0;
}

bool base64_decode_alloc(base64_decode_context* ctx, const char* in, size_t inlen,
                         char** out, size_t* outlen) {
  // Room for every group of this piece. Characters left in the context by an
  // earlier piece can make the result longer; what does not fit is dropped.
  size_t needlen = 3 * (inlen / 4) + 2;
  *out = static_cast<char*>(std::malloc(needlen));
  if (*out == nullptr) return true;

  if (!base64_decode(ctx, in, inlen, *out, &needlen)) {
    std::free(*out);
    *out = nullptr;
    return false;
  }
  if (outlen != nullptr) *outlen = needlen;
  return true;
}

}  // namespace vrixsdk
