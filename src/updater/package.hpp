#pragma once
// Unpacking an update package (a gzip-compressed tar of one bundle directory) into a directory,
// refusing every entry that could reach or change anything outside it.

#include <filesystem>
#include <string_view>

namespace pelmora::updater {

// Unpacks `package` into the existing directory `dest`, each entry's path less its first
// component, which all entries must share. Directories, regular files, symbolic links and hard
// links keep their permission bits and modification times, less the set-user-ID, set-group-ID and
// sticky bits; the top-level folder's entry gives its bits and time to `dest`. Ownership and
// extended attributes are not restored. Refused with Error(unsafe_archive): absolute paths, "..",
// a second top-level folder, links whose target leaves `dest`, hard links to anything but a file
// unpacked before, device files, FIFOs, sockets. An archive without entries: Error(wrong_package).
// Other failures: Error(io). What was unpacked before a failure stays in `dest`.
void unpack_package(std::string_view package, const std::filesystem::path &dest);

} // namespace pelmora::updater
