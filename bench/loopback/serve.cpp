// Serves the embedded front end on 127.0.0.1:<port> (0: any) exactly as the application does,
// prints the port, and runs until standard input closes.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app-definition/definition.hpp"
#include "localhost/listener.hpp"
#include "localhost/plugin.hpp"
#include "localhost/server.hpp"

int main(int argc, char **argv) {
  const auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
  const shell::Definition definition = pelmora::app_definition::build();
  auto bound = pelmora::localhost::listen_on("127.0.0.1", port);
  if (auto *error = std::get_if<std::string>(&bound)) {
    std::cerr << "cannot listen: " << *error << "\n";
    return 1;
  }
  pelmora::localhost::Server server(std::move(std::get<pelmora::localhost::Listener>(bound)),
                                    pelmora::localhost::definition_lookup(definition));
  std::cout << server.port() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
