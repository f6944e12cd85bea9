// The command manifest as the shell sees it: every command the page may
// call (the shell's own, the test hooks and the platform facilities), which
// of them this platform offers, and the payload of every event the shell
// sends (the events' names are in core/bridge/event_names.h). Generated from
// config/commands.json; the permission rows are made from it, and the
// registry is checked against it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace tarnel {

enum class CommandGroup {
  kShell,     ///< the shell's own commands
  kTest,      ///< registered only for the real-app tests
  kFacility,  ///< "plugin:<facility>|<command>"
};

struct ManifestCommand {
  std::string_view name;
  CommandGroup group;
  /// False for a facility command the tables allow that this platform does
  /// not offer: its call answers "Command <key> not found".
  bool offered;
  /// Also takes "paths" in place of "path" and answers one item per path.
  bool batch;
};

std::span<const ManifestCommand> command_manifest();

/// Whether `payload` has the type the manifest gives `event`'s payload
/// (false for an event it does not list).
bool event_payload_fits(std::string_view event, const Json& payload);

/// How a registry's command names differ from the manifest: one line per
/// name registered but not listed, per command marked as not offered that
/// is registered, and per offered command `expected` selects that is not
/// registered. Empty when they agree.
std::vector<std::string> manifest_mismatches(const std::vector<std::string>& registered,
                                             const std::function<bool(const ManifestCommand&)>& expected);

}  // namespace tarnel
