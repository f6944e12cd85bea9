// The status-item payloads the page sends with "set_tray_state", with
// readers that accept a JSON object or array and fail with the texts the
// page relies on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace tarnel {

/// One global-shortcut row of the status-item menu.
struct TrayShortcutEntry {
  std::string id;
  std::string title;
  std::string shortcut_label;
  bool enabled = false;
  std::optional<std::string> status;

  /// Object form (unknown keys skipped, keys visited in byte order) or array
  /// form [id, title, shortcutLabel, enabled, status].
  static Result<TrayShortcutEntry> deserialize(const Json& value);
  bool operator==(const TrayShortcutEntry&) const = default;
};

/// The content of the status-item menu.
struct TrayStatePayload {
  std::string sync_label;
  std::vector<TrayShortcutEntry> shortcuts;
  bool has_more_shortcuts = false;

  /// "Sync off", no shortcuts: what the menu shows until the page says more.
  static TrayStatePayload initial();
  /// Object form or array form [syncLabel, shortcuts, hasMoreShortcuts].
  static Result<TrayStatePayload> deserialize(const Json& value);
  bool operator==(const TrayStatePayload&) const = default;
};

}  // namespace tarnel
