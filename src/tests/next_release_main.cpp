// The program one minor version later, for the end-to-end update journey: the release that an
// installed test build finds, installs and restarts into.

#include "app-definition/definition.hpp"
#include "lib.hpp"
#include "shell/gtk.hpp"
#include "updater/version.hpp"

int main(int argc, char **argv) {
  return pelmora_lib::enter([&] {
    pelmora_lib::run(shell::gtk::make_backend(argc, argv), [] {
      shell::Definition definition = pelmora::app_definition::build();
      definition.package.version.minor += 1;
      definition.package.version.patch = 0;
      definition.version = pelmora::updater::version_text(definition.package.version);
      return definition;
    });
  });
}
