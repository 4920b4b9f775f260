#pragma once
// Replacing a file so that a reader, or a crash, only ever sees the old or the new whole content.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace shell::plugins {

// Writes `content` to a fresh file beside `target`, flushes it, renames it over `target` and
// flushes the directory. Missing parent directories are created (mode 0700). The new file gets
// `mode`. Throws std::system_error on any failure; the old file is then left as it was and no
// temporary file remains.
void write_file_atomically(const std::filesystem::path &target, std::string_view content,
                           mode_t mode = 0600);

// Takes a file's content a piece at a time, in order.
using ContentSink = std::function<void(std::string_view)>;

// The same, for content made while it is written: `produce` hands it to the sink it is given, in
// pieces, so no copy of the whole ever has to be held. Whatever `produce` throws passes through
// as any failure does, with the old file left as it was.
void write_file_atomically(const std::filesystem::path &target,
                           const std::function<void(const ContentSink &)> &produce,
                           mode_t mode = 0600);

// Creates `dir` and its missing parents, each new one with mode 0700. Throws std::system_error.
void create_private_directories(const std::filesystem::path &dir);

// Removes the temporary files that writes to `target` leave when the process is killed during one
// (".<name>.tmp-" and six letters or digits, regular files only, beside `target`). Call it only
// while no write to `target` can be under way. Returns how many were removed; errors are passed
// over.
std::size_t remove_stale_temporaries(const std::filesystem::path &target);

// The whole content of a file. Throws std::system_error; ENOENT is reported like any other error.
// Anything but a regular file (a directory, a FIFO, a device) is refused at once.
std::string read_whole_file(const std::filesystem::path &path);

} // namespace shell::plugins
