#pragma once
// The updater's failures: a kind, a display text for the page and a debug description (kind and
// details) for the start-up task's failure report.

#include <stdexcept>
#include <string>

namespace pelmora::updater {

enum class ErrorKind {
  empty_endpoints,       // no endpoint configured
  insecure_endpoint,     // an endpoint that is not https
  extract_path,          // the install location cannot be derived
  release_not_found,     // no endpoint gave a manifest and none failed
  manifest,              // the manifest did not decode (details: the decoder's text)
  target_not_found,      // the per-target manifest has no entry for our target (details: the key)
  url,                   // an endpoint or package URL that does not parse
  network,               // no response, an unreadable body, a refused download
  too_large,             // the package is larger than the build allows
  base64,                // key or signature text that is not base64
  not_utf8,              // key or signature base64 that does not decode to text
  minisign_encoding,     // malformed minisign key or signature
  minisign_algorithm,    // an algorithm other than Ed / ED
  minisign_key_id,       // signature made with another key
  minisign_verification, // the signature does not verify
  io,                    // files, archive, rename, removal
  privileged_move,       // the administrator's move failed or was cancelled
  unsafe_archive,        // an archive entry that would leave or subvert the bundle
  not_a_bundle,          // the install location is not a bundle of ours
  wrong_package,         // the package is not a bundle of ours of the announced version
  busy,                  // another install is running
  no_package,            // install asked of an update without a verified package
};

class Error : public std::runtime_error {
public:
  Error(ErrorKind kind, std::string details = {});
  ErrorKind kind() const { return kind_; }
  const std::string &details() const { return details_; }
  // What the page receives (also what()).
  std::string display() const { return what(); }
  // "<Kind>" or "<Kind>(\"<details>\")".
  std::string debug() const;

private:
  ErrorKind kind_;
  std::string details_;
};

} // namespace pelmora::updater
