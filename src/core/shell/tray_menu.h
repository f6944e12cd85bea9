// The status item's menu as plain rows, built from the page's tray payload,
// and its image. The platform adapter only turns rows into menu items.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell/tray_payload.h"

namespace tarnel {

struct TrayRow {
  enum class Kind { kItem, kSeparator };
  Kind kind = Kind::kItem;
  std::string id;  ///< the menu id routed to the menu hook
  std::string text;
  bool enabled = true;
  std::string accelerator;  ///< "Cmd+Q" form; empty for none

  static TrayRow item(std::string id, std::string text, bool enabled = true, std::string accelerator = {});
  static TrayRow separator();
  bool operator==(const TrayRow&) const = default;
};

inline constexpr char kTrayId[] = "tarnel-status";
inline constexpr char kTrayTooltip[] = "Tarnel";
/// The status item shows at most this many shortcut rows.
inline constexpr std::size_t kTrayShortcutRows = 5;

/// The menu the status item starts with, before the first full build.
std::vector<TrayRow> initial_tray_rows();

/// The full menu for `payload`: sync state, Show, New Note, Settings, the
/// first five shortcut rows, Edit Shortcuts, Quit.
std::vector<TrayRow> build_tray_rows(const TrayStatePayload& payload);

/// A shortcut row's text: the trimmed title, " (status)" when the status is
/// not blank, four blanks and the trimmed label when the label is not blank.
std::string shortcut_row_text(const TrayShortcutEntry& entry);

/// `text` without Unicode white space (the White_Space property) at both ends.
std::string trim_white_space(std::string_view text);

struct StatusIcon {
  static constexpr int kSize = 44;
  std::vector<std::uint8_t> rgba;  ///< kSize * kSize * 4 bytes, black, shape in alpha
};

/// A fresh copy of the status item's glyph: a faceted disc in the alpha
/// channel, transparent margins of one pixel (top, left) and two (bottom, right).
StatusIcon status_icon();

}  // namespace tarnel
