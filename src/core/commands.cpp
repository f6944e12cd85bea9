/*
 * Turns the text of a JSON request into a call of a registered handler, and the handler's result
 * into the text of a reply. Synchronous handlers are wrapped as asynchronous ones when they are
 * added, so a single map and a single dispatch path serve both kinds. The string-returning
 * handle() takes that same path and hands back the answer captured during the call. The map has no
 * lock, so adding commands must not overlap with handling requests.
 */
#include "core/commands.h"

#include <optional>

namespace tarnel {

void CommandRegistry::add(std::string name, CommandHandler handler) {
  add_async(std::move(name), [handler = std::move(handler)](const Json& args, const Reply& reply) {
    reply(handler(args));
  });
}

void CommandRegistry::add_async(std::string name, AsyncCommandHandler handler) {
  // Adding a name a second time replaces the earlier handler.
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

std::string reply_text(Result<Json> result) {
  if (!result) return to_json_text(Json{{"ok", false}, {"error", result.error()}});
  return to_json_text(Json{{"ok", true}, {"result", std::move(*result)}});
}

}  // namespace

void CommandRegistry::handle(std::string_view message, const std::function<void(std::string)>& done) const {
  // With exceptions switched off, malformed text gives a discarded value, which the next test
  // turns into an error reply.
  Json request = Json::parse(message, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    done(reply_text(Error{"invalid command request"}));
    return;
  }
  const auto& name = request["cmd"].get_ref<const std::string&>();
  // A request without args runs with {}, but an explicit null is kept as null and refused below.
  Json args = request.value("args", Json::object());
  if (!args.is_object()) {
    done(reply_text(Error{"invalid args for command `" + name + "`: expected an object"}));
    return;
  }
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    done(reply_text(Error{"Command " + name + " not found"}));
    return;
  }
  // The handler may answer after this call has returned, so the reply holds its own copy of
  // `done`.
  it->second(args, [done](Result<Json> result) { done(reply_text(std::move(result))); });
}

std::string CommandRegistry::handle(std::string_view message) const {
  std::optional<std::string> answer;
  handle(message, [&answer](std::string text) { answer = std::move(text); });
  return answer.value_or(reply_text(Error{"command did not answer synchronously"}));
}

Result<std::vector<std::string>> read_string_list(const Json& args, std::string_view key, std::string_view command) {
  auto prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) {
    return Error{"command " + std::string(command) + " missing required key " + std::string(key)};
  }
  if (!it->is_array()) return Error{prefix + "invalid type: " + it->type_name() + ", expected a sequence"};
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (!item.is_string()) return Error{prefix + "invalid type: " + item.type_name() + ", expected a string"};
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace tarnel
