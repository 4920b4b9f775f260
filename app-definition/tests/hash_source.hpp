#pragma once
// The policy source for a script's text, worked out independently of the generator.

#include <string>
#include <string_view>

#include <sodium.h>

namespace pelmora::app_definition::testing {

inline std::string hash_source(std::string_view content) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(content.data()),
                     content.size());
  char b64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

} // namespace pelmora::app_definition::testing
