#pragma once

#include <string_view>

#include "core/base/json.h"

namespace tarnel {

/// The value of a JSON text, exactly as `Json::parse(text, nullptr, false)`
/// gives it (a discarded value for a text that is not JSON), but reading
/// long strings a run of bytes at a time: the page's requests carry whole
/// notes, and the library's parser handles them one character at a time.
Json read_json_text(std::string_view text);

}  // namespace tarnel
