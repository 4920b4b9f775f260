#include "server.hpp"

#include <string>

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "connection_pool.hpp"
#include "request_path.hpp"

namespace pelmora::localhost {

// httplib binds its own sockets; this hands it the one we already hold.
class Server::Http : public httplib::Server {
public:
  bool serve(int fd) {
    svr_sock_ = fd;
    return listen_after_bind();
  }
};

namespace {

constexpr std::size_t max_request_body = 1 << 20;
constexpr int keep_alive_requests = 100;
constexpr int keep_alive_idle_seconds = 2;

void answer(const AssetLookup &lookup, const httplib::Request &req, httplib::Response &res) {
  // The stored files are sent as they are: httplib would otherwise compress text answers for a
  // client that accepts it, and answer Range requests with parts. The request is the library's
  // own non-const object, handed to us as const.
  auto &mutable_req = const_cast<httplib::Request &>(req);
  mutable_req.headers.erase("Accept-Encoding");
  mutable_req.ranges.clear();

  auto asset = lookup(request_path(req.target));
  if (!asset) {
    res.status = 500;
    return;
  }
  res.status = 200;
  res.body.assign(asset->body.begin(), asset->body.end());
  // set_header leaves out a value holding CR or LF.
  res.set_header("Content-Type", asset->mime_type);
  if (asset->content_security_policy)
    res.set_header("Content-Security-Policy", *asset->content_security_policy);
}

} // namespace

Server::Server(Listener listener, AssetLookup lookup) : http_(std::make_unique<Http>()) {
  port_ = listener.port();
  auto handler = [lookup = std::move(lookup)](const httplib::Request &req, httplib::Response &res) {
    answer(lookup, req, res);
  };
  // Every path, newlines included (a decoded %0A), for every method httplib knows.
  const std::string any = "[\\s\\S]*";
  http_->Get(any, handler); // HEAD too: httplib sends the same head without the body
  http_->Post(any, handler);
  http_->Put(any, handler);
  http_->Patch(any, handler);
  http_->Delete(any, handler);
  http_->Options(any, handler);
  http_->new_task_queue = [] { return new ConnectionPool(); };
  http_->set_keep_alive_max_count(keep_alive_requests);
  http_->set_keep_alive_timeout(keep_alive_idle_seconds);
  http_->set_payload_max_length(max_request_body);

  // A probed socket may be bound but not yet listening; listening again only resets the backlog.
  ::listen(listener.fd(), SOMAXCONN);
  // httplib writes a head and a body separately; with Nagle's algorithm the body then waits for
  // the client's delayed acknowledgement on every answer. Accepted sockets inherit this.
  int on = 1;
  ::setsockopt(listener.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  int fd = listener.release();
  loop_ = std::thread([this, fd] {
    http_->serve(fd);
    loop_done_ = true;
  });
}

Server::~Server() { stop(); }

void Server::stop_accepting() {
  if (!loop_.joinable())
    return;
  // httplib's stop() only takes effect once its loop runs; a server stopped right after it was
  // built waits for that moment.
  while (!http_->is_running() && !loop_done_)
    std::this_thread::yield();
  http_->stop();
}

void Server::stop() {
  stop_accepting();
  if (loop_.joinable())
    loop_.join();
}

} // namespace pelmora::localhost
