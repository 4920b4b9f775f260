/*
 * Asks the configured endpoints, in order, for a release manifest and builds an update record when
 * the release is newer than the running version. Each endpoint is a template that `request_url`
 * fills in and parses again before the request. The first manifest that decodes settles the
 * answer; until then some failures move on to the next endpoint while others end the check. The
 * record carries what the later download and install need.
 */
#include "updater/check.hpp"

#include <memory>

#include <curl/curl.h>

#include "shell/curl_handles.hpp"

#include "updater/error.hpp"
#include "updater/manifest.hpp"
#include "updater/version.hpp"

namespace pelmora::updater {
namespace {

// The URL parser's text form of `text`. Throws Error(url).
std::string normalised_url(const std::string &text) {
  shell::CurlUrl handle(curl_url());
  // `c_str()` below would end at a NUL and silently parse a shortened URL.
  if (text.find('\0') != std::string::npos)
    throw Error(ErrorKind::url, "invalid URL: it holds a NUL character");
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_URLENCODE);
      rc != CURLUE_OK)
    throw Error(ErrorKind::url, std::string(curl_url_strerror(rc)) + ": " + text);
  char *out = nullptr;
  if (CURLUcode rc = curl_url_get(handle.get(), CURLUPART_URL, &out, 0); rc != CURLUE_OK)
    throw Error(ErrorKind::url, std::string(curl_url_strerror(rc)) + ": " + text);
  // The text belongs to libcurl, so it is copied before `curl_free` releases it.
  std::string result(out);
  curl_free(out);
  return result;
}

void replace_all(std::string &s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` cannot loop
  // for ever. `from` must not be empty, since an empty text is found everywhere.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Control bytes, DEL, '+' and every byte above 0x7F as %XX.
std::string encode_version(const std::string &text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read unsigned so that those above 0x7F give a valid index into `hex`. '+' is
  // 0x2B, so "1.2.0+5" becomes "1.2.0%2B5"; left bare, a query parser may read it as a space.
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F || c == '+') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

} // namespace

std::filesystem::path install_location_for(const std::filesystem::path &exe) {
  // A bare file name has no parent, and the root is its own parent; neither gives a folder to
  // install into.
  if (!exe.has_parent_path() || exe.parent_path() == exe)
    throw Error(ErrorKind::extract_path);
  std::filesystem::path dir = exe.parent_path();
  // "/opt/X.app/Contents/MacOS/x" gives "/opt/X.app", while "/opt/x/bin" gives "/opt/x". A
  // relative "Contents/MacOS/x" has too few levels above it and throws.
  if (dir.string().find("Contents/MacOS") != std::string::npos) {
    if (!dir.has_parent_path() || !dir.parent_path().has_parent_path() ||
        dir.parent_path().parent_path() == dir.parent_path())
      throw Error(ErrorKind::extract_path);
    return dir.parent_path().parent_path();
  }
  return dir;
}

std::string request_url(const std::string &endpoint, const shell::SemVer &current,
                        const std::string &target, const std::string &arch) {
  std::string url = normalised_url(endpoint);
  const std::string version = encode_version(version_text(current));
  // The braces may leave the parser percent-encoded or bare, so both spellings are filled in. Only
  // the version is encoded first; target and arch go in as they are.
  replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(url, "%7B%7Btarget%7D%7D", target);
  replace_all(url, "%7B%7Barch%7D%7D", arch);
  replace_all(url, "{{current_version}}", version);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  return normalised_url(url);
}

std::optional<UpdateRecord> check(const ConfiguredUpdater &updater) {
  HeaderList headers = updater.headers;
  if (!find_header(headers, "Accept"))
    headers.emplace_back("Accept", "application/json");

  // The latest failure worth reporting if no endpoint delivers: no answer, or a manifest that does
  // not decode. Refusals by status are not kept, so 404 from every endpoint ends as
  // release_not_found, but a timeout followed by a 404 throws the timeout.
  std::optional<Error> remembered;
  std::optional<ReleaseManifest> manifest;
  for (const auto &endpoint : updater.endpoints) {
    const std::string url =
        request_url(endpoint, updater.current_version, updater.target, updater.arch);
    Response response;
    try {
      get(
          url, headers, updater.transport,
          [&](long status, const HeaderList &received) {
            response.status = status;
            response.headers = received;
            return true;
          },
          [&](std::string_view chunk) { response.body.append(chunk); });
    } catch (const Error &e) {
      // A 2xx body that breaks off ends the check; no answer at all tries the next endpoint.
      if (response.status >= 200 && response.status <= 299)
        throw;
      if (response.status == 0)
        remembered = e;
      continue;
    }
    // "No content" is a full answer: it ends the check, even if an earlier endpoint failed.
    if (response.status == 204)
      return std::nullopt;
    if (response.status < 200 || response.status > 299)
      continue;
    nlohmann::json body;
    try {
      body = nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::exception &e) {
      // Unlike a manifest with wrong fields, a body that is not JSON ends the check without trying
      // the next endpoint.
      throw Error(ErrorKind::network, "error decoding response body: " + std::string(e.what()));
    }
    try {
      manifest = decode_manifest(body);
    } catch (const Error &e) {
      remembered = e;
      continue;
    }
    remembered.reset();
    break;
  }
  if (remembered)
    throw *remembered;
  if (!manifest)
    throw Error(ErrorKind::release_not_found);

  // Compared before the platform lookup, so a release that is not newer is never searched for our
  // target.
  if (compare_versions(manifest->version, updater.current_version) <= 0)
    return std::nullopt;
  PlatformEntry entry = manifest->entry_for(updater.target_key());

  UpdateRecord record;
  record.version = version_text(manifest->version);
  record.current_version = version_text(updater.current_version);
  record.date = manifest->pub_date;
  record.notes = manifest->notes;
  record.download_url = entry.url;
  record.signature = entry.signature;
  record.target = updater.target;
  record.install_location = updater.install_location;
  // The configured headers, without the JSON Accept added above, so that the download can ask for
  // its own type.
  record.headers = updater.headers;
  record.manifest = manifest->raw;
  return record;
}

} // namespace pelmora::updater
