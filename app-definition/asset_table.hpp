#pragma once
// shell::AssetTable over files stored as brotli streams. Nothing decoded is kept: every lookup
// decodes into a buffer of its own, so concurrent requests need no lock.

#include "embedded_files.hpp"
#include "shell/assets.hpp"

namespace pelmora::app_definition {

class BrotliAssetTable final : public shell::AssetTable {
public:
  // `files` must outlive the table (the generated data is static).
  explicit BrotliAssetTable(const EmbeddedFiles &files) : files_(files) {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  std::vector<shell::CspHash> csp_hashes(std::string_view key) const override;

private:
  const EmbeddedFiles &files_;
};

} // namespace pelmora::app_definition
