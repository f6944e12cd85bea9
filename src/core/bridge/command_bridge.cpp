/*
 * Turns a request text, with or without a separate data text, into a parsed request and sends it
 * through `run`. There a parse error or a refusal by the permission tables is answered at once,
 * and only what passes both reaches the registry. A posted body must first match the key, then is
 * split at its first newline.
 */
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

void CommandBridge::handle(std::string_view message, std::string text, const CommandCaller& caller,
                           const std::function<void(std::string)>& done) const {
  run(parse_command_request(message, std::move(text)), caller, done);
}

bool CommandBridge::handle_posted(std::string body, std::string_view key, const CommandCaller& caller,
                                  const std::function<void(std::string)>& done) const {
  std::string_view rest = body;
  if (!take_bridge_key(rest, key)) return false;
  auto end = rest.find('\n');
  // The key has matched, so a missing newline is answered with an error and still returns true.
  if (end == std::string_view::npos) {
    done(reply_text(Error{"invalid command request"}));
    return true;
  }
  // The request (short: the note's text is not in it) is set apart, and
  // what is left of the body is the text, in the buffer it arrived in.
  std::string message(rest.substr(0, end));
  // Drops key, request and newline: with a 4-byte key and a 10-byte request, 4 + 10 + 1 = 15
  // bytes. This invalidates `rest`, so `message` had to be copied out first.
  body.erase(0, body.size() - rest.size() + end + 1);
  handle(message, std::move(body), caller, done);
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
  // `done` is captured by copy because an asynchronous handler may reply after this call has
  // returned.
  registry_.call(request->name, std::move(request->args), [done](Result<Json> result) { done(reply_text(std::move(result))); });
}

}  // namespace tarnel
