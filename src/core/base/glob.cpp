/*
 * Matches text against a wildcard pattern and escapes text so that it matches only itself. On a
 * mismatch the matcher returns to the latest star and lets it take one more character. Without a
 * star to return to, the match fails.
 */
#include "core/base/glob.h"

#include <vector>

namespace tarnel {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point per star: linear in practice
  // and never recursive, whatever the pattern.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star_p = std::string_view::npos;
  std::size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      star_p = p;
      star_t = t;
      continue;
    }
    if (p < pattern.size()) {
      bool escaped = pattern[p] == '\\' && p + 1 < pattern.size();
      char want = escaped ? pattern[p + 1] : pattern[p];
      if ((!escaped && want == '?') || want == text[t]) {
        p += escaped ? 2 : 1;
        ++t;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    // With *ab on aab, b fails against the second a, so the star takes the first a and matching
    // resumes at index 1.
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string glob_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace tarnel
