/*
 * Performs a GET through libcurl and streams the answer to two handlers: one gets the status and
 * headers of the final response, the other the body in chunks. A Transfer on the stack of get is
 * shared by on_header, on_body and get itself. on_header collects the headers, and on_body
 * announces the response before the first chunk; get announces it after the transfer if no body
 * came. A handler's exception is stored there and rethrown once libcurl has returned. get_whole is
 * the variant that gathers everything in one Response.
 */
#include "updater/transport.hpp"
#include "shell/curl_handles.hpp"
#include "shell/http_fields.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "shell/plugins/http_status.hpp"
#include "updater/error.hpp"

namespace pelmora::updater {
namespace {

// The once_flag makes concurrent first requests wait for a single global initialisation, which not
// every libcurl build allows from several threads at once.
void initialise_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using shell::http_fields::iequals;
using shell::http_fields::trim;

} // namespace

// Reads a decimal length with at most one leading plus: "+5" gives 5, while "++5", "-5", "5, 5"
// and a number beyond 64 bits give nothing. For get, no value means reading until the connection
// closes.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  // Bytes from 0x80 up are refused whether char is signed or not: they are either negative or
  // above 0x7E.
  for (char c : value)
    if (c < 0x20 || c > 0x7E)
      return std::nullopt;
  if (value.starts_with('+'))
    value.remove_prefix(1);
  if (value.empty())
    return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // from_chars stops at the first character that is not a digit, so the end has to be compared as
  // well as the error code.
  if (ec != std::errc() || end != value.data() + value.size())
    return std::nullopt;
  return n;
}

// Returns the first match when a name is repeated. The pointer goes into the given list and is
// valid only while that list is unchanged.
const std::string *find_header(const HeaderList &headers, std::string_view name) {
  for (const auto &[key, value] : headers)
    if (iequals(key, name))
      return &value;
  return nullptr;
}

namespace {

// State of one request. The handler pointers are borrowed from the arguments of get, so a Transfer
// must not outlive that call.
struct Transfer {
  CURL *easy = nullptr;
  const ResponseHandler *on_response = nullptr;
  const ChunkHandler *on_chunk = nullptr;
  BodyLength body_length = BodyLength::by_client;
  HeaderList headers;
  // The headers of a final response have all arrived: not an interim answer, nor a redirect
  // that the client follows.
  bool headers_complete = false;
  bool answered = false; // on_response was called
  bool stopped = false;  // on_response asked to stop, or the body is whole
  // Kept here because an exception must not travel through libcurl's C frames.
  std::exception_ptr failure;
  // BodyLength::read_here: the length the answer announced, and what has come of it.
  std::optional<std::uint64_t> length;
  // Counts only bytes passed to the chunk handler, so it never exceeds length when there is one.
  std::uint64_t received = 0;

  // Hands the final response to the caller once; false when the body is not wanted.
  bool answer() {
    // on_body asks again for each chunk; after the first call this only repeats the decision.
    if (answered)
      return !stopped;
    answered = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // An unreadable value leaves length empty, the same as no header at all.
    if (body_length == BodyLength::read_here)
      if (const std::string *value = find_header(headers, "Content-Length"))
        length = parse_content_length(*value);
    try {
      stopped = !(*on_response)(status, headers);
    } catch (...) {
      // A handler that throws also counts as a stop, so callers have to look at failure before
      // they take the stop as wanted.
      failure = std::current_exception();
      stopped = true;
    }
    return !stopped;
  }
};

// libcurl passes one complete header line per call. A return value other than the line's size
// would abort the transfer.
size_t on_header(char *data, size_t size, size_t count, void *user) {
  auto &t = *static_cast<Transfer *>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.headers.clear(); // a new response: a redirect or an interim one came before
    t.headers_complete = false;
    return line.size();
  }
  // The blank line ends a header block. Once the response has been handed over, a later one
  // belongs to trailers and must not change headers_complete.
  if (trim(line).empty() && !t.answered) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    // A 100 or a 302 with Location leaves this false because another response follows; a 200 or a
    // 304 without Location sets it.
    t.headers_complete =
        status >= 200 && !(status >= 300 && status <= 399 && find_header(t.headers, "Location"));
    return line.size();
  }
  // Splits at the first colon only, so a value such as a URL keeps its own. Lines without a colon
  // are skipped.
  if (auto colon = line.find(':'); colon != std::string_view::npos)
    t.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                           std::string(trim(line.substr(colon + 1))));
  return line.size();
}

size_t on_body(char *data, size_t size, size_t count, void *user) {
  auto &t = *static_cast<Transfer *>(user);
  std::size_t n = size * count;
  // The error return is the way to end the transfer from here; get recognises it by stopped or
  // failure.
  if (!t.answer())
    return CURL_WRITEFUNC_ERROR;
  // What lies past the announced length is not part of the answer.
  if (t.length)
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *t.length - t.received));
  try {
    if (n > 0)
      (*t.on_chunk)(std::string_view(data, n));
  } catch (...) {
    t.failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  t.received += n;
  // Ends the transfer as soon as the body is whole, without waiting for the server to close. An
  // announced length of 0 ends here too, without a call to the chunk handler.
  if (t.length && t.received == *t.length) {
    t.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

std::string client_failure(const std::string &url, CURLcode rc, std::string_view detail) {
  std::string text = "error sending request for url (" + url + "): " + curl_easy_strerror(rc);
  // The detail is libcurl's error buffer or a text from get; when it is empty, the general message
  // stands alone.
  if (!detail.empty())
    text += ": " + std::string(detail);
  return text;
}

} // namespace

std::string status_line(long status) {
  std::string_view reason = shell::plugins::http::status_text(status);
  // A code without a known reason still gets a second part, so the line keeps its shape.
  return std::to_string(status) + " " +
         (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

// Returns normally when the body is complete or when a handler asked to stop. It throws a network
// Error when the transfer fails, and rethrows whatever a handler threw. The HTTP status is not
// judged here; a 404 reaches on_response like any other answer.
void get(const std::string &url, const HeaderList &headers, const TransportOptions &options,
         const ResponseHandler &on_response, const ChunkHandler &on_chunk, BodyLength length) {
  initialise_curl();
  shell::CurlEasy easy(curl_easy_init());
  if (!easy)
    throw Error(ErrorKind::network, "cannot create an HTTP request");
  CURL *h = easy.get();
  // Zeroed so that it reads as empty when libcurl fails without writing a detail.
  char error[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.easy = h;
  transfer.on_response = &on_response;
  transfer.on_chunk = &on_chunk;
  transfer.body_length = length;

  // A copy, because a Connection header may be added; one set by the caller is kept instead.
  HeaderList sent = headers;
  // Without a length the client can read, the connection's end is the body's end.
  if (length == BodyLength::read_here && !find_header(sent, "Connection"))
    sent.emplace_back("Connection", "close");
  shell::CurlSlist header_list;
  for (const auto &[name, value] : sent) {
    // A line break would start another header line, and a NUL would cut the text passed as a C
    // string. The explicit length 3 keeps the NUL in the set of characters searched for.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      throw Error(ErrorKind::network, "invalid header value for " + name);
    // Append returns the head of the list, which after the first entry is the pointer already
    // owned. Hence the release before the reset, which would otherwise free the list it is taking
    // over. On failure the old list is still owned and is freed by the throw.
    curl_slist *grown = curl_slist_append(header_list.get(), (name + ": " + value).c_str());
    if (!grown)
      throw Error(ErrorKind::network, "cannot build the request headers");
    (void)header_list.release();
    header_list.reset(grown);
  }
  shell::CurlSlist connect_to;
  for (const auto &entry : options.connect_to) {
    curl_slist *grown = curl_slist_append(connect_to.get(), entry.c_str());
    (void)connect_to.release();
    connect_to.reset(grown);
  }

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  shell::use_verified_https_only(h);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
  // Gives up when less than one byte per second arrives for low_speed_seconds, so this pair does
  // not cut off a slow download that keeps moving.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.low_speed_seconds);
  curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  // libcurl keeps the pointer and does not copy the list, so header_list has to live until the
  // transfer is over; the same holds for connect_to below.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  if (length == BodyLength::read_here) {
    // Keeps libcurl from acting on the header's value; on_body and the check at the end of get
    // count the bytes instead.
    curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    // Over HTTP/2 the protocol layer below libcurl judges the value itself and resets the stream
    // on one it cannot read; the body's end told by the connection's close is HTTP/1.1's too.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  if (options.ca_file)
    curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
  if (connect_to)
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  // Blocks until the transfer ends and runs both callbacks on this thread.
  const CURLcode rc = curl_easy_perform(h);
  // Checked before rc, because a stored exception made the callback abort and rc would show only a
  // write error.
  if (transfer.failure)
    std::rethrow_exception(transfer.failure);
  // A wanted stop also comes back as a write error, so it has to be recognised before rc is looked
  // at.
  if (transfer.stopped)
    return;
  if (rc != CURLE_OK) {
    // An answer whose body broke off before its first byte is still an answer.
    if (transfer.headers_complete && !transfer.answer()) {
      if (transfer.failure)
        std::rethrow_exception(transfer.failure);
      return;
    }
    // Also reached when the caller accepted the response and the connection then broke, so
    // on_response may already have run when this throws.
    throw Error(ErrorKind::network, client_failure(url, rc, error));
  }
  // A response without a body reaches the caller here.
  if (!transfer.answer()) {
    if (transfer.failure)
      std::rethrow_exception(transfer.failure);
    return;
  }
  // With Content-Length ignored, libcurl takes an early close for a normal end. If 100 bytes were
  // announced and 60 came, this reports 40 remaining.
  if (transfer.length && transfer.received < *transfer.length)
    throw Error(ErrorKind::network,
                client_failure(url, CURLE_PARTIAL_FILE,
                               "transfer closed with " +
                                   std::to_string(*transfer.length - transfer.received) +
                                   " bytes remaining to read"));
}

// Holds the whole body in memory. An exception from get passes through, so a partial body is not
// returned.
Response get_whole(const std::string &url, const HeaderList &headers,
                   const TransportOptions &options) {
  Response response;
  get(
      url, headers, options,
      [&](long status, const HeaderList &received) {
        response.status = status;
        // Copied, because the list belongs to the Transfer, which is gone when get returns.
        response.headers = received;
        return true;
      },
      [&](std::string_view chunk) { response.body.append(chunk); });
  return response;
}

} // namespace pelmora::updater
