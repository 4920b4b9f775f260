// Build step: turns the front end's built output into the embedded-file table.
//
//   embed_files <built-output-dir> <generated.cpp>
//
// Every file becomes one brotli stream keyed by "/" + its relative path. Pages get the hashes of
// their script elements; the module scripts that index.html loads become the global hashes, so
// the policy allows them on every page.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

#include "script_scan.hpp"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::string content;
  std::string stream;
};

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path.string());
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad())
    throw std::runtime_error("cannot read " + path.string());
  return buf.str();
}

std::string compress(const std::string &content) {
  std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
  if (size == 0)
    throw std::runtime_error("file too large to compress");
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, content.size(),
                             reinterpret_cast<const std::uint8_t *>(content.data()), &size,
                             reinterpret_cast<std::uint8_t *>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string csp_hash(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The key a page's script source names inside the table, or nothing for another origin.
std::optional<std::string> local_key(std::string_view page_key, std::string src) {
  src = src.substr(0, src.find_first_of("?#"));
  if (src.empty() || src.starts_with("//") || src.find(':') < src.find('/'))
    return std::nullopt;
  if (!src.starts_with("/"))
    src = std::string(page_key.substr(0, page_key.rfind('/') + 1)) + src;
  return fs::path(src).lexically_normal().generic_string();
}

std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream &out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    if (i % 32 == 31)
      out << '\n';
  }
}

std::string hash_array(const std::string &name, const std::vector<std::string> &hashes) {
  std::ostringstream out;
  if (hashes.empty())
    return "";
  out << "constexpr std::string_view " << name << "[] = {";
  for (const auto &h : hashes)
    out << literal(h) << ", ";
  out << "};\n";
  return out.str();
}

std::string span_of(const std::string &name, bool empty) {
  return empty ? "{}" : "std::span(" + name + ")";
}

void generate(const fs::path &dist, const fs::path &output) {
  if (!fs::is_directory(dist))
    throw std::runtime_error("no built front end at " + dist.string());
  std::vector<File> files;
  for (const auto &entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file())
      continue;
    File f;
    f.key = "/" + entry.path().lexically_relative(dist).generic_string();
    f.content = read_file(entry.path());
    f.stream = compress(f.content);
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const File &a, const File &b) { return a.key < b.key; });
  auto find = [&](std::string_view key) -> const File * {
    for (const auto &f : files)
      if (f.key == key)
        return &f;
    return nullptr;
  };
  const File *index = find("/index.html");
  if (index == nullptr)
    throw std::runtime_error("the built front end has no index.html");

  std::vector<std::string> global;
  for (const auto &script : pelmora::embed::scan_scripts(index->content)) {
    if (!script.type || lower(*script.type) != "module" || !script.src)
      continue;
    auto key = local_key(index->key, *script.src);
    if (!key || !key->ends_with(".js"))
      continue;
    const File *target = find(*key);
    if (target == nullptr)
      throw std::runtime_error("index.html loads a missing script " + *key);
    std::string h = csp_hash(target->content);
    if (std::find(global.begin(), global.end(), h) == global.end())
      global.push_back(h);
  }

  std::ostringstream out;
  out << "// Generated from the front end's built output by embed_files. Do not edit.\n"
         "#include \"embedded_files.hpp\"\n\n"
         "namespace pelmora::app_definition {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << files[i].key << "\nconstexpr unsigned char file_" << i << "[] = {\n";
    write_bytes(out, files[i].stream);
    out << "};\n\n";
  }
  out << hash_array("global_hashes", global);
  std::vector<std::pair<std::string, std::size_t>> pages;
  for (const auto &f : files) {
    if (!f.key.ends_with(".html"))
      continue;
    std::vector<std::string> hashes;
    for (const auto &script : pelmora::embed::scan_scripts(f.content)) {
      hashes.push_back(csp_hash(script.text));
    }
    if (hashes.empty())
      continue;
    out << hash_array("page_" + std::to_string(pages.size()), hashes);
    pages.emplace_back(f.key, hashes.size());
  }
  out << "\nconstexpr StoredFile files[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "  {" << literal(files[i].key) << ", std::span(file_" << i << "), "
        << files[i].content.size() << "},\n";
  }
  out << "};\n";
  if (!pages.empty()) {
    out << "constexpr PageScriptHashes pages[] = {\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
      out << "  {" << literal(pages[i].first) << ", std::span(page_" << i << ")},\n";
    }
    out << "};\n";
  }
  out << "\n} // namespace\n\n"
         "const EmbeddedFiles& embedded_files() {\n"
         "  static const EmbeddedFiles table{std::span(files), "
      << span_of("global_hashes", global.empty()) << ", " << span_of("pages", pages.empty())
      << "};\n  return table;\n}\n\n} // namespace pelmora::app_definition\n";

  fs::path temp = output;
  temp += ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush())
      throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, output);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_files <built-output-dir> <generated.cpp>\n";
    return 2;
  }
  try {
    if (sodium_init() < 0)
      throw std::runtime_error("libsodium did not initialise");
    generate(argv[1], argv[2]);
  } catch (const std::exception &e) {
    std::cerr << "embed_files: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
