/*
 * Fetches an update package into memory under a size limit, checks its signature and hands it to
 * the installer. The order in `download_and_install` is the rule to keep: the bundle check spares
 * a useless download, and nothing is unpacked before the signature has been verified.
 */
#include "updater/download.hpp"

#include "updater/error.hpp"
#include "updater/signature.hpp"

namespace pelmora::updater {

std::string download_package(const UpdateRecord &record, const TransportOptions &transport,
                             std::uint64_t max_bytes, const ChunkCallback &on_chunk,
                             const FinishCallback &on_finish) {
  HeaderList headers = record.headers;
  if (!find_header(headers, "Accept"))
    headers.emplace_back("Accept", "application/octet-stream");
  const auto too_large = [&] {
    return Error(ErrorKind::too_large, "The update package is larger than " +
                                           std::to_string(max_bytes) + " bytes, the most accepted");
  };

  std::string package;
  std::optional<std::uint64_t> expected;
  get(
      record.download_url, headers, transport,
      [&](long status, const HeaderList &received) {
        if (status < 200 || status > 299)
          throw Error(ErrorKind::network,
                      "Download request failed with status: " + status_line(status));
        if (const std::string *length = find_header(received, "Content-Length"))
          expected = parse_content_length(*length);
        // Checked before `reserve`, so an oversized announcement costs neither memory nor a
        // transfer.
        if (expected && *expected > max_bytes)
          throw too_large();
        if (expected)
          package.reserve(*expected);
        return true;
      },
      [&](std::string_view chunk) {
        if (chunk.empty())
          return;
        // The announced length may be absent or wrong, so the received bytes are counted too. With
        // a limit of 100 and 90 held, a piece of 20 is refused before it is reported or kept.
        if (package.size() + chunk.size() > max_bytes)
          throw too_large();
        on_chunk(chunk.size(), expected);
        package.append(chunk);
      },
      BodyLength::read_here);
  // Not reached when the transfer throws. It marks the end of the body only; the signature is
  // still unchecked.
  on_finish();
  return package;
}

void download_and_install(const ConfiguredUpdater &updater, const UpdateRecord &record,
                          const InstallOptions &install, const ChunkCallback &on_chunk,
                          const FinishCallback &on_finish) {
  // A program not running from a bundle of ours cannot be updated: nothing to fetch for it.
  require_own_bundle(record.install_location, install);
  const std::string package =
      download_package(record, updater.transport, updater.max_package_bytes, on_chunk, on_finish);
  verify_package(package, updater.pubkey, record.signature);
  try {
    install_package(package, record.install_location, record.version, install);
  } catch (const std::filesystem::filesystem_error &e) {
    // Only file-system exceptions are translated; an `Error` from the installer passes through
    // with its own kind.
    throw Error(ErrorKind::io, e.what());
  }
}

} // namespace pelmora::updater
