/*
 * Gives each operation two entries, one per calling origin, both limited to "main"; the loopback
 * entry matches any port, and repeated names add further entries.
 */
#include "shell/testing/grants.hpp"

#include <optional>

namespace shell::testing {

std::shared_ptr<Grants> grants_for(const std::vector<std::string> &ops) {
  auto grants = std::make_shared<Grants>();
  for (const auto &op : ops) {
    for (CallingContext context :
         {CallingContext{EmbeddedContext{}}, CallingContext{RemoteContext{"http://localhost:*"}}})
      grants->grants[op].push_back(GrantEntry{context, {"main"}, {"main"}, std::nullopt});
  }
  return grants;
}

} // namespace shell::testing
