/*
 * Runs the application on a GTK backend inside pelmora_lib::enter, whose result becomes the exit
 * code.
 */
#include "lib.hpp"
#include "shell/gtk.hpp"

namespace pelmora {

void main(int argc, char **argv) { pelmora_lib::run(shell::gtk::make_backend(argc, argv)); }

} // namespace pelmora

int main(int argc, char **argv) {
  return pelmora_lib::enter([&] { pelmora::main(argc, argv); });
}
