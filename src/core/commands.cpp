#include "core/commands.h"

namespace tarnel {

void CommandRegistry::add(std::string name, CommandHandler handler) {
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string CommandRegistry::handle(std::string_view message) const {
  auto fail = [](const std::string& text) { return to_json_text(Json{{"ok", false}, {"error", text}}); };
  Json request = Json::parse(message, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    return fail("invalid command request");
  }
  const auto& name = request["cmd"].get_ref<const std::string&>();
  Json args = request.value("args", Json::object());
  if (!args.is_object()) return fail("invalid args for command `" + name + "`: expected an object");
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return fail("Command " + name + " not found");
  Result<Json> result = it->second(args);
  if (!result) return fail(result.error());
  return to_json_text(Json{{"ok", true}, {"result", std::move(*result)}});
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
