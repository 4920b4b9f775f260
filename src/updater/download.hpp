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

// A Content-Length value as a byte count: visible ASCII, an optional '+', then decimal digits
// that fit in 64 bits. Nothing otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The whole package at the record's URL. `on_chunk` before each piece is kept, `on_finish` once
// the body has ended. Throws Error: network (also a status outside 2xx, "Download request failed
// with status: ..."), too_large (more than `max_bytes`, announced or received).
std::string download_package(const UpdateRecord &record, const TransportOptions &transport,
                             std::uint64_t max_bytes, const ChunkCallback &on_chunk,
                             const FinishCallback &on_finish);

// Download, verification against updater.pubkey, install. Does not restart.
void download_and_install(const ConfiguredUpdater &updater, const UpdateRecord &record,
                          const InstallOptions &install, const ChunkCallback &on_chunk,
                          const FinishCallback &on_finish);

} // namespace pelmora::updater
