/*
 * Builds menu entries as plain values and edits the standard application menu in place. Each
 * factory sets the fields its kind uses and leaves the rest at their defaults, so a reader of an
 * entry has to look at `kind` first. The start-up edit finds its places by position and changes
 * nothing where no submenu sits.
 */
#include "core/shell/app_menu.h"

#include <algorithm>

namespace tarnel {

MenuEntry MenuEntry::item(std::string id, std::string text, std::string accelerator) {
  MenuEntry e;
  e.kind = Kind::kItem;
  e.id = std::move(id);
  e.text = std::move(text);
  e.accelerator = std::move(accelerator);
  return e;
}

MenuEntry MenuEntry::submenu(std::string text, std::vector<MenuEntry> children) {
  MenuEntry e;
  e.kind = Kind::kSubmenu;
  e.text = std::move(text);
  e.children = std::move(children);
  return e;
}

MenuEntry MenuEntry::predefined_item(PredefinedItem which) {
  MenuEntry e;
  e.kind = Kind::kPredefined;
  e.predefined = which;
  return e;
}

bool is_default_close_item(const MenuEntry& entry) {
  return entry.kind == MenuEntry::Kind::kPredefined && entry.predefined == PredefinedItem::kCloseWindow;
}

Status insert_menu_entry(std::vector<MenuEntry>& menu, std::size_t index, MenuEntry entry) {
  // An index equal to the size is allowed and appends.
  if (index > menu.size()) {
    return Error{"menu position " + std::to_string(index) + " is past the end of a menu of " +
                 std::to_string(menu.size()) + " items"};
  }
  menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
  return ok_status();
}

Status edit_application_menu(AppMenu& menu) {
  auto is_submenu = [](const MenuEntry& e) { return e.kind == MenuEntry::Kind::kSubmenu; };
  MenuEntry settings = MenuEntry::item(kSettingsMenuId, "Settings\u2026", "Cmd+,");
  if (!menu.entries.empty() && is_submenu(menu.entries[0])) {
    // A first submenu with one child fails here, as position 2 is past its end, and the second
    // submenu then stays unedited.
    if (auto status = insert_menu_entry(menu.entries[0].children, 2, std::move(settings)); !status) return status;
  }
  if (menu.entries.size() >= 2 && is_submenu(menu.entries[1])) {
    auto& items = menu.entries[1].children;
    auto close = std::find_if(items.begin(), items.end(), is_default_close_item);
    if (close != items.end()) *close = MenuEntry::item(kCloseNoteMenuId, "Close Note", "Cmd+W");
  }
  return ok_status();
}

}  // namespace tarnel
