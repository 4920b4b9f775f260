#pragma once
// The opener service: addresses handed to the system's default handler.

#include <string>

#include "shell/plugin.hpp"
#include "shell/result.hpp"

namespace shell::plugins {

class OpenerPlugin : public Plugin {
public:
  OpenerPlugin();

  // For native callers: opens `url` with the default handler, naming no program. Main thread. The
  // page's calls go through the scope check first; this does not.
  Result<void> open_url(App &app, const std::string &url) const;

  std::vector<std::string> page_scripts() const override;
};

} // namespace shell::plugins
