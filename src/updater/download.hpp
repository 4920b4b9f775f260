#pragma once
// Fetching an update package into memory, verifying it and installing it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "updater/check.hpp"
#include "updater/install.hpp"

namespace pelmora::updater {

using ChunkCallback =
    std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> expected_total)>;
using FinishCallback = std::function<void()>;

// The whole package at the record's URL. `on_chunk` before each piece is kept, with the length
// the answer's Content-Length gives when parse_content_length reads it (any other value counts as
// absent and does not fail the download); `on_finish` once the body has ended. Throws Error:
// network (also a status outside 2xx, "Download request failed with status: ..."), too_large
// (more than `max_bytes`, announced or received).
std::string download_package(const UpdateRecord &record, const TransportOptions &transport,
                             std::uint64_t max_bytes, const ChunkCallback &on_chunk,
                             const FinishCallback &on_finish);

// Download, verification against updater.pubkey, install. Does not restart. An install location
// that holds no bundle of ours fails before anything is downloaded (Error(not_a_bundle)); a
// file-system failure of the install is an Error(io).
void download_and_install(const ConfiguredUpdater &updater, const UpdateRecord &record,
                          const InstallOptions &install, const ChunkCallback &on_chunk,
                          const FinishCallback &on_finish);

} // namespace pelmora::updater
