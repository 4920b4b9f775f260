#include "glob.hpp"

#include <cstddef>
#include <optional>

namespace shell::glob {
namespace {

// Matches `c` against the class starting at pattern[i] == '['. Returns the index just past the
// closing bracket and whether `c` is in the class, or nothing when the bracket never closes (the
// '[' is then an ordinary character).
struct ClassResult {
  std::size_t next;
  bool matched;
};

std::optional<ClassResult> match_class(std::string_view p, std::size_t i, char c) {
  std::size_t j = i + 1;
  bool negate = false;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    negate = true;
    ++j;
  }
  bool found = false;
  bool first = true;
  while (j < p.size() && (p[j] != ']' || first)) {
    first = false;
    unsigned char lo = static_cast<unsigned char>(p[j]);
    unsigned char hi = lo;
    if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
      hi = static_cast<unsigned char>(p[j + 2]);
      j += 3;
    } else {
      ++j;
    }
    auto uc = static_cast<unsigned char>(c);
    if (lo <= uc && uc <= hi)
      found = true;
  }
  if (j >= p.size())
    return std::nullopt;
  return ClassResult{j + 1, found != negate};
}

} // namespace

bool match(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0;
  // Position to resume from when a later part fails: the last '*' seen and the text it covers.
  std::optional<std::size_t> star_p;
  std::size_t star_t = 0;
  while (ti < t.size()) {
    if (pi < p.size()) {
      char pc = p[pi];
      if (pc == '*') {
        star_p = ++pi;
        star_t = ti;
        continue;
      }
      if (pc == '?') {
        ++pi;
        ++ti;
        continue;
      }
      if (pc == '[') {
        if (auto cls = match_class(p, pi, t[ti])) {
          if (cls->matched) {
            pi = cls->next;
            ++ti;
            continue;
          }
        } else if (t[ti] == '[') {
          ++pi;
          ++ti;
          continue;
        }
      } else if (pc == t[ti]) {
        ++pi;
        ++ti;
        continue;
      }
    }
    if (!star_p)
      return false;
    pi = *star_p;
    ti = ++star_t;
  }
  while (pi < p.size() && p[pi] == '*')
    ++pi;
  return pi == p.size();
}

} // namespace shell::glob
