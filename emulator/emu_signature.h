// The two signatures the service checks, recomputed on the emulator's side:
// Base64(HMAC-SHA1(secret key, percent-encoded signed text)).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "emu_accounts.h"

namespace vrixemu::detail {

// API requests: the API path, then "&name=value" for every field but "sign",
// in byte order of the names, raw values.
std::string ApiSignedText(const std::string& api_path,
                          const std::map<std::string, std::string>& fields);

// Download URLs of buckets with acl 0.
std::string DownloadSignedText(const std::string& access_id, const std::string& bucket,
                               const std::string& path, const std::string& disposition,
                               const std::string* secret_id, const std::string& time);

// The Base64 signature of a signed text (before any URL encoding).
std::string SignText(const std::string& secret_key, const std::string& signed_text);
// The same with the account's key context; nullopt when OpenSSL fails, which
// counts as a mismatch.
std::optional<std::string> SignText(const KeyedAccount& account, std::string_view signed_text);

}  // namespace vrixemu::detail
