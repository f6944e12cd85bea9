/*
 * Reads typed arguments out of a command's JSON object and words the errors for missing or
 * mistyped ones. The readers get their value from require_arg, directly or through another reader,
 * check its JSON type and build failures with arg_error, which names the key and the command. The
 * path readers add path_text_fault on top of the string readers. describe_unexpected renders the
 * offending value for the message, with float_text and quoted as its helpers.
 */
#include "core/bridge/command_args.h"

#include <charconv>
#include <cstdio>
#include <utility>

namespace tarnel {
namespace {

// Shortest text that reads back as the same double, with a decimal point
// when it would otherwise look like an integer.
std::string float_text(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "NaN";
  std::string text(buf, end);
  auto e = text.find('e');
  if (e != std::string::npos) {
    // "1e+21" and "1e-07" are written "1e21" and "1e-7".
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
    // For 07 this leaves 7. When all digits are zeros, find_first_not_of gives npos and the whole
    // text goes, so the next line puts one zero back.
    exponent.erase(0, exponent.find_first_not_of('0'));
    if (exponent.empty()) exponent = "0";
    return mantissa + "e" + (negative ? "-" : "") + exponent;
  }
  // A whole number such as 5 becomes 5.0, to tell it from an integer; the search for n and i
  // leaves nan and inf alone.
  if (text.find('.') == std::string::npos && text.find_first_of("ni") == std::string::npos) text += ".0";
  return text;
}

// A string the way a debug formatter quotes it: quotes and backslashes
// escaped, control characters as \u{…}.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    // char may be signed; without the cast, bytes from 0x80 up could be negative and pass the c <
    // 0x20 test. As it is, UTF-8 text goes through unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char esc[16];
          (void)std::snprintf(esc, sizeof esc, "\\u{%x}", c);
          out += esc;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Read in its own type, because a value above the int64 range would not survive the signed
    // conversion.
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

std::string arg_error(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// The returned pointer leads into args, so it is valid only while args lives and keeps that entry.
// A key whose value is null counts as present; the string and list readers then turn it down by
// type.
Result<const Json*> require_arg(const Json& args, std::string_view key, std::string_view command) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) return &*it;
  }
  return Error{arg_error(key, command,
                         "command " + std::string(command) + " missing required key " + std::string(key))};
}

Result<std::string> read_string_arg(const Json& args, std::string_view key, std::string_view command) {
  auto value = require_arg(args, key, command);
  if (!value) return Error{value.error()};
  if (!(*value)->is_string()) return Error{arg_error(key, command, invalid_type(**value, "a string"))};
  return (*value)->get<std::string>();
}

// Moves the string out instead of copying it, and only after the type check, so an error leaves
// args as it was. After success the key remains but its text is unspecified, so take each key
// once.
Result<std::string> take_string_arg(Json& args, std::string_view key, std::string_view command) {
  auto value = require_arg(std::as_const(args), key, command);
  if (!value) return Error{value.error()};
  if (!(*value)->is_string()) return Error{arg_error(key, command, invalid_type(**value, "a string"))};
  // Looked up again for a mutable reference; the key cannot be missing, as require_arg has just
  // found it.
  return std::move(args.find(key)->get_ref<std::string&>());
}

Result<std::vector<std::string>> read_string_list(const Json& args, std::string_view key, std::string_view command) {
  auto value = require_arg(args, key, command);
  if (!value) return Error{value.error()};
  if (!(*value)->is_array()) return Error{arg_error(key, command, invalid_type(**value, "a sequence"))};
  std::vector<std::string> out;
  out.reserve((*value)->size());
  for (const auto& item : **value) {
    if (!item.is_string()) return Error{arg_error(key, command, invalid_type(item, "a string"))};
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::string> read_path_arg(const Json& args, std::string_view key, std::string_view command) {
  auto text = read_string_arg(args, key, command);
  if (!text) return text;
  if (auto fault = path_text_fault(*text)) return Error{arg_error(key, command, *fault)};
  return text;
}

Result<std::vector<std::string>> read_path_list(const Json& args, std::string_view key, std::string_view command) {
  auto list = read_string_list(args, key, command);
  if (!list) return list;
  // One bad path fails the entire list, so a caller never gets part of it.
  for (const auto& path : *list) {
    if (auto fault = path_text_fault(path)) return Error{arg_error(key, command, *fault)};
  }
  return list;
}

}  // namespace tarnel
