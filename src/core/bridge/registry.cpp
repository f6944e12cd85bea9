#include "core/bridge/registry.h"

#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "core/base/json_reader.h"
#include "core/base/utf8.h"

namespace tarnel {

void CommandRegistry::add(std::string name, CommandHandler handler) {
  add_async(std::move(name), [handler = std::move(handler)](const Json& args, const Reply& reply) {
    reply(handler(args));
  });
}

void CommandRegistry::add_async(std::string name, AsyncCommandHandler handler) {
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

bool CommandRegistry::contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  return out;
}

namespace {

// How deep arrays and objects nest in a JSON text; the scan stops once it
// passes `limit`. Copying or comparing a parsed value recurses once per
// level, so a request nested a few hundred thousand levels deep must be
// turned away before it is parsed.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  // Where the next quote is, once looked for (text.size() when none is left).
  std::size_t next_quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // A note's text is most of a request: jump over runs without quotes
      // or backslashes. Escapes are frequent (every line ends in "\n"), so
      // the next quote is looked for once, not at every escape.
      if (c != '\\' && c != '"') {
        if (next_quote <= i) {
          const auto* quote = static_cast<const char*>(std::memchr(text.data() + i, '"', text.size() - i));
          next_quote = quote != nullptr ? static_cast<std::size_t>(quote - text.data()) : text.size();
        }
        const auto* escape = static_cast<const char*>(std::memchr(text.data() + i, '\\', next_quote - i));
        i = escape != nullptr ? static_cast<std::size_t>(escape - text.data()) : next_quote;
        if (i >= text.size()) break;
        c = text[i];
      }
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Result<CommandRequest> parse_command_request(std::string_view message) {
  // JSON text never holds a raw NUL, and the parser would take one for the
  // end of the text and ignore whatever follows it.
  if (std::memchr(message.data(), '\0', message.size()) != nullptr) return Error{"invalid command request"};
  if (nesting_depth(message, kMaxRequestDepth) > kMaxRequestDepth) {
    return Error{"invalid command request: nested deeper than " + std::to_string(kMaxRequestDepth) + " levels"};
  }
  Json request = read_json_text(message);
  if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    return Error{"invalid command request"};
  }
  CommandRequest out;
  out.name = request["cmd"].get<std::string>();
  auto args = request.find("args");
  out.args = args == request.end() ? Json::object() : std::move(*args);
  return out;
}

Result<CommandRequest> parse_command_request(std::string_view message, std::string text) {
  auto request = parse_command_request(message);
  if (!request) return request;
  if (request->name != kTextBodyCommand) {
    return Error{"invalid command request: " + request->name + " takes no text beside its arguments"};
  }
  if (!request->args.is_object() || request->args.contains("data")) return Error{"invalid command request"};
  if (!is_valid_utf8(text)) return Error{arg_error("data", "write_text_file", "stream did not contain valid UTF-8")};
  request->args["data"] = std::move(text);
  return request;
}

void CommandRegistry::call(const std::string& name, Json args, const Reply& reply) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    reply(Error{"Command " + name + " not found"});
    return;
  }
  // A throwing handler may or may not have answered; make sure the page gets
  // exactly one answer either way.
  auto answered = std::make_shared<bool>(false);
  Reply once = [reply, answered](Result<Json> result) {
    if (*answered) return;
    *answered = true;
    reply(std::move(result));
  };
  try {
    it->second(std::move(args), once);
  } catch (const std::exception& e) {
    once(Error{e.what()});
  } catch (...) {
    once(Error{"command " + name + " failed"});
  }
}

void CommandRegistry::handle(std::string_view message, const std::function<void(std::string)>& done) const {
  auto request = parse_command_request(message);
  if (!request) {
    done(reply_text(Error{request.error()}));
    return;
  }
  call(request->name, std::move(request->args), [done](Result<Json> result) { done(reply_text(std::move(result))); });
}

std::string CommandRegistry::handle(std::string_view message) const {
  std::optional<std::string> answer;
  handle(message, [&answer](std::string text) { answer = std::move(text); });
  return answer.value_or(reply_text(Error{"command did not answer synchronously"}));
}

}  // namespace tarnel
