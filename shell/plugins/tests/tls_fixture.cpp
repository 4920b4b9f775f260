/*
 * Makes a self-signed certificate with the openssl command and serves HTTPS with it on a free
 * loopback port. A test makes the certificate, constructs the server from it, adds handlers
 * through routes() and then calls start(), which sets the port that port() and connect_to()
 * report. Requests are served on a thread of their own until the destructor stops the server and
 * joins that thread.
 */
#include "tls_fixture.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace shell::plugins::testing {

TestCertificate make_test_certificate(const std::filesystem::path &dir) {
  TestCertificate made{dir / "cert.pem", dir / "key.pem"};
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt "
                              "ec_paramgen_curve:prime256v1 -nodes -days 2"
                              " -subj /CN=localhost"
                              " -addext "
                              "subjectAltName=DNS:localhost,DNS:youtube.com,"
                              "DNS:*.youtube.com,DNS:evil.example"
                              " -keyout '" +
                              made.key.string() + "' -out '" + made.cert.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("openssl could not make the test certificate");
  return made;
}

TlsServer::TlsServer(const TestCertificate &certificate)
    : server_(
          std::make_unique<httplib::SSLServer>(certificate.cert.c_str(), certificate.key.c_str())) {
  if (!server_->is_valid())
    throw std::runtime_error("the TLS test server could not load its certificate");
}

void TlsServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0)
    throw std::runtime_error("the TLS test server could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Returning only once the server runs lets a test connect straight after start().
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TlsServer::~TlsServer() {
  server_->stop();
  // Without start() there is no thread to join.
  if (thread_.joinable())
    thread_.join();
}

} // namespace shell::plugins::testing
