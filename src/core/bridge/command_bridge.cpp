#include "core/bridge/command_bridge.h"

namespace tarnel {

void CommandBridge::handle(std::string_view message, const CommandCaller& caller,
                           const std::function<void(std::string)>& done) const {
  auto request = parse_command_request(message);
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
