#include "asset_table.hpp"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

namespace pelmora::app_definition {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState *s) const { BrotliDecoderDestroyInstance(s); }
};

// The whole stream must decode, end exactly where the stored bytes end and give the recorded
// size: anything less would hand out a truncated or padded file.
std::optional<std::vector<std::uint8_t>> decode(std::span<const unsigned char> stream,
                                                std::size_t decoded_size) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state)
    return std::nullopt;

  std::vector<std::uint8_t> out(decoded_size);
  const std::uint8_t *next_in = stream.data();
  std::size_t avail_in = stream.size();
  std::uint8_t *next_out = out.data();
  std::size_t avail_out = out.size();
  BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                             &avail_out, &next_out, nullptr);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0 || avail_out != 0) {
    return std::nullopt;
  }
  return out;
}

} // namespace

std::optional<std::vector<std::uint8_t>> BrotliAssetTable::get(std::string_view key) const {
  auto it = std::lower_bound(files_.files.begin(), files_.files.end(), key,
                             [](const StoredFile &f, std::string_view k) { return f.key < k; });
  if (it == files_.files.end() || it->key != key)
    return std::nullopt;
  return decode(it->stream, it->decoded_size);
}

std::vector<shell::CspHash> BrotliAssetTable::csp_hashes(std::string_view key) const {
  std::vector<shell::CspHash> hashes;
  for (std::string_view h : files_.global_script_hashes) {
    hashes.push_back({shell::CspHash::Kind::script, std::string(h)});
  }
  auto it =
      std::lower_bound(files_.pages.begin(), files_.pages.end(), key,
                       [](const PageScriptHashes &p, std::string_view k) { return p.key < k; });
  if (it != files_.pages.end() && it->key == key) {
    for (std::string_view h : it->hashes) {
      hashes.push_back({shell::CspHash::Kind::script, std::string(h)});
    }
  }
  return hashes;
}

} // namespace pelmora::app_definition
