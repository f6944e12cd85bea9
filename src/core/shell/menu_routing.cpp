// Menu choices to shell work and menu actions for the page.
#include <utility>

#include "core/shell/shell_core.h"

namespace tarnel {

void ShellCore::handle_menu_event(std::string_view id) {
  struct Route {
    std::string_view id;
    bool show_first;
    std::string_view action;  ///< empty: none
    const char* value;        ///< null: no value
  };
  static constexpr Route kRoutes[] = {
      {"settings", true, "open-settings", nullptr},
      {"close-note", false, "close-note", nullptr},
      {"tray:show", true, "", nullptr},
      {"tray:new-note", true, "new-note", nullptr},
      {"tray:settings", true, "open-settings", nullptr},
      {"tray:edit-shortcuts", true, "open-settings", "shortcuts"},
  };
  for (const auto& route : kRoutes) {
    if (route.id != id) continue;
    if (route.show_first) (void)show_main_window();
    if (!route.action.empty()) {
      emit_or_queue_menu_action(std::string(route.action),
                                route.value ? std::optional<std::string>(route.value) : std::nullopt);
    }
    return;
  }
  if (id == "tray:quit") {
    request_application_quit();
    return;
  }
  if (id.substr(0, kShortcutRowPrefix.size()) == kShortcutRowPrefix) {
    (void)show_main_window();
    emit_or_queue_menu_action("run-shortcut", std::string(id.substr(kShortcutRowPrefix.size())));
  }
}

void ShellCore::emit_or_queue_menu_action(std::string action, std::optional<std::string> value) {
  MenuAction made{std::move(action), std::move(value)};
  // Decided under one hold of the lock, so that an action is either in the
  // queue a later "frontend_ready" drains or emitted after it, never both.
  auto to_send = state_.lifecycle.with([&made](FrontendLifecycle& l) -> std::optional<MenuAction> {
    if (l.ready) return std::move(made);
    l.pending_actions.push_back(std::move(made));
    return std::nullopt;
  });
  if (!to_send) return;
  auto event = EventName::find("tarnel://" + to_send->action);
  if (!event) {
    platform_.write_error_line("no event of the manifest for the menu action " + to_send->action);
    return;
  }
  platform_.emit(*event, to_send->value ? Json(*to_send->value) : Json(nullptr));
}

}  // namespace tarnel
