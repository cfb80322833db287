// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).
// The encoder writes no line breaks; the decoder skips line feeds and can be
// fed a text in pieces split anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrixsdk {

// Decoder state between pieces: up to 4 characters of a group not yet
// complete. Initialise with base64_decode_ctx_init before the first piece.
struct base64_decode_context {
  std::uint32_t i;
  char buf[4];
};

// Encodes inlen bytes into at most outlen characters, followed by a zero byte
// when room remains. A complete encoding of n bytes has ((n + 2) / 3) * 4
// characters; with less room the text is cut short.
void base64_encode(const char* in, size_t inlen, char* out, size_t outlen);

// Encodes into a new zero-terminated array released with free(). Returns the
// text length; on size overflow *out is null and the result 0; when the
// allocation fails *out is null and the result the size that was asked for.
size_t base64_encode_alloc(const char* in, size_t inlen, char** out);

// True exactly for the 64 alphabet characters.
bool isbase64(char ch);

void base64_decode_ctx_init(base64_decode_context* ctx);

// Decodes one piece of text; inlen 0 flushes a group held in ctx. On entry
// *outlen is the room at out, on return the bytes written; bytes that do not
// fit are dropped. False on a character outside the alphabet (line feeds
// excepted), a misplaced "=", or a flush that finds an incomplete group.
bool base64_decode(base64_decode_context* ctx, const char* in, size_t inlen,
                   char* out, size_t* outlen);

// Decodes into a new array (no terminator) released with free(). On failure
// *out is null and the result false; when the allocation fails the result is
// true with *out null. outlen may be null.
bool base64_decode_alloc(base64_decode_context* ctx, const char* in, size_t inlen,
                         char** out, size_t* outlen);

}  // namespace vrixsdk
