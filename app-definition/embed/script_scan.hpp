#pragma once
// Finds the script elements of a built HTML page. The pages come from the front-end build, so
// this reads plain, well-formed markup: elements, quoted or bare attributes and comments.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::embed {

struct ScriptElement {
  std::optional<std::string> type;
  std::optional<std::string> src;
  std::string text; // the element's content, exactly as written
};

std::vector<ScriptElement> scan_scripts(std::string_view html);

} // namespace pelmora::embed
