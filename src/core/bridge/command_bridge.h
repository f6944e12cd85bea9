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

 private:
  const PermissionTables& tables_;
  const CommandRegistry& registry_;
};

}  // namespace tarnel
