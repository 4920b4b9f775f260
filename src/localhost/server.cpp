#include "server.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "request_path.hpp"

namespace pelmora::localhost {
namespace {

// Request lines and headers must fit here; a longer request is refused by the HTTP layer (414 or
// 431). About 8 KiB of request target still fits, as in common servers.
constexpr std::size_t connection_memory = 16 * 1024;

// One request in flight: its target exactly as the client wrote it, query and all.
struct Exchange {
  std::string target;
  bool headers_seen = false;
};

void *on_request_line(void *, const char *uri, MHD_Connection *) {
  try {
    return new Exchange{uri ? uri : "", false};
  } catch (const std::bad_alloc &) {
    return nullptr; // the handler then closes the connection
  }
}

void on_completed(void *, MHD_Connection *, void **exchange, MHD_RequestTerminationCode) {
  delete static_cast<Exchange *>(*exchange);
  *exchange = nullptr;
}

bool valid_header_value(const std::string &value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

MHD_Result send_nothing(MHD_Connection *connection, unsigned status) {
  MHD_Response *response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  if (!response)
    return MHD_NO;
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

// The answer goes out from the decoded buffer itself, which the response owns until it is sent.
MHD_Result send_asset(MHD_Connection *connection, std::unique_ptr<shell::ServedAsset> asset) {
  MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
      asset->body.size(), asset->body.data(),
      [](void *owned) { delete static_cast<shell::ServedAsset *>(owned); }, asset.get());
  if (!response)
    return send_nothing(connection, MHD_HTTP_INTERNAL_SERVER_ERROR);
  const shell::ServedAsset &held = *asset.release();
  // A value that is no valid header value is left out of the answer.
  if (valid_header_value(held.mime_type))
    MHD_add_response_header(response, "Content-Type", held.mime_type.c_str());
  if (held.content_security_policy && valid_header_value(*held.content_security_policy))
    MHD_add_response_header(response, "Content-Security-Policy",
                            held.content_security_policy->c_str());
  const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return queued;
}

// The method, the headers and the body play no part in the answer; a body is read and dropped so
// the connection can carry the next request. The HTTP layer sends a HEAD answer's head alone.
MHD_Result on_request(void *self, MHD_Connection *connection, const char *, const char *,
                      const char *, const char *, std::size_t *upload_size, void **state) {
  auto *exchange = static_cast<Exchange *>(*state);
  if (!exchange)
    return MHD_NO;
  if (!exchange->headers_seen) {
    exchange->headers_seen = true;
    return MHD_YES;
  }
  if (*upload_size != 0) {
    *upload_size = 0;
    return MHD_YES;
  }
  const auto &lookup = *static_cast<const AssetLookup *>(self);
  try {
    auto asset = lookup(request_path(exchange->target));
    if (!asset)
      return send_nothing(connection, MHD_HTTP_INTERNAL_SERVER_ERROR);
    return send_asset(connection, std::make_unique<shell::ServedAsset>(std::move(*asset)));
  } catch (const std::exception &) {
    return send_nothing(connection, MHD_HTTP_INTERNAL_SERVER_ERROR);
  }
}

} // namespace

Server::Server(Listener listener, AssetLookup lookup, ServerLimits limits)
    : lookup_(std::move(lookup)), port_(listener.port()) {
  // A probed socket may be bound but not yet listening; listening again only resets the backlog.
  ::listen(listener.fd(), SOMAXCONN);
  ::fcntl(listener.fd(), F_SETFL, ::fcntl(listener.fd(), F_GETFL) | O_NONBLOCK);
  const int fd = listener.release();
  daemon_ = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_TURBO, 0, nullptr, nullptr, &on_request,
      &lookup_, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE, limits.workers,
      MHD_OPTION_CONNECTION_LIMIT, limits.max_connections, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(limits.idle_timeout.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      connection_memory, MHD_OPTION_URI_LOG_CALLBACK, &on_request_line, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr, MHD_OPTION_END);
  if (!daemon_) {
    if (::fcntl(fd, F_GETFD) != -1)
      ::close(fd);
    throw std::runtime_error("the HTTP layer could not start its threads");
  }
}

Server::~Server() { stop(); }

void Server::stop_accepting() {
  if (!daemon_ || !accepting_)
    return;
  accepting_ = false;
  const MHD_socket fd = MHD_quiesce_daemon(daemon_);
  if (fd != MHD_INVALID_SOCKET)
    ::close(fd);
}

void Server::stop() {
  if (!daemon_)
    return;
  stop_accepting();
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

} // namespace pelmora::localhost
