#include "shell/assets.hpp"

#include <array>

#include "csp_policy.hpp"
#include "media_type.hpp"
#include "shell/percent_decoding.hpp"
#include "utf8_repair.hpp"

namespace shell {

std::optional<ServedAsset> serve_asset(const AssetTable &table, std::string_view csp_policy,
                                       std::string_view path) {
  if (path.ends_with('/'))
    path.remove_suffix(1);
  std::string p = to_utf8_lossy(percent_decode(path));
  if (p.starts_with('/'))
    p.erase(0, 1);
  if (p.empty())
    p = "index.html";

  // Only exact keys of the table are ever looked up, so no path reaches outside it.
  const std::array<std::string, 4> candidates{"/" + p, "/" + p + ".html", "/" + p + "/index.html",
                                              "/index.html"};
  for (const auto &key : candidates) {
    auto body = table.get(key);
    if (!body)
      continue;
    ServedAsset asset;
    asset.mime_type = media_type(key, *body);
    if (key.ends_with(".html")) {
      std::string page = to_utf8_lossy(
          std::string_view(reinterpret_cast<const char *>(body->data()), body->size()));
      // An empty policy text means the definition has none: no header, and nothing to add to.
      if (!csp_policy.empty()) {
        const PageNonces nonces = insert_nonces(page);
        asset.content_security_policy = policy_header(csp_policy, table.csp_hashes(key), nonces);
      }
      asset.body.assign(page.begin(), page.end());
    } else {
      asset.body = std::move(*body);
    }
    return asset;
  }
  return std::nullopt;
}

} // namespace shell
