#pragma once
// A real HTTPS server on 127.0.0.1 with a certificate made for the test run.

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace shell::plugins::testing {

// A self-signed certificate for the video site's names and localhost, made with the openssl CLI in
// `dir`. Returns the paths of the certificate (also the trust anchor) and the key.
struct TestCertificate {
  std::filesystem::path cert;
  std::filesystem::path key;
};
TestCertificate make_test_certificate(const std::filesystem::path &dir);

class TlsServer {
public:
  explicit TlsServer(const TestCertificate &certificate);
  ~TlsServer();
  httplib::SSLServer &routes() { return *server_; }
  // Starts serving; call after the routes are set.
  void start();
  int port() const { return port_; }
  // CURLOPT_CONNECT_TO entry sending every host and port here.
  std::string connect_to() const { return "::127.0.0.1:" + std::to_string(port_); }

private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

} // namespace shell::plugins::testing
