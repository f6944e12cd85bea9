// The glob matching of the permission tables: window labels, file-system
// scope entries and URL patterns.
#pragma once

#include <string>
#include <string_view>

namespace tarnel {

/// Matches the whole `text` against `pattern`: "*" any run of characters
/// (including "/"), "?" any one character, "\" makes the next character
/// literal; everything else matches itself, byte for byte.
bool glob_match(std::string_view pattern, std::string_view text);

/// `text` with every glob special character made literal.
std::string glob_escape(std::string_view text);

}  // namespace tarnel
