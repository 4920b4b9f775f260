#pragma once
// The HTTP client's cookies, shared by every request and kept across runs in one file.

#include <filesystem>
#include <mutex>

#include "curl_handles.hpp"

namespace shell::plugins::http {

class CookieJar {
public:
  // Creates the file's directory and the file when missing and loads the cookies it holds; lines
  // that are not cookies are skipped, so a damaged jar starts empty. Throws std::system_error when
  // the directory or the file cannot be created or read, and at once when anything but a regular
  // file stands in the file's place.
  explicit CookieJar(std::filesystem::path file);
  CookieJar(const CookieJar &) = delete;
  CookieJar &operator=(const CookieJar &) = delete;
  ~CookieJar();

  // For CURLOPT_SHARE on every request handle.
  CURLSH *share() const { return share_.get(); }

  // Writes every cookie of the jar to the file (atomically, mode 0600). Throws on failure.
  void save();

  const std::filesystem::path &file() const { return file_; }

private:
  static void lock(CURL *, curl_lock_data data, curl_lock_access, void *self);
  static void unlock(CURL *, curl_lock_data data, void *self);

  std::filesystem::path file_;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
  std::mutex save_mutex_;
  CurlShare share_;
};

} // namespace shell::plugins::http
