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
/// Takes the one answer of a call; may be called later, from the main thread.
using Reply = std::function<void(Result<Json>)>;
using AsyncCommandHandler = std::function<void(const Json& args, Reply reply)>;

class CommandRegistry {
 public:
  /// A command answered before the handler returns.
  void add(std::string name, CommandHandler handler);
  /// A command that answers through `reply`, now or later, exactly once.
  void add_async(std::string name, AsyncCommandHandler handler);

  /// Runs the request `{"cmd": …, "args": {…}}` and passes the reply text
  /// `{"ok": true, "result": …}` or `{"ok": false, "error": "…"}` to `done`.
  void handle(std::string_view message, const std::function<void(std::string)>& done) const;

  /// The same for synchronous commands; an asynchronous one that has not
  /// answered by the time its handler returns is an error here.
  [[nodiscard]] std::string handle(std::string_view message) const;

 private:
  std::map<std::string, AsyncCommandHandler, std::less<>> handlers_;
};

/// Delivers shell events to the page ("tarnel://…" names, JSON payloads).
class EventSink {
 public:
  virtual ~EventSink() = default;
  /// Emits to every listener; a failed emit is ignored.
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

/// Serialises JSON for the page; invalid UTF-8 in strings becomes U+FFFD
/// instead of failing the reply.
std::string to_json_text(const Json& value);

/// Reads `args[key]` as a list of strings, with the bridge's error text.
Result<std::vector<std::string>> read_string_list(const Json& args, std::string_view key, std::string_view command);

}  // namespace tarnel
