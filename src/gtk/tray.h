// The status item on libayatana-appindicator (a StatusNotifierItem whose
// menu is exported over DBusMenu). Its menu is rebuilt whole from rows on
// every change; a choice goes to the shell's menu hook with the row's id.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/shell/shell_services.h"
#include "core/shell/tray_menu.h"

namespace tarnel {

class AppIndicatorTray final : public TrayMenu {
 public:
  /// `on_choice` receives the id of a chosen row. `icon_dir` is a private
  /// folder where the glyph is written for the indicator to show.
  AppIndicatorTray(std::function<void(std::string_view)> on_choice, std::string icon_dir);

  /// Creates the status item with the initial menu, then builds the full
  /// menu from `payload`.
  Status install(const TrayStatePayload& payload);
  Status rebuild(const TrayStatePayload& payload) override;

 private:
  Status attach(const std::vector<TrayRow>& rows);

  std::function<void(std::string_view)> on_choice_;
  std::string icon_dir_;
  void* indicator_ = nullptr;  ///< AppIndicator*, kept for the process's life
  /// GtkAccelGroup* shared by every menu built, kept for the process's life:
  /// a menu's items still hold their accelerators when it is taken down.
  void* accelerators_ = nullptr;
};

}  // namespace tarnel
