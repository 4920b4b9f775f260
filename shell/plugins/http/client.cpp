/*
 * Carries out a request as a series of single transfers. Client::send checks the request, then for
 * each address asks the scope check, insists on https and calls perform, which runs one libcurl
 * handle and collects status, headers and body in a Hop. A redirect with a Location rewrites the
 * working copy of the request and goes round again; anything else becomes the Response. The hops
 * share the cookie jar, which is saved after a response that set cookies. Refusals, transfer
 * failures and cancellation leave as RequestError.
 */
#include "client.hpp"
#include "shell/curl_handles.hpp"
#include "shell/http_fields.hpp"

#include "status_text.hpp"

#include <algorithm>
#include <cctype>

#include <glib.h>

namespace shell::plugins::http {
namespace {

// Takes an unsigned char because std::isalnum is undefined for the negative values a plain char
// can hold.
bool is_token_char(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// An empty string is no token, so an empty method or header name is refused, as is one holding a
// space, a colon or a line break.
bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

using shell::http_fields::iequals;
using shell::http_fields::trim;

struct ParsedUrl {
  std::string url;
  std::string scheme;
  std::string host;
};

// Parses `url`, resolved against `base` when given. Nothing when it does not parse.
std::optional<ParsedUrl> parse_url(std::string_view url, const std::string *base = nullptr) {
  CurlUrl handle(curl_url());
  if (!handle)
    return std::nullopt;
  if (base && curl_url_set(handle.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  const std::string text(url);
  // curl takes a C string, so a NUL would cut the text short and a different URL from the one
  // given would be parsed.
  if (text.find('\0') != std::string::npos)
    return std::nullopt;
  // With a base already in the handle this resolves a relative text: "c" against a base path of
  // /a/b gives /a/c. Without a base, a text that has no scheme fails here.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char *raw = nullptr;
    if (curl_url_get(handle.get(), which, &raw, 0) != CURLUE_OK)
      return std::nullopt;
    CurlString owned(raw);
    return std::string(owned.get());
  };
  // The absolute form curl rebuilds. The scope check, the transfer and the next redirect's base
  // all use this one string.
  auto full = part(CURLUPART_URL);
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!full || !scheme || !host)
    return std::nullopt;
  return ParsedUrl{*full, *scheme, *host};
}

// Other 3xx codes, such as 300 and 304, go back to the caller as ordinary responses even with a
// Location header.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

struct Client::Hop {
  long status = 0;
  HeaderList headers;
  std::string body;
  bool sets_cookies = false;
};

std::optional<std::string> check_request(const Request &request) {
  if (!is_token(request.method))
    return "invalid HTTP method: " + request.method;
  for (const auto &[name, value] : request.headers) {
    if (!is_token(name))
      return "invalid header name: " + name;
    // CR or LF would let a value start another header line, and NUL would end it early at c_str().
    // The explicit length 3 keeps the NUL in the searched set.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return "invalid header value for " + name;
  }
  return std::nullopt;
}

std::string to_text_lossy(std::string_view bytes) {
  // glib treats NUL as invalid; as text it is a character like any other, so it is kept.
  std::string out;
  out.reserve(bytes.size());
  for (;;) {
    const size_t nul = bytes.find('\0');
    // With no NUL left, substr takes the whole rest. "a" followed by a NUL gives the pieces "a"
    // and "", and comes out unchanged.
    std::string_view part = bytes.substr(0, nul);
    gchar *valid = g_utf8_make_valid(part.data(), static_cast<gssize>(part.size()));
    out += valid;
    g_free(valid);
    if (nul == std::string_view::npos)
      return out;
    out += '\0';
    bytes.remove_prefix(nul + 1);
  }
}

// options_ is declared before jar_ and so is initialised first; the path has to be read from
// options_, as the parameter has been moved from by then.
Client::Client(ClientOptions options) : options_(std::move(options)), jar_(options_.cookie_file) {}

Response Client::send(const Request &request, const ScopeCheck &in_scope,
                      const std::atomic<bool> &canceled) {
  if (auto refused = check_request(request))
    throw RequestError(*refused);
  // Redirects change this copy's method, headers and body, while `request` keeps the original
  // address for the error text.
  Request hop_request = request;
  std::optional<ParsedUrl> url = parse_url(request.url);
  if (!url)
    throw RequestError("invalid url: " + request.url);

  for (int hop = 0;; ++hop) {
    if (auto refused = in_scope(url->url))
      throw RequestError(*refused);
    if (url->scheme != "https")
      throw RequestError("only https URLs may be requested: " + url->url);
    // Catches a cancel set before the first hop or between two, without starting a transfer.
    if (canceled.load())
      throw RequestError(std::string(canceled_text));

    hop_request.url = url->url;
    Hop answer = perform(hop_request, canceled);
    // Done before the redirect is looked at, so cookies set by an intermediate hop reach the disk
    // too.
    if (answer.sets_cookies) {
      try {
        jar_.save();
      } catch (const std::exception &) {
        // The cookies stay in memory and go to disk with the next response that sets some.
      }
    }

    // Points into answer.headers, which are moved away only on the path that returns. Of several
    // Location headers the last one counts.
    const std::string *location = nullptr;
    for (const auto &[name, value] : answer.headers)
      if (iequals(name, "location"))
        location = &value;
    if (!is_redirect(answer.status) || !location) {
      Response response;
      response.status = answer.status;
      response.status_text = std::string(status_text(answer.status));
      response.url = url->url;
      response.headers = std::move(answer.headers);
      response.body = std::move(answer.body);
      return response;
    }

    // `hop` is the number of redirects followed so far. With max_redirects at 10, eleven requests
    // may be sent and the eleventh redirect throws.
    if (hop >= options_.max_redirects)
      throw RequestError("too many redirects from " + request.url);
    auto next = parse_url(*location, &url->url);
    if (!next)
      throw RequestError("invalid redirect location: " + *location);

    // What browsers do: 303 turns anything but HEAD into GET, 301/302 turn POST into GET.
    const bool to_get =
        (answer.status == 303 && hop_request.method != "HEAD") ||
        ((answer.status == 301 || answer.status == 302) && hop_request.method == "POST");
    // A POST answered with 302 goes on as a GET without body; a PUT answered with 302, or a POST
    // answered with 307, is sent again with method and body intact.
    if (to_get) {
      hop_request.method = "GET";
      hop_request.body.reset();
      std::erase_if(hop_request.headers, [](const auto &h) {
        return iequals(h.first, "content-type") || iequals(h.first, "content-length");
      });
    }
    // Compares with the host just visited, so it must run before `url` is replaced. Headers erased
    // here stay gone, even if a later redirect leads back to the first host.
    if (!iequals(next->host, url->host))
      std::erase_if(hop_request.headers, [](const auto &h) {
        return iequals(h.first, "authorization") || iequals(h.first, "cookie");
      });
    url = std::move(next);
  }
}

// curl keeps pointers to the error buffer, the header list, the body and `hop` instead of copying
// them, so each must stay in place until curl_easy_perform has returned.
Client::Hop Client::perform(const Request &request, const std::atomic<bool> &canceled) {
  CurlEasy easy(curl_easy_init());
  if (!easy)
    throw RequestError("cannot create a request");
  CURL *h = easy.get();
  Hop hop;
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  use_verified_https_only(h);
  // send follows redirects itself; if curl did, the new address would be visited without being put
  // to the scope check.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Applies to one hop, not the whole chain: at 60 s and ten redirects, a send may take up to
  // eleven minutes.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // Cookies set on one hop are thereby available to the next, although each hop has its own
  // handle.
  curl_easy_setopt(h, CURLOPT_SHARE, jar_.share());
  curl_easy_setopt(h, CURLOPT_COOKIEFILE,
                   ""); // turns the cookie engine on for this handle

  CurlSlist connect_to;
  if (options_.ca_file)
    curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file->c_str());
  for (const auto &entry : options_.connect_to) {
    curl_slist *grown = curl_slist_append(connect_to.get(), entry.c_str());
    if (!grown)
      throw RequestError("out of memory");
    // `grown` is the same list with a node added, so the old pointer is released first; reset
    // alone would free nodes still in use.
    connect_to.release();
    connect_to.reset(grown);
  }
  if (connect_to)
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());

  CurlSlist headers;
  auto add_header = [&](const std::string &line) {
    curl_slist *grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown)
      throw RequestError("out of memory");
    headers.release();
    headers.reset(grown);
  };
  // curl reads "X-A:" as an order to leave the header out; "X-A;" sends it with an empty value.
  for (const auto &[name, value] : request.headers)
    add_header(value.empty() ? name + ";" : name + ": " + value);
  // Drops the Expect header curl may add itself, so an upload does not wait for a 100 answer.
  add_header("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  if (request.body) {
    // The explicit size lets the body contain NULs. POSTFIELDS makes the request a POST, so other
    // methods have to be named separately.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Naming HEAD through CUSTOMREQUEST would change only the word sent, and curl would still
    // expect a body.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  using WriteFn = size_t (*)(char *, size_t, size_t, void *);
  // Typed as a plain function pointer because curl_easy_setopt is variadic and would not convert a
  // lambda. Returning less than the full size makes curl fail the transfer.
  WriteFn on_body = [](char *data, size_t size, size_t count, void *user) -> size_t {
    static_cast<Hop *>(user)->body.append(data, size * count);
    return size * count;
  };
  WriteFn on_header = [](char *data, size_t size, size_t count, void *user) -> size_t {
    auto *hop = static_cast<Hop *>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new header block (after 1xx answers): only the last one describes the response.
      hop->headers.clear();
      hop->sets_cookies = false;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(trim(line.substr(0, colon)));
      if (iequals(name, "set-cookie"))
        hop->sets_cookies = true;
      hop->headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
  };
  using ProgressFn = int (*)(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  // A non-zero result makes curl abort. curl also calls this while no data moves, so a stalled
  // transfer can be canceled.
  ProgressFn on_progress = [](void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
    return static_cast<const std::atomic<bool> *>(user)->load() ? 1 : 0;
  };
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &canceled);
  // Without this curl never calls the progress function.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(h);
  // A cancel that arrives just as the transfer ends still wins, whatever `rc` says.
  if (rc == CURLE_ABORTED_BY_CALLBACK || canceled.load())
    throw RequestError(std::string(canceled_text));
  if (rc != CURLE_OK)
    throw RequestError(std::string("error sending request for url (") + request.url +
                       "): " + (error[0] ? error : curl_easy_strerror(rc)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.status);
  return hop;
}

} // namespace shell::plugins::http
