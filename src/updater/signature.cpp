/*
 * Checks an update package against a minisign public key and signature, and holds the base64
 * routines this needs. verify_package drives it: libsodium is started, both texts are decoded from
 * base64 to UTF-8 to lines to fixed-size binary records, the key ids are compared, and then two
 * signatures are checked, one over the package and one over the trusted comment. A failure on that
 * path throws Error, so a normal return is the sign of success. The record sizes checked while
 * decoding let later steps index and copy bytes without checks of their own.
 */
#include "updater/signature.hpp"

#include <cstring>
#include <vector>

#include <sodium.h>

#include "updater/error.hpp"

namespace pelmora::updater {
namespace {

void initialise_sodium() {
  // A function-local static runs sodium_init once, even with several threads arriving together,
  // and a failure is remembered for later calls. The result 1 means already started, hence the
  // test for negative values.
  static const bool ready = sodium_init() >= 0;
  if (!ready)
    throw Error(ErrorKind::io, "the cryptography library could not start");
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    unsigned char low = 0x80, high = 0xBF; // range of the first continuation byte
    if (c < 0x80)
      n = 0;
    else if (c >= 0xC2 && c <= 0xDF)
      n = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      // Narrowing the first continuation byte refuses overlong forms (E0 80 80) and surrogates (ED
      // A0 80); the four-byte branch does the same for F0 80 80 80 and for values past U+10FFFF
      // (F4 90 80 80).
      low = c == 0xE0 ? 0xA0 : 0x80;
      high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      low = c == 0xF0 ? 0x90 : 0x80;
      high = c == 0xF4 ? 0x8F : 0xBF;
    } else
      return false;
    // The last continuation byte sits at i + n, which must be below the size: with size 3, i 1 and
    // n 2, 3 >= 3 refuses. For ASCII the added 1 makes the test false.
    if (i + n >= s.size() + (n == 0))
      return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (d < low || d > high) : (d & 0xC0) != 0x80)
        return false;
    }
    i += n + 1;
  }
  return true;
}

// The outer layer: base64 of a UTF-8 text file.
std::string decode_text(std::string_view base64_text) {
  std::string decoded;
  if (!decode_base64(base64_text, decoded))
    throw Error(ErrorKind::base64, "Invalid base64 text: the text is not standard base64 with "
                                   "\"=\" padding");
  if (!valid_utf8(decoded))
    throw Error(ErrorKind::not_utf8, "\"" + std::string(base64_text) +
                                         "\" is not decodable as the base64 of a signature "
                                         "file: its decoded bytes are not UTF-8 text");
  return decoded;
}

// Lines end in "\n", optionally preceded by "\r"; a final line without "\n" counts too.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb" gives "a" and "b",
  // but a "\r" ending a last line without "\n" stays in it.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos)
      break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string decode_inner(std::string_view line, std::size_t size) {
  std::string bytes;
  if (!decode_base64(line, bytes) || bytes.size() != size)
    throw Error(ErrorKind::minisign_encoding);
  return bytes;
}

// Copies N bytes with no bounds check: at + N must fit in `bytes`, which the callers ensure
// through decode_inner's exact size.
template <std::size_t N>
std::array<std::uint8_t, N> take(const std::string &bytes, std::size_t at) {
  std::array<std::uint8_t, N> out;
  std::memcpy(out.data(), bytes.data() + at, N);
  return out;
}

constexpr std::string_view trusted_prefix = "trusted comment: ";

} // namespace

bool decode_base64(std::string_view text, std::string &out) {
  if (text.size() % 4 != 0)
    return false;
  out.assign(text.size() / 4 * 3, '\0');
  std::size_t len = 0;
  const char *end = nullptr;
  // Decoding stops at a character outside the alphabet, so `end` is compared with the end of the
  // text to refuse what follows. By now `out` has been overwritten, even if the result is false.
  if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return false;
  out.resize(len);
  // Only the canonical text of these bytes counts (no stray bits in the last character).
  return encode_base64(out) == text;
}

std::string encode_base64(std::string_view bytes) {
  // The length counts a terminating NUL: 3 bytes need 4 characters, so the buffer gets 5 and the
  // resize leaves 4.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1); // the terminating NUL
  return out;
}

PublicKey decode_public_key(std::string_view base64_text) {
  const std::string text = decode_text(base64_text);
  auto lines = lines_of(text);
  if (lines.size() < 2)
    throw Error(ErrorKind::minisign_encoding);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10 below.
  const std::string bytes = decode_inner(lines[1], 42);
  if (bytes[0] != 'E' || (bytes[1] != 'd' && bytes[1] != 'D'))
    throw Error(ErrorKind::minisign_algorithm);
  return PublicKey{take<8>(bytes, 2), take<32>(bytes, 10)};
}

Signature decode_signature(std::string_view base64_text) {
  const std::string text = decode_text(base64_text);
  auto lines = lines_of(text);
  if (lines.size() < 4)
    throw Error(ErrorKind::minisign_encoding);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  const std::string bytes = decode_inner(lines[1], 74);
  Signature s;
  if (bytes[0] != 'E' || (bytes[1] != 'd' && bytes[1] != 'D'))
    throw Error(ErrorKind::minisign_algorithm);
  s.prehashed = bytes[1] == 'D';
  s.key_id = take<8>(bytes, 2);
  s.signature = take<64>(bytes, 10);
  if (!lines[2].starts_with(trusted_prefix))
    throw Error(ErrorKind::minisign_encoding);
  // Copied into a string, since the view dies with `text` at the return. The prefix is not among
  // the bytes the global signature covers.
  s.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  s.global_signature = take<64>(decode_inner(lines[3], 64), 0);
  return s;
}

void verify_package(std::string_view package, std::string_view pubkey_base64,
                    std::string_view signature_base64) {
  initialise_sodium();
  const PublicKey key = decode_public_key(pubkey_base64);
  const Signature sig = decode_signature(signature_base64);
  if (key.key_id != sig.key_id)
    throw Error(ErrorKind::minisign_key_id);

  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const auto *message = reinterpret_cast<const unsigned char *>(package.data());
  std::size_t message_size = package.size();
  if (sig.prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message, message_size, key.key.data()) != 0)
    throw Error(ErrorKind::minisign_verification);

  // The second signature covers the 64 signature bytes followed by the comment, which ties the two
  // together: a trusted comment moved over from another signature file fails here.
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char *>(global.data()),
                                  global.size(), key.key.data()) != 0)
    throw Error(ErrorKind::minisign_verification);
}

} // namespace pelmora::updater
