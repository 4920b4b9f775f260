#include "asset_table.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <brotli/decode.h>

namespace pelmora::app_definition {
namespace {

// The decoder's own working memory (its window is as large as the file, plus a few tables), kept
// by each thread from one lookup to the next. Taking it fresh from the system for every request
// costs the system zeroed pages, page faults and unmapping on every request, more than a quarter
// of a busy server's time. Only working memory is kept: every lookup decodes its file afresh into
// a buffer of its own.
class DecoderScratch {
public:
  DecoderScratch() = default;
  DecoderScratch(const DecoderScratch &) = delete;
  DecoderScratch &operator=(const DecoderScratch &) = delete;
  ~DecoderScratch() {
    for (const Block &block : blocks_)
      std::free(block.memory);
  }

  void *take(std::size_t size) {
    Block *best = nullptr;
    for (Block &block : blocks_)
      if (!block.in_use && block.size >= size && (!best || block.size < best->size))
        best = &block;
    if (best) {
      best->in_use = true;
      return best->memory;
    }
    void *memory = std::malloc(size);
    if (memory && kept_ + size <= max_kept) {
      blocks_.push_back({memory, size, true});
      kept_ += size;
    }
    return memory;
  }

  void give_back(void *memory) {
    if (!memory)
      return;
    for (Block &block : blocks_)
      if (block.memory == memory) {
        block.in_use = false;
        return;
      }
    std::free(memory); // one that was never kept
  }

private:
  // Enough for the largest file's window and tables; what a larger file needs beyond this comes
  // from the system and goes back to it.
  static constexpr std::size_t max_kept = 2 << 20;
  struct Block {
    void *memory;
    std::size_t size;
    bool in_use;
  };
  std::vector<Block> blocks_;
  std::size_t kept_ = 0;
};

void *take_scratch(void *scratch, std::size_t size) {
  return static_cast<DecoderScratch *>(scratch)->take(size);
}
void give_back_scratch(void *scratch, void *memory) {
  static_cast<DecoderScratch *>(scratch)->give_back(memory);
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState *s) const { BrotliDecoderDestroyInstance(s); }
};

// The whole stream must decode, end exactly where the stored bytes end and give the recorded
// size: anything less would hand out a truncated or padded file.
std::optional<std::vector<std::uint8_t>> decode(std::span<const unsigned char> stream,
                                                std::size_t decoded_size) {
  thread_local DecoderScratch scratch;
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(&take_scratch, &give_back_scratch, &scratch));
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
