#pragma once
// The updater's HTTPS client on libcurl: https only, also for redirects (at most 10), the server's
// certificate always verified, the system's proxy settings, and time-outs for a server that does
// not connect or stops sending.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora::updater {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct TransportOptions {
  std::string user_agent;
  long connect_timeout_seconds = 30;
  // A transfer below one byte a second for this long is ended.
  long low_speed_seconds = 60;
  // Test builds: an extra trust anchor file and CURLOPT_CONNECT_TO entries.
  std::optional<std::string> ca_file;
  std::vector<std::string> connect_to;
};

struct Response {
  long status = 0;
  HeaderList headers; // of the final response
  std::string body;
};

// Called once the final response's status and headers are known, before any body byte (also when
// the body breaks off before its first byte: its status tells what the failure means); false
// ends the transfer there without an error.
using ResponseHandler = std::function<bool(long status, const HeaderList &headers)>;
// Called per received piece of the body, in order. May throw to end the transfer.
using ChunkHandler = std::function<void(std::string_view chunk)>;

// Who reads the answer's Content-Length.
enum class BodyLength {
  // libcurl, which fails the whole transfer on a value it cannot read.
  by_client,
  // The transport, as parse_content_length reads it, and libcurl not at all: a value it reads
  // ends the body there (fewer bytes before the connection closes is a failure); any other value
  // counts as absent and the body ends when the server closes the connection, which the request
  // asks it to do. Always over HTTP/1.1, whatever the server offers.
  read_here,
};

// A Content-Length value as a byte count: visible ASCII, an optional '+', then decimal digits
// that fit in 64 bits. Nothing otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// GET `url`. Throws Error(network) with the client's text when there is no response or the body
// cannot be read; exceptions of the handlers pass through unchanged.
void get(const std::string &url, const HeaderList &headers, const TransportOptions &options,
         const ResponseHandler &on_response, const ChunkHandler &on_chunk,
         BodyLength length = BodyLength::by_client);

// GET with the whole body read into memory.
Response get_whole(const std::string &url, const HeaderList &headers,
                   const TransportOptions &options);

// "404 Not Found"; "<code> <unknown status code>" for a code without a reason phrase.
std::string status_line(long status);

// Case-insensitive header lookup; the first match.
const std::string *find_header(const HeaderList &headers, std::string_view name);

} // namespace pelmora::updater
