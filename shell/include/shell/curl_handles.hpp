#pragma once
// Owning pointers for libcurl handles.

#include <memory>

#include <curl/curl.h>

namespace shell {

template <typename T, auto Free> struct CurlDeleter {
  void operator()(T *p) const noexcept { Free(p); }
};

template <typename T, auto Free> using CurlPtr = std::unique_ptr<T, CurlDeleter<T, Free>>;
using CurlEasy = CurlPtr<CURL, curl_easy_cleanup>;
using CurlSlist = CurlPtr<curl_slist, curl_slist_free_all>;
using CurlUrl = CurlPtr<CURLU, curl_url_cleanup>;
using CurlShare = CurlPtr<CURLSH, curl_share_cleanup>;
using CurlString = CurlPtr<char, curl_free>; // text libcurl allocated

// Every request we make goes over HTTPS with the certificate and host name checked, redirects
// included, and without signals (requests run on worker threads).
inline void use_verified_https_only(CURL *easy) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
}

} // namespace shell
