// Reading a command's JSON arguments with the texts the page relies on: a
// missing key and a value of the wrong JSON type each have one fixed wording,
// prefixed with the key and the command.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/path_text.h"
#include "core/base/result.h"

namespace tarnel {

/// How an unexpected JSON value is named in type errors: "null",
/// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
/// "sequence" or "map".
std::string describe_unexpected(const Json& value);

/// "invalid type: <found>, expected <expected>".
std::string invalid_type(const Json& value, std::string_view expected);

/// "invalid args `<key>` for command `<command>`: <reason>".
std::string arg_error(std::string_view key, std::string_view command, std::string_view reason);

/// The value of `key` in the top-level arguments object; a missing key (or
/// arguments that are not an object) fails with the bridge's missing-key text.
Result<const Json*> require_arg(const Json& args, std::string_view key, std::string_view command);

/// A required string argument; null and other types are not converted.
Result<std::string> read_string_arg(const Json& args, std::string_view key, std::string_view command);

/// The same, moved out of `args` (a long text is not copied); `args` keeps
/// the key with an unspecified string.
Result<std::string> take_string_arg(Json& args, std::string_view key, std::string_view command);

/// A required array of strings, order and duplicates kept.
Result<std::vector<std::string>> read_string_list(const Json& args, std::string_view key, std::string_view command);

/// A required string argument that names a file (see `path_text_fault`).
Result<std::string> read_path_arg(const Json& args, std::string_view key, std::string_view command);

/// A required array of paths, order and duplicates kept.
Result<std::vector<std::string>> read_path_list(const Json& args, std::string_view key, std::string_view command);

}  // namespace tarnel
