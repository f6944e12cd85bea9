#include "core/bridge/command_bridge.h"

namespace tarnel {

bool take_bridge_key(std::string_view& text, std::string_view key) {
  if (key.empty() || text.size() < key.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i) difference |= static_cast<unsigned char>(text[i] ^ key[i]);
  if (difference != 0) return false;
  text.remove_prefix(key.size());
  return true;
}

void CommandBridge::handle(std::string_view message, const CommandCaller& caller,
                           const std::function<void(std::string)>& done) const {
  run(parse_command_request(message), caller, done);
}

void CommandBridge::handle(std::string_view message, std::string_view text, const CommandCaller& caller,
                           const std::function<void(std::string)>& done) const {
  run(parse_command_request(message, text), caller, done);
}

bool CommandBridge::handle_posted(std::string_view body, std::string_view key, const CommandCaller& caller,
                                  const std::function<void(std::string)>& done) const {
  if (!take_bridge_key(body, key)) return false;
  auto end = body.find('\n');
  if (end == std::string_view::npos) {
    done(reply_text(Error{"invalid command request"}));
    return true;
  }
  handle(body.substr(0, end), body.substr(end + 1), caller, done);
  return true;
}

void CommandBridge::run(Result<CommandRequest> request, const CommandCaller& caller,
                        const std::function<void(std::string)>& done) const {
  if (!request) {
    done(reply_text(Error{request.error()}));
    return;
  }
  if (auto allowed = tables_.check(request->name, caller); !allowed) {
    done(reply_text(Error{allowed.error()}));
    return;
  }
  registry_.call(request->name, request->args, [done](Result<Json> result) { done(reply_text(std::move(result))); });
}

}  // namespace tarnel
