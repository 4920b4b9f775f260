#include <csignal>
#include <exception>

#include "lib.hpp"
#include "shell/failure.hpp"
#include "shell/gtk.hpp"

namespace pelmora {

void main(int argc, char** argv) { pelmora_lib::run(shell::gtk::make_backend(argc, argv)); }

} // namespace pelmora

int main(int argc, char** argv) {
  // A write to a peer that has gone away fails in the writing code instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    pelmora::main(argc, argv);
  } catch (const shell::Failure&) {
    return 101;
  }
  return 0;
}
