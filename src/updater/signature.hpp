#pragma once
// Minisign signatures of update packages: the public key and the signature arrive as standard
// base64 of the minisign text files; both the legacy ("Ed", over the bytes) and the prehashed
// ("ED", over their BLAKE2b-512 digest) algorithms verify.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelmora::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 32> key;
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 64> signature;
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature;
};

// Both throw Error: base64 (outer text), not_utf8, minisign_encoding, minisign_algorithm.
PublicKey decode_public_key(std::string_view base64_text);
Signature decode_signature(std::string_view base64_text);

// Throws Error (the decoding errors above, then minisign_key_id or minisign_verification).
void verify_package(std::string_view package, std::string_view pubkey_base64,
                    std::string_view signature_base64);

// Standard base64 with "=" fill, canonical; nothing when the text is not that.
bool decode_base64(std::string_view text, std::string &out);
std::string encode_base64(std::string_view bytes);

} // namespace pelmora::updater
