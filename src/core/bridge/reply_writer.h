// The reply texts the page receives: compact JSON, written in runs of plain
// text rather than one character at a time, with U+FFFD in place of invalid
// UTF-8 (instead of failing the reply).
#pragma once

#include <string>

#include "core/base/json.h"
#include "core/base/result.h"

namespace tarnel {

/// The reply text `{"ok": true, "result": …}` or `{"ok": false, "error": "…"}`,
/// compact, as `to_json_text` writes it except that characters outside ASCII
/// are escaped (`\u00e9`) unless more than about a third of the text's bytes
/// belong to them: a reply made of ASCII only reaches the page as an 8-bit
/// string, half the size and copied rather than converted on its way.
/// A result made by `prepared_reply` already is one and is passed on as it is.
std::string reply_text(Result<Json> result);

/// The text of `{"ok": true, "result": value}`, written as `reply_text` does.
std::string ok_reply_text(const Json& value);

/// Serialises JSON for the page, compact, exactly as the JSON library does
/// with U+FFFD in place of invalid UTF-8 (instead of failing the reply).
std::string to_json_text(const Json& value);

}  // namespace tarnel
