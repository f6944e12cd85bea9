// The application menu as plain data, and the two edits the shell makes to
// the platform's standard menu: "Settings…" after About, and "Close Note" in
// place of the window-close item. Platforms without an application menu
// (Linux) skip the edits; the settings choice is then reached by its
// accelerator alone.
#pragma once

#include <string>
#include <vector>

#include "core/base/result.h"

namespace tarnel {

/// The platform's ready-made items, which do their own work.
enum class PredefinedItem { kNone, kSeparator, kAbout, kServices, kHide, kHideOthers, kShowAll, kQuit,
                            kCloseWindow, kMinimize, kFullscreen, kUndo, kRedo, kCut, kCopy, kPaste, kSelectAll };

struct MenuEntry {
  enum class Kind { kItem, kSubmenu, kPredefined };
  Kind kind = Kind::kItem;
  std::string id;           ///< what the menu hook receives for a chosen item
  std::string text;
  std::string accelerator;  ///< "Cmd+," form
  bool enabled = true;
  PredefinedItem predefined = PredefinedItem::kNone;
  std::vector<MenuEntry> children;  ///< a submenu's entries

  static MenuEntry item(std::string id, std::string text, std::string accelerator);
  static MenuEntry submenu(std::string text, std::vector<MenuEntry> children);
  static MenuEntry predefined_item(PredefinedItem which);
};

struct AppMenu {
  std::vector<MenuEntry> entries;  ///< top level: normally submenus
};

inline constexpr char kSettingsMenuId[] = "settings";
inline constexpr char kCloseNoteMenuId[] = "close-note";

/// True only for the platform's predefined window-close item.
bool is_default_close_item(const MenuEntry& entry);

/// Inserts `entry` into `menu` at `index`; an index past the end fails.
Status insert_menu_entry(std::vector<MenuEntry>& menu, std::size_t index, MenuEntry entry);

/// The edits of start-up: "Settings…" (Cmd+,) at index 2 of the first
/// submenu, and "Close Note" (Cmd+W) where the second submenu's window-close
/// item was. A menu of another shape is left as it is.
Status edit_application_menu(AppMenu& menu);

}  // namespace tarnel
