#pragma once
// What the updater tests make for themselves: Ed25519 key pairs in minisign's formats, signatures
// of both algorithms, gzip tar packages, bundle directories.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/testing/read_file.hpp"
#include "shell/testing/temp_dir.hpp"

namespace pelmora::updater::testing {

using shell::testing::read_file;
using shell::testing::TempDir;

struct KeyPair {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 32> public_key;
  std::array<std::uint8_t, 64> secret_key;

  static KeyPair make();
  // The minisign public-key file text, and its base64 (the form of the `pubkey` setting).
  std::string public_key_file() const;
  std::string pubkey_setting() const;
  // An unencrypted minisign secret-key file, for the minisign tool.
  std::string secret_key_file() const;
};

// A minisign signature file's text for `data`.
std::string sign_file(const KeyPair &key, std::string_view data, bool prehashed,
                      std::string_view trusted_comment = "timestamp:1700000000\tfile:package");
std::string base64(std::string_view bytes);

struct Entry {
  enum Kind { file, dir, symlink, hardlink, chardev, fifo } kind = file;
  std::string path;
  std::string content; // files; the target of links
  unsigned mode = 0644;
};
// A tar archive of `entries`, gzip-compressed unless `gzip` is false.
std::string make_archive(const std::vector<Entry> &entries, bool gzip = true);

// Writes `text` to `path`.
void write_file(const std::filesystem::path &path, std::string_view text);

// A bundle directory: the descriptor naming `identifier` and `version`, and a program file.
void make_bundle(const std::filesystem::path &dir, std::string_view identifier,
                 std::string_view version);

// Every path below `dir` with its kind and content, for comparing trees before and after.
std::string snapshot(const std::filesystem::path &dir);

// Output and status of a command run by the shell.
struct CommandResult {
  int status;
  std::string output;
};
CommandResult run_command(const std::string &command);

} // namespace pelmora::updater::testing
