// The shell side of the command bridge: one JSON request in, one JSON reply
// out, every request answered. Handlers are registered by name.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/bridge/command_args.h"
#include "core/bridge/event_names.h"
#include "core/bridge/reply_writer.h"

namespace tarnel {

using CommandHandler = std::function<Result<Json>(const Json& args)>;
/// Takes the one answer of a call; may be called later, from the main thread.
using Reply = std::function<void(Result<Json>)>;
/// Takes its arguments by value: the request is parsed for this one call, so
/// a note's text in them moves on to the handler rather than being copied.
using AsyncCommandHandler = std::function<void(Json args, Reply reply)>;

/// A parsed request `{"cmd": …, "args": …}`; `args` is `{}` when absent and
/// otherwise passed on as sent (a command reading keys from a non-object
/// finds none of them).
struct CommandRequest {  // NOLINT(bugprone-exception-escape): moving the JSON value does not throw
  std::string name;
  Json args;
};

/// How deep a request's arrays and objects may nest (the request object
/// itself is the first level).
inline constexpr std::size_t kMaxRequestDepth = 128;

/// Parses a request text; the error is the reply text for a malformed one,
/// or for one nested deeper than `kMaxRequestDepth`.
Result<CommandRequest> parse_command_request(std::string_view message);

/// The one command whose `data` may travel beside the request text as UTF-8
/// bytes: a save sends the whole note every time, and as bytes it crosses
/// to the shell without being converted, escaped and parsed on the way.
inline constexpr std::string_view kTextBodyCommand = "plugin:fs|write_text_file";

/// Parses a request text whose `data` argument came beside it as `text`
/// (bytes that must be UTF-8). Only `kTextBodyCommand` takes one, and only
/// with arguments that are an object without a `data` of their own. The
/// text becomes `data` as it is, moved rather than copied.
Result<CommandRequest> parse_command_request(std::string_view message, std::string text);

class CommandRegistry {
 public:
  /// A command answered before the handler returns.
  void add(std::string name, CommandHandler handler);
  /// A command that answers through `reply`, now or later, exactly once.
  void add_async(std::string name, AsyncCommandHandler handler);

  [[nodiscard]] bool contains(std::string_view name) const;
  /// Every registered name, in order.
  [[nodiscard]] std::vector<std::string> names() const;

  /// Runs one command; an unknown name (compared exactly) is answered with
  /// "Command <name> not found". A handler that throws is answered with the
  /// exception's text rather than taking the shell down.
  void call(const std::string& name, Json args, const Reply& reply) const;

  /// Runs the request text and passes the reply text to `done`.
  void handle(std::string_view message, const std::function<void(std::string)>& done) const;

  /// The same for synchronous commands; an asynchronous one that has not
  /// answered by the time its handler returns is an error here.
  [[nodiscard]] std::string handle(std::string_view message) const;

 private:
  std::map<std::string, AsyncCommandHandler, std::less<>> handlers_;
};

/// Delivers shell events to the page (the manifest's "tarnel://…" names,
/// JSON payloads).
class EventSink {
 public:
  virtual ~EventSink() = default;
  /// Emits to every listener; a failed emit is ignored.
  virtual void emit(EventName event, const Json& payload) = 0;
};

}  // namespace tarnel
