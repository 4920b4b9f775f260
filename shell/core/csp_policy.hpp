#pragma once
// The content security policy header of a served page: the definition's policy with the page's
// hashes and nonces added.

#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace shell {

struct PageNonces {
  std::vector<std::string> script;
  std::vector<std::string> style;
};

// Replaces each nonce marker in `page` by a fresh random number and returns the numbers, for the
// policy to allow.
PageNonces insert_nonces(std::string &page);

// The policy split into directives; 'self' and the nonces and hashes of each kind added to its
// directive (created when absent); written back as "name sources; name sources".
std::string policy_header(std::string_view policy, const std::vector<CspHash> &hashes,
                          const PageNonces &nonces);

} // namespace shell
