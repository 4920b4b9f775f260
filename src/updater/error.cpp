/*
 * Gives every updater failure two texts: one for display and one for debugging. The constructor
 * builds the display text once and stores it as `what()`, keeping kind and details beside it.
 * `debug()` puts its text together on demand from the kind's name and the quoted details.
 */
#include "updater/error.hpp"

#include <nlohmann/json.hpp>

namespace pelmora::updater {
namespace {

std::string display_text(ErrorKind kind, const std::string &details) {
  // Kinds with a fixed sentence ignore the details. Those that reach the default show the details
  // alone, so whoever throws one must supply a full message; a new kind without a case here lands
  // there too.
  switch (kind) {
  case ErrorKind::empty_endpoints:
    return "Updater does not have any endpoints set.";
  case ErrorKind::insecure_endpoint:
    return "The configured updater endpoint must use a secure protocol like `https`.";
  case ErrorKind::extract_path:
    return "Failed to determine updater package extract path.";
  case ErrorKind::release_not_found:
    return "Could not fetch a valid release JSON from the remote";
  case ErrorKind::target_not_found:
    return "the platform `" + details + "` was not found on the response `platforms` object";
  case ErrorKind::minisign_encoding:
    return "Invalid encoding in minisign data";
  case ErrorKind::minisign_algorithm:
    return "This signature algorithm is not supported by this implementation";
  case ErrorKind::minisign_key_id:
    return "The signature was created with a different key than the one provided";
  case ErrorKind::minisign_verification:
    return "The signature verification failed";
  case ErrorKind::privileged_move:
    return "Failed to move the new app into place";
  // The prefix must stay the same as the one `download_package` writes, or a refused download
  // loses its backquotes.
  case ErrorKind::network:
    // A refused download is shown between backquotes; other client texts as they are.
    if (details.starts_with("Download request failed with status: "))
      return "`" + details + "`";
    return details;
  default:
    return details;
  }
}

const char *kind_name(ErrorKind kind) {
  // There is no default here, so a compiler that checks switches over enums can point out a kind
  // without a name. The names are not always those of the enum: privileged_move reads as a form of
  // Io.
  switch (kind) {
  case ErrorKind::empty_endpoints:
    return "EmptyEndpoints";
  case ErrorKind::insecure_endpoint:
    return "InsecureTransportProtocol";
  case ErrorKind::extract_path:
    return "FailedToDetermineExtractPath";
  case ErrorKind::release_not_found:
    return "ReleaseNotFound";
  case ErrorKind::manifest:
    return "Manifest";
  case ErrorKind::target_not_found:
    return "TargetNotFound";
  case ErrorKind::url:
    return "UrlParse";
  case ErrorKind::network:
    return "Network";
  case ErrorKind::too_large:
    return "PackageTooLarge";
  case ErrorKind::base64:
    return "Base64";
  case ErrorKind::not_utf8:
    return "SignatureUtf8";
  case ErrorKind::minisign_encoding:
    return "Minisign(InvalidEncoding)";
  case ErrorKind::minisign_algorithm:
    return "Minisign(UnsupportedAlgorithm)";
  case ErrorKind::minisign_key_id:
    return "Minisign(KeyIdMismatch)";
  case ErrorKind::minisign_verification:
    return "Minisign(VerificationFailed)";
  case ErrorKind::io:
    return "Io";
  case ErrorKind::privileged_move:
    return "Io(PermissionDenied)";
  case ErrorKind::unsafe_archive:
    return "UnsafeArchive";
  case ErrorKind::not_a_bundle:
    return "NotABundle";
  case ErrorKind::wrong_package:
    return "WrongPackage";
  case ErrorKind::busy:
    return "InstallRunning";
  case ErrorKind::no_package:
    return "NoDownloadedPackage";
  }
  return "Unknown";
}

} // namespace

// The base class is initialised first, so `display_text` reads the details before they are moved
// into the member.
Error::Error(ErrorKind kind, std::string details)
    : std::runtime_error(display_text(kind, details)), kind_(kind), details_(std::move(details)) {}

std::string Error::debug() const {
  // Dumping the text as JSON adds the quotes and escapes quotes and line feeds inside it, which
  // keeps the result on one line: target_not_found with "linux-x86_64" gives
  // TargetNotFound("linux-x86_64"). For privileged_move the display text stands in place of the
  // details.
  std::string out = kind_name(kind_);
  // Appended piece by piece: GCC 12 warns falsely about `"(" + std::string&&` at -O3.
  if (kind_ == ErrorKind::privileged_move)
    return out.append("(").append(nlohmann::json(display()).dump()).append(")");
  // Without details the bare name is the whole result, as in ReleaseNotFound.
  if (!details_.empty())
    out.append("(").append(nlohmann::json(details_).dump()).append(")");
  return out;
}

} // namespace pelmora::updater
