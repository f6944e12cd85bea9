// Byte and text conversions of the file-system facility: how file bytes
// cross the JSON bridge (base64) and how file bytes become text (strict or
// lenient UTF-8, a byte-order mark always kept).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/utf8.h"

namespace tarnel::fs {

/// Standard base64 (RFC 4648 alphabet, with "=" padding).
std::string base64_encode(std::string_view bytes);

/// Decodes standard base64; padding is optional, whitespace and any other
/// character outside the alphabet make the text invalid (nothing returned).
std::optional<std::string> base64_decode(std::string_view text);

/// Whether bytes are well-formed UTF-8 (no surrogates, no overlong forms).
using tarnel::is_valid_utf8;

/// Decodes like a WHATWG TextDecoder("utf-8") without BOM removal: every
/// maximal invalid subpart, including a sequence cut short at the end,
/// becomes one U+FFFD. The result is well-formed UTF-8.
std::string decode_utf8_lossy(std::string_view bytes);

/// Whether two UTF-8 texts are equal after simple lower-casing of every
/// code point (so "Plan.md" and "plan.md", or "Ärger" and "ärger").
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace tarnel::fs
