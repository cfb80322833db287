/*
 * Builds the text each signature covers and signs it: API requests sign their path followed by
 * every field except "sign" in the map's name order, download URLs sign a fixed sequence of
 * parameters with secretId only when one is given, and both SignText overloads percent-encode the
 * text before signing.
 */
#include "emu_signature.h"

#include "emu_codec.h"

namespace vrixemu::detail {

std::string ApiSignedText(const std::string& api_path,
                          const std::map<std::string, std::string>& fields) {
  // The size estimate also counts "sign" and adds two bytes per field for '&' and '=', so it can
  // only overestimate.
  std::size_t size = api_path.size();
  for (const auto& [name, value] : fields) size += name.size() + value.size() + 2;
  std::string text;
  text.reserve(size);
  text = api_path;
  for (const auto& [name, value] : fields) {
    if (name == "sign") continue;
    text += '&';
    text += name;
    text += '=';
    text += value;
  }
  return text;
}

std::string DownloadSignedText(const std::string& access_id, const std::string& bucket,
                               const std::string& path, const std::string& disposition,
                               const std::string* secret_id, const std::string& time) {
  std::string text = "accessId=" + access_id + "&bucketId=" + bucket + "&path=" + path +
                     "&res_content_disposition=" + disposition;
  if (secret_id != nullptr) text += "&secretId=" + *secret_id;
  text += "&time=" + time;
  return text;
}

std::string SignText(const std::string& secret_key, const std::string& signed_text) {
  return HmacSha1Base64(secret_key, PercentEncode(signed_text));
}

std::optional<std::string> SignText(const KeyedAccount& account, std::string_view signed_text) {
  return account.Sign(PercentEncode(signed_text));
}

}  // namespace vrixemu::detail
