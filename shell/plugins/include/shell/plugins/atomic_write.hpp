#pragma once
// Replacing a file so that a reader, or a crash, only ever sees the old or the new whole content.

#include <filesystem>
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

// Creates `dir` and its missing parents, each new one with mode 0700. Throws std::system_error.
void create_private_directories(const std::filesystem::path& dir);

// The whole content of a file. Throws std::system_error; ENOENT is reported like any other error.
std::string read_whole_file(const std::filesystem::path &path);

} // namespace shell::plugins
