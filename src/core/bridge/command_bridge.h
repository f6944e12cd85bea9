// The shell's end of the page's command bridge: parses a request, tests a
// facility command ("plugin:…") against the permission tables, and hands
// everything that passes to the registry. Every request is answered.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/bridge/registry.h"
#include "core/scope/permission_tables.h"

namespace tarnel {

/// Where on the page scheme the page posts a save whose text is too costly
/// to send inside a request text (see `CommandBridge::handle_posted`).
inline constexpr std::string_view kBridgePostPath = "/.tarnel-bridge";

/// Whether `text` starts with this run's `key` (never when the key is
/// empty); when it does, the key is taken off its front. Every byte of the
/// key is compared whatever the first difference, so the time taken tells a
/// guessing frame nothing about how much of a guess was right.
bool take_bridge_key(std::string_view& text, std::string_view key);

class CommandBridge {
 public:
  /// Both must outlive the bridge.
  CommandBridge(const PermissionTables& tables, const CommandRegistry& registry)
      : tables_(tables), registry_(registry) {}

  /// Answers `message` from `caller` through `done` with a reply text, now
  /// or later, exactly once. A refused facility command never reaches its
  /// handler.
  void handle(std::string_view message, const CommandCaller& caller,
              const std::function<void(std::string)>& done) const;

  /// The same for a request whose `data` came beside it as `text` (see
  /// `kTextBodyCommand`).
  void handle(std::string_view message, std::string text, const CommandCaller& caller,
              const std::function<void(std::string)>& done) const;

  /// Answers a request posted as one body: this run's `key`, the request
  /// text, a newline (a JSON text holds none of its own), then the UTF-8
  /// text of its `data`, which stays in the body's own buffer on its way to
  /// the command. A body that does not start with `key` gets no answer:
  /// false, and `done` is never called.
  bool handle_posted(std::string body, std::string_view key, const CommandCaller& caller,
                     const std::function<void(std::string)>& done) const;

 private:
  void run(Result<CommandRequest> request, const CommandCaller& caller,
           const std::function<void(std::string)>& done) const;

  const PermissionTables& tables_;
  const CommandRegistry& registry_;
};

}  // namespace tarnel
