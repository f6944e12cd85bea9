/*
 * Reads typed values out of JSON arguments and words the errors for those of the wrong type. The
 * optional readers share one lookup that treats an absent field and null alike, and they return an
 * empty optional for both. The required readers go through require_arg() first and then check the
 * type. Errors name the top-level key, even when the wrong value sits in a field below it.
 */
#include "core/facilities/facility_args.h"

#include <cmath>
#include <utility>

namespace tarnel {
namespace {

// Something that is not an object also counts as having no field; read_options_arg() is the reader
// that reports such a value. The pointer goes into `object` and is valid while that stays
// unchanged.
const Json* optional_field(const Json& object, std::string_view field) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(field);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

Result<Json> read_options_arg(const Json& args, std::string_view key, std::string_view command) {
  const Json* value = optional_field(args, key);
  if (value == nullptr) return Json::object();
  if (!value->is_object()) return Error{arg_error(key, command, invalid_type(*value, "a map"))};
  return *value;
}

// There are three outcomes: an error, an empty optional, or a value. This lets a caller tell an
// explicit false from a field that was not given.
Result<std::optional<bool>> read_optional_bool(const Json& object, std::string_view field, std::string_view key,
                                               std::string_view command) {
  const Json* value = optional_field(object, field);
  if (value == nullptr) return std::optional<bool>();
  if (!value->is_boolean()) return Error{arg_error(key, command, invalid_type(*value, "a boolean"))};
  return std::optional<bool>(value->get<bool>());
}

Result<std::optional<std::uint64_t>> read_optional_uint(const Json& object, std::string_view field,
                                                        std::string_view key, std::string_view command) {
  const Json* value = optional_field(object, field);
  if (value == nullptr) return std::optional<std::uint64_t>();
  if (value->is_number_unsigned()) return std::optional<std::uint64_t>(value->get<std::uint64_t>());
  // The JSON parser stores non-negative integers as unsigned; a value built in code from a signed
  // integer arrives here.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value->get<std::int64_t>()));
  }
  if (value->is_number_float()) {
    double d = value->get<double>();
    // 3.0 is read as 3 and 2.5 is refused. The upper bound stays below 2^64 (about 1.845e19),
    // since converting a larger double to the integer type is undefined. NaN fails the first test
    // and infinity the last.
    if (d >= 0 && std::floor(d) == d && d < 1.8e19) return std::optional<std::uint64_t>(static_cast<std::uint64_t>(d));
  }
  return Error{arg_error(key, command, invalid_type(*value, "a non-negative integer"))};
}

Result<std::optional<std::string>> read_optional_string(const Json& object, std::string_view field,
                                                        std::string_view key, std::string_view command) {
  const Json* value = optional_field(object, field);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return Error{arg_error(key, command, invalid_type(*value, "a string"))};
  return std::optional<std::string>(value->get<std::string>());
}

Result<double> read_number_arg(const Json& args, std::string_view key, std::string_view command) {
  auto value = require_arg(args, key, command);
  if (!value) return Error{value.error()};
  if (!(*value)->is_number() || !std::isfinite((*value)->get<double>())) {
    return Error{arg_error(key, command, invalid_type(**value, "a number"))};
  }
  return (*value)->get<double>();
}

Result<Json> take_map_arg(Json& args, std::string_view key, std::string_view command) {
  auto value = require_arg(std::as_const(args), key, command);
  if (!value) return Error{value.error()};
  if (!(*value)->is_object()) return Error{arg_error(key, command, invalid_type(**value, "a map"))};
  // The value is looked up again through the non-const `args` so that it can be moved and not
  // copied. The key stays in `args`, holding null.
  return std::move(*args.find(key));
}

Result<std::uint32_t> read_watch_id(const Json& args, std::string_view key, std::string_view command) {
  auto value = require_arg(args, key, command);
  if (!value) return Error{value.error()};
  auto id = read_optional_uint(args, key, key, command);
  // Any failure of the inner reader is reworded to ask for a watch id. 4294967295 still fits,
  // 4294967296 is refused, and so is a negative number.
  if (!id || !*id || **id > UINT32_MAX) return Error{arg_error(key, command, invalid_type(**value, "a watch id"))};
  return static_cast<std::uint32_t>(**id);
}

}  // namespace tarnel
