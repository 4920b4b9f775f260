#pragma once
// Owning handles for libcurl objects.

#include <memory>

#include <curl/curl.h>

namespace shell::plugins::http {

struct CurlEasyDeleter {
  void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
struct CurlUrlDeleter {
  void operator()(CURLU *u) const { curl_url_cleanup(u); }
};
struct CurlShareDeleter {
  void operator()(CURLSH *s) const { curl_share_cleanup(s); }
};
struct CurlStringDeleter {
  void operator()(char *s) const { curl_free(s); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlShare = std::unique_ptr<CURLSH, CurlShareDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// curl_global_init is not thread-safe on every build; every user calls this first.
void ensure_curl_initialised();

} // namespace shell::plugins::http
