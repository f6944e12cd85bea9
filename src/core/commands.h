// The shell side of the command bridge: one JSON request in, one JSON reply
// out, every request answered. Handlers are registered by name.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tarnel {

using Json = nlohmann::json;
using CommandHandler = std::function<Result<Json>(const Json& args)>;

class CommandRegistry {
 public:
  void add(std::string name, CommandHandler handler);

  /// Runs the request `{"cmd": …, "args": {…}}` and returns the reply
  /// `{"ok": true, "result": …}` or `{"ok": false, "error": "…"}`.
  [[nodiscard]] std::string handle(std::string_view message) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

/// Serialises JSON for the page; invalid UTF-8 in strings becomes U+FFFD
/// instead of failing the reply.
std::string to_json_text(const Json& value);

/// Reads `args[key]` as a list of strings, with the bridge's error text.
Result<std::vector<std::string>> read_string_list(const Json& args, std::string_view key, std::string_view command);

}  // namespace tarnel
