#pragma once
// Unpacking an update package (a gzip-compressed tar of one bundle directory) into a directory,
// refusing every entry that could reach or change anything outside it.

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace pelmora::updater {

// Unpacks `package` into the existing directory `dest`, each entry's path less its first
// component, which all entries must share. Directories, regular files, symbolic links and hard
// links keep their permission bits and modification times, less the set-user-ID, set-group-ID and
// sticky bits. The top-level folder's entry gives its time to `dest`, and its bits with the
// owner's read, write and search bits added, since `dest` is still to be moved into place (a
// folder moved to another parent must be writable) or removed; its own bits are returned for
// the caller to apply once `dest` is in place (nothing when the package has no such entry).
// Ownership and extended attributes are not restored. Refused with Error(unsafe_archive):
// absolute paths, "..", a second top-level folder, links whose target leaves `dest`, hard links
// to anything but a file unpacked before, device files, FIFOs, sockets. An archive without
// entries: Error(wrong_package). Other failures: Error(io). What was unpacked before a failure
// stays in `dest`.
std::optional<mode_t> unpack_package(std::string_view package, const std::filesystem::path &dest);

} // namespace pelmora::updater
