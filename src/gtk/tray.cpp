/*
 * Writes the glyph to a PNG, creates the indicator that shows it and turns rows into GTK menus.
 * install() has to come first: it sets indicator_, and until then rebuild() reports success and
 * changes nothing. Both go through attach(), which builds a fresh menu and hands it to the
 * indicator. A choice travels back from an item's activate signal through its Choice to
 * on_choice_, which the items share by pointer.
 */
#include "gtk/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>

#include "core/fs/fs_ops.h"
#include "gtk/gobject_ptr.h"

namespace tarnel {
namespace {

// What a clickable item carries. on_choice points into the tray object, so the tray must outlive
// its menus; the id is a copy, since the rows may be gone by the time of the click.
struct Choice {
  std::function<void(std::string_view)>* on_choice;
  std::string id;
};

void on_activate(GtkMenuItem* /*item*/, gpointer data) {
  auto* choice = static_cast<Choice*>(data);
  (*choice->on_choice)(choice->id);
}

// "Cmd+Q" is the platform's primary modifier with Q: Control here. Shown
// through the menu's accelerator group, which is what DBusMenu exports.
void show_accelerator(GtkWidget* item, GtkAccelGroup* group, const std::string& accelerator) {
  if (accelerator.empty()) return;
  // "Cmd+Q" gives "Q", lowered to "q" because GDK has a separate key value for the capital. With
  // no '+', rfind returns npos and npos + 1 wraps to 0, so the whole text is the key.
  std::string key = accelerator.substr(accelerator.rfind('+') + 1);
  GCharPtr lower(g_ascii_strdown(key.c_str(), -1));
  guint keyval = gdk_keyval_from_name(lower.get());
  if (keyval == GDK_KEY_VoidSymbol) return;
  gtk_widget_add_accelerator(item, "activate", group, keyval, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
}

}  // namespace

AppIndicatorTray::AppIndicatorTray(std::function<void(std::string_view)> on_choice, std::string icon_dir)
    : on_choice_(std::move(on_choice)), icon_dir_(std::move(icon_dir)) {}

Status AppIndicatorTray::attach(const std::vector<TrayRow>& rows) {
  if (indicator_ == nullptr) return ok_status();
  GtkWidget* menu = gtk_menu_new();
  if (accelerators_ == nullptr) accelerators_ = gtk_accel_group_new();
  auto* accelerators = static_cast<GtkAccelGroup*>(accelerators_);
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  for (const auto& row : rows) {
    GtkWidget* item = nullptr;
    if (row.kind == TrayRow::Kind::kSeparator) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(row.text.c_str());
      gtk_widget_set_sensitive(item, row.enabled ? TRUE : FALSE);
      show_accelerator(item, accelerators, row.accelerator);
      // The signal connection owns the Choice: its destroy notify deletes it when the item goes
      // away.
      auto* choice = new Choice{&on_choice_, row.id};
      g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), choice,
                            [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); },
                            static_cast<GConnectFlags>(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // The indicator takes its own reference and drops the previous menu,
  // whose items take their accelerators out of the group as they go.
  app_indicator_set_menu(APP_INDICATOR(indicator_), GTK_MENU(menu));
  return ok_status();
}

Status AppIndicatorTray::install(const TrayStatePayload& payload) {
  // The glyph is part of the program; the indicator takes icons by file.
  StatusIcon icon = status_icon();
  // The pixbuf borrows the pixels without copying them, so icon is declared first and outlives it.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        StatusIcon::kSize, StatusIcon::kSize, StatusIcon::kSize * 4,
                                                        nullptr, nullptr));
  if (g_mkdir_with_parents(icon_dir_.c_str(), 0700) != 0) {
    return Error{"failed to create " + icon_dir_ + ": " + fs::os_error_text(errno)};
  }
  // The name before ".png" must match the icon name given to the indicator, which looks it up in
  // icon_dir_.
  std::string file = icon_dir_ + "/" + kTrayId + ".png";
  GError* error = nullptr;
  if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &error, nullptr)) {
    std::string message = error != nullptr ? error->message : "cannot write " + file;
    if (error != nullptr) g_error_free(error);
    return Error{message};
  }
  AppIndicator* indicator =
      app_indicator_new_with_path(kTrayId, kTrayId, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
  if (indicator == nullptr) return Error{"the status item could not be created"};
  app_indicator_set_title(indicator, kTrayTooltip);
  // Set before attach(), which does nothing while this is null; the item turns active only once it
  // has a menu.
  indicator_ = indicator;
  if (auto status = attach(initial_tray_rows()); !status) return status;
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return rebuild(payload);
}

Status AppIndicatorTray::rebuild(const TrayStatePayload& payload) { return attach(build_tray_rows(payload)); }

}  // namespace tarnel
