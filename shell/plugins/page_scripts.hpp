#pragma once
// The link-click scripts that plugins add to every page (sources in shell/page/injected/).

#include <string_view>

namespace shell::plugins {

std::string_view launcher_link_click_script();
std::string_view opener_link_click_script();

} // namespace shell::plugins
