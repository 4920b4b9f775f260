#include "server.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

} // namespace

unsigned default_workers() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u); }

// One request in flight: its target exactly as the client wrote it, query and all, and where it
// stands. While a worker looks the answer up the connection is suspended, so the HTTP thread
// touches the exchange again only after the worker has resumed it.
struct Server::Exchange {
  enum class Stage { head, body, queued, cancelled };
  std::string target;
  Stage stage = Stage::head;
  MHD_Connection *connection = nullptr;
  std::optional<shell::ServedAsset> answer;
};

// Requests waiting for a worker, answered in the order they arrived.
class Server::Queue {
public:
  Queue(const AssetLookup &lookup, unsigned workers) : lookup_(lookup) {
    threads_.reserve(workers);
    try {
      for (unsigned i = 0; i < workers; ++i)
        threads_.emplace_back([this] { work(); });
    } catch (const std::system_error &) {
      stop();
      throw std::runtime_error("the HTTP layer could not start its threads");
    }
  }
  ~Queue() { stop(); }

  // `exchange`'s connection is suspended; it is resumed once its answer is ready, or at once,
  // unanswered, when the queue has stopped.
  void push(Exchange *exchange) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        waiting_.push_back(exchange);
        wake_.notify_one();
        return;
      }
    }
    exchange->stage = Exchange::Stage::cancelled;
    MHD_resume_connection(exchange->connection);
  }

  // Requests still waiting are resumed unanswered (their connections are then closed), and the
  // workers end once the one in hand is done: every suspended connection is resumed on return.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto &thread : threads_)
      if (thread.joinable())
        thread.join();
  }

private:
  void work() {
    for (;;) {
      Exchange *exchange = nullptr;
      bool cancelled = false;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty())
          return;
        exchange = waiting_.front();
        waiting_.pop_front();
        cancelled = stopping_;
      }
      if (cancelled) {
        exchange->stage = Exchange::Stage::cancelled;
      } else {
        try {
          exchange->answer = lookup_(request_path(exchange->target));
        } catch (const std::exception &) {
          exchange->answer.reset(); // answered as a lookup that found nothing
        }
      }
      MHD_resume_connection(exchange->connection);
    }
  }

  const AssetLookup &lookup_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Exchange *> waiting_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

namespace {

void *on_request_line(void *, const char *uri, MHD_Connection *connection) {
  try {
    return new Server::Exchange{uri ? uri : "", Server::Exchange::Stage::head, connection, {}};
  } catch (const std::bad_alloc &) {
    return nullptr; // the handler then closes the connection
  }
}

void on_completed(void *, MHD_Connection *, void **exchange, MHD_RequestTerminationCode) {
  delete static_cast<Server::Exchange *>(*exchange);
  *exchange = nullptr;
}

// The method, the headers and the body play no part in the answer; a body is read and dropped so
// the connection can carry the next request. The HTTP layer sends a HEAD answer's head alone.
MHD_Result on_request(void *queue, MHD_Connection *connection, const char *, const char *,
                      const char *, const char *, std::size_t *upload_size, void **state) {
  using Stage = Server::Exchange::Stage;
  auto *exchange = static_cast<Server::Exchange *>(*state);
  if (!exchange)
    return MHD_NO;
  switch (exchange->stage) {
  case Stage::head:
    exchange->stage = Stage::body;
    return MHD_YES;
  case Stage::body:
    if (*upload_size != 0) {
      *upload_size = 0;
      return MHD_YES;
    }
    // Suspended before a worker can see it, so the worker's resume always finds it suspended.
    exchange->stage = Stage::queued;
    MHD_suspend_connection(connection);
    static_cast<Server::Queue *>(queue)->push(exchange);
    return MHD_YES;
  case Stage::queued:
    if (!exchange->answer)
      return send_nothing(connection, MHD_HTTP_INTERNAL_SERVER_ERROR);
    return send_asset(connection,
                      std::make_unique<shell::ServedAsset>(std::move(*exchange->answer)));
  case Stage::cancelled:
    break;
  }
  return MHD_NO;
}

} // namespace

Server::Server(Listener listener, AssetLookup lookup, ServerLimits limits)
    : lookup_(std::move(lookup)),
      queue_(std::make_unique<Queue>(lookup_, std::max(1u, limits.workers))),
      port_(listener.port()) {
  // A probed socket may be bound but not yet listening; listening again only resets the backlog.
  ::listen(listener.fd(), SOMAXCONN);
  ::fcntl(listener.fd(), F_SETFL, ::fcntl(listener.fd(), F_GETFL) | O_NONBLOCK);
  const int fd = listener.release();
  daemon_ = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO, 0, nullptr, nullptr,
      &on_request, queue_.get(), MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT,
      limits.max_connections, MHD_OPTION_CONNECTION_TIMEOUT,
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
  queue_->stop(); // the HTTP layer must not be stopped with a connection still suspended
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

} // namespace pelmora::localhost
