#pragma once
// Release versions: the manifest's text (leading "v"s dropped) and the order that decides whether
// a release is newer than the running one.

#include <string>
#include <string_view>

#include "shell/definition.hpp"
#include "shell/result.hpp"

namespace pelmora::updater {

// Drops every leading 'v', then parses strict semantic-version text.
shell::Result<shell::SemVer> parse_release_version(std::string_view text);

// Semantic-versioning precedence, then build metadata as the last tie-break: none is lowest;
// identifier by identifier, numbers below words, numbers by value (fewer leading zeros lower),
// words in ASCII order, a shorter list lower when it is a prefix of the other.
// Negative, zero or positive as a is below, equal to or above b.
int compare_versions(const shell::SemVer &a, const shell::SemVer &b);

std::string version_text(const shell::SemVer &v);

} // namespace pelmora::updater
