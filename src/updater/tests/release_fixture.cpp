/*
 * Builds test material for the updater in memory and on disk: minisign-style keys and signatures,
 * tar packages and bundle directories. A KeyPair holds raw key bytes, and its methods and
 * sign_file wrap them in the text formats through the shared base64 helper. make_archive gathers
 * the output of libarchive in a string instead of a file. The remaining helpers write trees, turn
 * them into comparable text and run shell commands. Failures that are detected throw
 * std::runtime_error, so a broken setup does not pass for a test result.
 */
#include "release_fixture.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

namespace pelmora::updater::testing {
namespace fs = std::filesystem;

std::string base64(std::string_view bytes) {
  // The encoded length counts the terminating NUL: three input bytes give four characters and a
  // size of 5.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // Drops the NUL that libsodium wrote, which would otherwise become part of the string. Empty
  // input has size 1 here and ends up empty.
  out.pop_back();
  return out;
}

namespace {

template <std::size_t N> std::string_view bytes_of(const std::array<std::uint8_t, N> &a) {
  return {reinterpret_cast<const char *>(a.data()), N};
}

std::string hex_id(const std::array<std::uint8_t, 8> &id) {
  // minisign prints the id as a little-endian 64-bit number.
  char out[17];
  // Walks the bytes from last to first, so the id 01 02 .. 08 prints as 0807060504030201. Each
  // call writes two digits and a NUL that the next call overwrites; the last NUL lands in out[16].
  for (int i = 0; i < 8; ++i)
    std::snprintf(out + 2 * i, 3, "%02X", id[7 - i]);
  return out;
}

} // namespace

KeyPair KeyPair::make() {
  // Only a negative result is a failure; libsodium returns 1 when it was already initialised, so
  // make can be called repeatedly.
  if (sodium_init() < 0)
    throw std::runtime_error("sodium_init");
  KeyPair k;
  crypto_sign_keypair(k.public_key.data(), k.secret_key.data());
  randombytes_buf(k.key_id.data(), k.key_id.size());
  return k;
}

std::string KeyPair::public_key_file() const {
  // The record is 2 + 8 + 32 = 42 bytes: algorithm, key id, public key.
  std::string record = "Ed";
  record += bytes_of(key_id);
  record += bytes_of(public_key);
  return "untrusted comment: minisign public key " + hex_id(key_id) + "\n" + base64(record) + "\n";
}

// The key ends up encoded twice: the record inside the file text, then the whole text including
// its comment line.
std::string KeyPair::pubkey_setting() const { return base64(public_key_file()); }

std::string KeyPair::secret_key_file() const {
  std::string keynum;
  keynum += bytes_of(key_id);
  keynum += bytes_of(secret_key);
  // The checksum covers the algorithm letters, key id and secret key, 74 bytes in all, but not the
  // key derivation fields that the record adds below.
  std::string checked = "Ed" + std::string(bytes_of(key_id)) + std::string(bytes_of(secret_key));
  std::array<std::uint8_t, 32> checksum{};
  crypto_generichash(checksum.data(), checksum.size(),
                     reinterpret_cast<const unsigned char *>(checked.data()), checked.size(),
                     nullptr, 0);
  std::string record = "Ed";
  // Built by count because a literal of NULs would be read as an empty C string.
  record += std::string(2, '\0'); // no key derivation: the key is stored in the clear
  record += "B2";
  record += std::string(32 + 8 + 8, '\0'); // salt, opslimit, memlimit
  record += keynum;
  record += bytes_of(checksum);
  return "untrusted comment: minisign secret key for tests\n" + base64(record) + "\n";
}

// Makes the four-line signature text. The first signature covers the data, or its 64-byte BLAKE2b
// digest when prehashed; the second covers the first signature followed by the trusted comment, so
// neither can be changed alone.
std::string sign_file(const KeyPair &key, std::string_view data, bool prehashed,
                      std::string_view trusted_comment) {
  // Declared outside the branch because message may point into it until the signing call.
  std::array<unsigned char, 64> digest{};
  auto message = reinterpret_cast<const unsigned char *>(data.data());
  std::size_t size = data.size();
  if (prehashed) {
    crypto_generichash(digest.data(), 64, message, size, nullptr, 0);
    message = digest.data();
    size = 64;
  }
  std::array<unsigned char, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, message, size, key.secret_key.data());
  // The letters must agree with the branch above, since they tell a verifier whether to hash the
  // data first. The record is 2 + 8 + 64 = 74 bytes.
  std::string record = prehashed ? "ED" : "Ed";
  record += bytes_of(key.key_id);
  record += std::string(reinterpret_cast<const char *>(sig.data()), 64);
  std::string global_message(reinterpret_cast<const char *>(sig.data()), 64);
  global_message += trusted_comment;
  std::array<unsigned char, 64> global{};
  crypto_sign_detached(global.data(), nullptr,
                       reinterpret_cast<const unsigned char *>(global_message.data()),
                       global_message.size(), key.secret_key.data());
  return "untrusted comment: signature from the tests\n" + base64(record) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
         base64(std::string(reinterpret_cast<const char *>(global.data()), 64)) + "\n";
}

std::string make_archive(const std::vector<Entry> &entries, bool gzip) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                            archive_write_free);
  // Format and filter have to be chosen before the archive is opened.
  archive_write_set_format_pax_restricted(a.get());
  if (gzip)
    archive_write_add_filter_gzip(a.get());
  std::string out;
  archive_write_open(
      a.get(), &out, nullptr,
      [](archive *, void *user, const void *buffer, size_t length) -> la_ssize_t {
        // Each block libarchive produces is appended to out; returning the full length reports
        // that all of it was taken.
        static_cast<std::string *>(user)->append(static_cast<const char *>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const auto &e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    // A fixed time keeps the headers independent of the clock.
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    switch (e.kind) {
    case Entry::file:
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      // The tar header carries the size and is written before the data, so it has to be set here.
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
      break;
    case Entry::dir:
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      break;
    case Entry::symlink:
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_symlink(entry.get(), e.content.c_str());
      break;
    case Entry::hardlink:
      // A hard link is a regular entry that names its target. It gets no size and no data; content
      // is the target path.
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_hardlink(entry.get(), e.content.c_str());
      break;
    case Entry::chardev:
      archive_entry_set_filetype(entry.get(), AE_IFCHR);
      // The device number is only stored in the header; no device is created on disk.
      archive_entry_set_rdev(entry.get(), makedev(1, 3));
      break;
    case Entry::fifo:
      archive_entry_set_filetype(entry.get(), AE_IFIFO);
      break;
    }
    // A warning also throws, not just a fatal error.
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
      throw std::runtime_error(archive_error_string(a.get()));
    if (e.kind == Entry::file && !e.content.empty())
      archive_write_data(a.get(), e.content.data(), e.content.size());
  }
  // Closing writes the end of the archive and flushes the compressor into out, so it must happen
  // before out is returned.
  archive_write_close(a.get());
  return out;
}

void write_file(const fs::path &path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // A failed open leaves the stream in a failed state, so this check covers it too.
  if (!out)
    throw std::runtime_error("cannot write " + path.string());
}

void make_bundle(const fs::path &dir, std::string_view identifier, std::string_view version) {
  // The values are pasted into the JSON without escaping, so they must not contain quotes or
  // backslashes.
  write_file(dir / "bundle.json", "{\"identifier\": \"" + std::string(identifier) +
                                      "\", \"version\": \"" + std::string(version) +
                                      "\", \"executable\": \"pelmora\"}\n");
  // The content names the version, which lets a snapshot tell one installed version from another.
  write_file(dir / "pelmora", "program " + std::string(version) + "\n");
  fs::permissions(dir / "pelmora", fs::perms(0755));
}

std::string snapshot(const fs::path &dir) {
  // Directory iteration has no fixed order; the sorted map makes the text of equal trees
  // comparable.
  std::map<std::string, std::string> items;
  // Tells a missing directory from an empty one, which yields an empty string.
  if (!fs::exists(fs::symlink_status(dir)))
    return "<missing>";
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    const auto rel = fs::relative(e.path(), dir).string();
    // Looks at the entry itself, so a link is classified as a link and not as what it points to.
    const auto st = e.symlink_status();
    if (fs::is_symlink(st))
      items[rel] = "link -> " + fs::read_symlink(e.path()).string();
    else if (fs::is_directory(st))
      items[rel] = "dir";
    else if (fs::is_regular_file(st))
      items[rel] = "file " + read_file(e.path());
    else
      items[rel] = "other"; // never opened: a FIFO would block the read
  }
  std::ostringstream out;
  for (const auto &[k, v] : items)
    out << k << ": " << v << "\n";
  return out.str();
}

// The redirection is added at the end of the text, so in a list such as "a; b" it applies to b
// only.
CommandResult run_command(const std::string &command) {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(::popen((command + " 2>&1").c_str(), "r"), pclose);
  if (!pipe)
    throw std::runtime_error("popen");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
    out.append(buffer, n);
  // release() gives up ownership first; otherwise the deleter would close the pipe a second time.
  // Output has been read to its end by now, so the child cannot be stuck on a full pipe.
  const int status = pclose(pipe.release());
  // A command ended by a signal has no exit code and is reported as -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

} // namespace pelmora::updater::testing
