// Readers for the optional parts of facility arguments, with the bridge's
// wording ("invalid args `<key>` for command `<command>`: …"). Required
// strings and string lists use the shell's readers in core/command_args.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bridge/command_args.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace tarnel {

/// The object under `key` ("options" for most commands); an absent key or
/// null gives an empty object, any other non-object value fails.
Result<Json> read_options_arg(const Json& args, std::string_view key, std::string_view command);

/// `object[field]` as a boolean; absent or null gives nothing. Errors name
/// `key`, the top-level argument the object came from.
Result<std::optional<bool>> read_optional_bool(const Json& object, std::string_view field, std::string_view key,
                                               std::string_view command);

/// `object[field]` as a non-negative integer (a JSON number without a
/// fraction); absent or null gives nothing.
Result<std::optional<std::uint64_t>> read_optional_uint(const Json& object, std::string_view field,
                                                        std::string_view key, std::string_view command);

/// `object[field]` as a string; absent or null gives nothing.
Result<std::optional<std::string>> read_optional_string(const Json& object, std::string_view field,
                                                        std::string_view key, std::string_view command);

/// `args[key]` as a finite number.
Result<double> read_number_arg(const Json& args, std::string_view key, std::string_view command);

/// `args[key]`, which must be a map (the command reads its fields), moved
/// out of `args`.
Result<Json> take_map_arg(Json& args, std::string_view key, std::string_view command);

/// `args[key]` as the id of a watch: a whole number that fits 32 bits.
Result<std::uint32_t> read_watch_id(const Json& args, std::string_view key, std::string_view command);

}  // namespace tarnel
