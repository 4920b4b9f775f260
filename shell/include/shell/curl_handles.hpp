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

} // namespace shell
