#include "launcher_rule.hpp"

#include <regex>
#include <string>

namespace shell::plugins {

bool may_launch(std::string_view address) {
  // [\s\S] rather than '.': "any character" includes line breaks.
  static const std::regex rule(R"(^(mailto:|tel:|https?://)\w+[\s\S]+$)");
  return std::regex_match(std::string(address), rule);
}

} // namespace shell::plugins
