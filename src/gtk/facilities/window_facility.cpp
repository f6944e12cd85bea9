// The window facility: "plugin:window|…" on the main window, and the
// "tarnel://window-resized" event.
//
//   theme -> "light" | "dark";  set_theme {theme: "light" | "dark" | null} (null follows the desktop's
//     preference: the settings portal's when it has one, else GTK's)
//   show, hide, unminimize, set_focus, maximize, unmaximize
//   is_maximized, is_fullscreen, is_minimized, is_visible, is_focused -> boolean
//   title -> text;  scale_factor -> number
//   inner_size, outer_size -> {width, height};  inner_position, outer_position -> {x, y}
//   set_size {width, height}, set_position {x, y}   (logical pixels)
//   current_monitor, primary_monitor -> Monitor | null;  available_monitors -> [Monitor]
//     Monitor: {name, scaleFactor, position {x, y}, size {width, height},
//               workArea {position, size}}
//   event "tarnel://window-resized" {width, height} when the window's size changes
// Sizes and positions in results and events are physical pixels.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "core/facilities/command_args.h"
#include "core/facilities/facility_args.h"
#include "gtk/facilities/facility_parts.h"
#include "gtk/gobject_ptr.h"

namespace tarnel {
namespace {


Error no_window() { return Error{"window not found"}; }

Json point(double x, double y) { return Json{{"x", x}, {"y", y}}; }
Json extent(double w, double h) { return Json{{"width", w}, {"height", h}}; }

// GDK measures in logical pixels, so each value is multiplied by the monitor's own scale: 1920 x
// 1080 at scale 2 is reported as 3840 x 2160. No monitor gives null.
Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geo;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &geo);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model != nullptr ? Json(model) : Json(nullptr)},
              {"scaleFactor", scale},
              {"position", point(geo.x * scale, geo.y * scale)},
              {"size", extent(geo.width * scale, geo.height * scale)},
              {"workArea",
               {{"position", point(work.x * scale, work.y * scale)},
                {"size", extent(work.width * scale, work.height * scale)}}}};
}

// A window not yet realized has no GdkWindow; its state reads as 0, so it counts as neither
// fullscreen nor minimized.
GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

// Either sign is enough: GTK's prefer-dark setting or a dark theme's name. The name is lowered
// first, so "Adwaita-dark" and "Example-Dark" both match, while a name with "dark" elsewhere does
// not.
bool system_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean dark = FALSE;
  g_autofree gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
  bool named_dark = false;
  if (name != nullptr) {
    g_autofree gchar* lower = g_ascii_strdown(name, -1);
    named_dark = g_str_has_suffix(lower, "-dark") || g_str_has_suffix(lower, ":dark");
  }
  return dark != FALSE || named_dark;
}

// Keeps the desktop's preference apart from the page's choice, because both are written to the
// same GTK setting and the one would otherwise overwrite the other.
struct ThemeState {
  // True once system_prefer_dark holds the desktop's value, from the portal or from GTK's setting
  // before the page's first choice.
  bool captured = false;
  gboolean system_prefer_dark = FALSE;
  // Empty while the page follows the desktop.
  std::optional<std::string> chosen;
};

// One state for the process, shared by the portal's callbacks and the theme commands.
ThemeState& theme_state() {
  static ThemeState state;
  return state;
}

// The desktop's light/dark preference from the settings portal: GTK 3 does
// not read it, and WebKit takes the page's prefers-color-scheme from GTK's
// prefer-dark setting. "color-scheme" is 1 for dark, 2 for light, 0 for no
// preference (GTK's own setting then stays). A theme the page chose wins.
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";

void apply_desktop_scheme(GVariant* value) {
  // Takes a reference of its own, so the loop can drop each wrapper without touching the caller's.
  g_autoptr(GVariant) inner = g_variant_ref(value);
  // Older portals wrap the value in a second variant.
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    // The inner value comes with its own reference, so the wrapper can be released right after.
    GVariant* unwrapped = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = unwrapped;
  }
  if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) return;
  guint32 scheme = g_variant_get_uint32(inner);
  if (scheme != 1 && scheme != 2) return;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  ThemeState& state = theme_state();
  // Recorded even when the page has chosen a theme, so that a later set_theme with null has the
  // current preference to go back to.
  state.captured = true;
  state.system_prefer_dark = scheme == 1 ? TRUE : FALSE;
  // If the page chose light and the desktop turns dark, only the stored preference changes; the
  // window stays light until the choice is lifted.
  if (!state.chosen) g_object_set(settings, "gtk-application-prefer-dark-theme", state.system_prefer_dark, nullptr);
}

void on_scheme_read(GObject* source, GAsyncResult* result, gpointer /*data*/) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // No portal, or no such setting: GTK's own setting stays.
  if (reply == nullptr) return;
  g_autoptr(GVariant) value = nullptr;
  // Unpacks the one-element tuple; `value` gets its own reference, which g_autoptr releases.
  g_variant_get(reply, "(v)", &value);
  apply_desktop_scheme(value);
}

void on_setting_changed(GDBusConnection* /*bus*/, const gchar* /*sender*/, const gchar* /*path*/,
                        const gchar* /*interface*/, const gchar* /*signal*/, GVariant* parameters, gpointer /*data*/) {
  const gchar* nspace = nullptr;
  const gchar* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  // g_variant_get demands a matching type, so a signal of another shape is dropped before it is
  // unpacked.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  // The "&s" strings are borrowed from `parameters` and must not be freed, while the "v" value is
  // a new reference.
  g_variant_get(parameters, "(&s&sv)", &nspace, &key, &value);
  // The subscription already narrows signals to the namespace; the key still has to be tested, as
  // other appearance settings arrive the same way.
  if (g_strcmp0(nspace, kAppearance) == 0 && g_strcmp0(key, "color-scheme") == 0) apply_desktop_scheme(value);
}

void on_session_bus(GObject* /*source*/, GAsyncResult* result, gpointer /*data*/) {
  // Without a session bus nothing is subscribed, and the theme rests on GTK's setting alone.
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) return;
  // Both live as long as the process: the connection is kept by the subscription.
  g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  // Asked after subscribing, so a change made between the two is still heard. The call is
  // asynchronous and on_scheme_read takes the answer.
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, "Read",
                         g_variant_new("(ss)", kAppearance, "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_scheme_read, nullptr);
}

// Per-window bookkeeping for the resize event.
struct Followed {
  FacilityContext* ctx;
  // No real size is -1, so the first configure event is always reported.
  int width = -1;
  int height = -1;
};

// Configure events come for moves as well, so the last size is kept and only a different one is
// sent. A change to 800 x 600 at scale 2 goes out as 1600 x 1200.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer user_data) {
  auto* followed = static_cast<Followed*>(user_data);
  if (event->width != followed->width || event->height != followed->height) {
    followed->width = event->width;
    followed->height = event->height;
    int scale = gtk_widget_get_scale_factor(widget);
    followed->ctx->events->emit(kWindowResizedEvent, extent(event->width * scale, event->height * scale));
  }
  // FALSE lets the event go on to GTK's own handling, which the window needs to take up its new
  // size.
  return FALSE;
}

// Ends work tied to the window when it goes: pending work is cancelled first, then the sockets are
// dropped, if there are any.
void on_window_destroyed(GtkWidget* /*window*/, gpointer user_data) {
  auto* ctx = static_cast<FacilityContext*>(user_data);
  ctx->cancel_window_work();
  if (ctx->websockets) ctx->websockets->drop_all();
}

// The window's view, added to it directly or under the find bar's overlay.
WebKitWebView* view_in(GtkWidget* child) {
  // An overlay's bin child is its main child, so this finds the page's view and not the find bar
  // floating above it.
  if (child != nullptr && GTK_IS_OVERLAY(child)) child = gtk_bin_get_child(GTK_BIN(child));
  return child != nullptr && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// Serves a view added after follow_window has run; a child without a view is ignored.
void on_child_added(GtkContainer* /*container*/, GtkWidget* child, gpointer user_data) {
  WebKitWebView* view = view_in(child);
  if (view == nullptr) return;
  attach_file_drops(*static_cast<FacilityContext*>(user_data), view);
  attach_page_sockets(*static_cast<FacilityContext*>(user_data), view);
}

}  // namespace

// Sets up the resize event, the cleanup at destruction and the view's attachments. `ctx` is kept
// as a bare pointer by the handlers, so it must outlive the window.
void follow_window(FacilityContext& ctx, GtkWindow* window) {
  auto owned = std::make_unique<Followed>(Followed{&ctx});
  Followed* followed = owned.get();
  // The window owns the record from here and frees it with its own data. The raw pointer is taken
  // beforehand, because the move empties `owned`.
  g_object_set_data_full(G_OBJECT(window), "tarnel-facility-follow", give_user_data(std::move(owned)),
                         destroy_user_data<Followed>);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), followed);
  g_signal_connect_after(window, "add", G_CALLBACK(on_child_added), &ctx);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &ctx);
  // A view already in the window had its "add" signal before the handler was connected, so it is
  // attached here.
  if (WebKitWebView* view = view_in(gtk_bin_get_child(GTK_BIN(window)))) {
    attach_file_drops(ctx, view);
    attach_page_sockets(ctx, view);
  }
}

void register_window_commands(CommandRegistry& registry, FacilityContext& ctx) {
  FacilityContext* c = &ctx;
  // Wraps a command so that the window is looked up anew at each call and a missing one gives an
  // error. The wrapper holds `registry` by reference for this function only; the registered
  // handler copies what it needs.
  auto on_window = [&registry, c](std::string_view command,
                                  const std::function<Result<Json>(GtkWindow*, const Json&)>& fn) {
    registry.add("plugin:window|" + std::string(command), [c, fn](const Json& args) -> Result<Json> {
      GtkWindow* window = c->host.window ? c->host.window() : nullptr;
      if (window == nullptr) return no_window();
      return fn(window, args);
    });
  };
  // Takes a plain function pointer, so the lambdas below cannot capture anything; success is
  // answered with null.
  auto action = [&on_window](std::string_view command, void (*fn)(GtkWindow*)) {
    on_window(command, [fn](GtkWindow* w, const Json&) -> Result<Json> {
      fn(w);
      return Json(nullptr);
    });
  };
  action("show", [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  action("hide", [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  action("unminimize", [](GtkWindow* w) { gtk_window_deiconify(w); });
  // Presenting does more than move the focus: it also shows a hidden window.
  action("set_focus", [](GtkWindow* w) { gtk_window_present(w); });
  action("maximize", [](GtkWindow* w) { gtk_window_maximize(w); });
  action("unmaximize", [](GtkWindow* w) { gtk_window_unmaximize(w); });

  auto query = [&on_window](std::string_view command, bool (*fn)(GtkWindow*)) {
    on_window(command, [fn](GtkWindow* w, const Json&) -> Result<Json> { return Json(fn(w)); });
  };
  query("is_maximized", [](GtkWindow* w) { return gtk_window_is_maximized(w) != FALSE; });
  query("is_fullscreen", [](GtkWindow* w) { return (window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
  query("is_minimized", [](GtkWindow* w) { return (window_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; });
  query("is_visible", [](GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; });
  query("is_focused", [](GtkWindow* w) { return gtk_window_is_active(w) != FALSE; });

  on_window("title", [](GtkWindow* w, const Json&) -> Result<Json> {
    const char* title = gtk_window_get_title(w);
    // A window without a title gives an empty string, not null.
    return Json(title != nullptr ? title : "");
  });
  on_window("scale_factor", [](GtkWindow* w, const Json&) -> Result<Json> {
    return Json(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  });
  // GTK's size is logical and is scaled for the answer: 1024 x 768 at scale 2 gives 2048 x 1536.
  on_window("inner_size", [](GtkWindow* w, const Json&) -> Result<Json> {
    int width = 0;
    int height = 0;
    gtk_window_get_size(w, &width, &height);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return extent(width * scale, height * scale);
  });
  on_window("outer_size", [](GtkWindow* w, const Json&) -> Result<Json> {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    // There is no frame to measure before the window is realized, so the size without decorations
    // is given.
    if (gdk == nullptr) {
      int width = 0;
      int height = 0;
      gtk_window_get_size(w, &width, &height);
      return extent(width * scale, height * scale);
    }
    GdkRectangle frame;
    // The extents take in the window manager's title bar and borders, where it draws them.
    gdk_window_get_frame_extents(gdk, &frame);
    return extent(frame.width * scale, frame.height * scale);
  });
  on_window("outer_position", [](GtkWindow* w, const Json&) -> Result<Json> {
    int x = 0;
    int y = 0;
    gtk_window_get_position(w, &x, &y);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return point(x * scale, y * scale);
  });
  on_window("inner_position", [](GtkWindow* w, const Json&) -> Result<Json> {
    int x = 0;
    int y = 0;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (gdk != nullptr) {
      // The origin is where the window's own area starts on the screen, inside the manager's
      // frame; an unrealized window falls back to the position outer_position uses.
      gdk_window_get_origin(gdk, &x, &y);
    } else {
      gtk_window_get_position(w, &x, &y);
    }
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return point(x * scale, y * scale);
  });
  // Takes logical pixels while inner_size answers in physical ones: to restore a size read there,
  // divide it by the scale factor first.
  on_window("set_size", [](GtkWindow* w, const Json& raw) -> Result<Json> {
    auto args = read_window_set_size_args(raw);
    if (!args) return Error{args.error()};
    // Tested before rounding, so 0.6 is refused although it would round to 1.
    if (args->width < 1 || args->height < 1) {
      return Error{arg_error("width", "set_size", "the size must be at least 1 x 1")};
    }
    // Larger than any display, and far smaller than the sizes whose backing
    // store ends the web process (from 32767 pixels a side here).
    constexpr double kLargestSide = 16384;
    // Capped before rounding, so a huge number never reaches the conversion to int: 50000 becomes
    // 16384, and 800.5 becomes 801.
    gtk_window_resize(w, static_cast<int>(std::lround(std::min(args->width, kLargestSide))),
                      static_cast<int>(std::lround(std::min(args->height, kLargestSide))));
    return Json(nullptr);
  });
  on_window("set_position", [](GtkWindow* w, const Json& raw) -> Result<Json> {
    auto args = read_window_set_position_args(raw);
    if (!args) return Error{args.error()};
    // Kept where an int holds it (and far beyond any display).
    constexpr double kFarthest = 1 << 24;
    // Negative positions are allowed, as a monitor may lie left of or above the origin. Clamping
    // comes before rounding, so the result fits an int: -20.5 becomes -21.
    gtk_window_move(w, static_cast<int>(std::lround(std::clamp(args->x, -kFarthest, kFarthest))),
                    static_cast<int>(std::lround(std::clamp(args->y, -kFarthest, kFarthest))));
    return Json(nullptr);
  });
  on_window("current_monitor", [](GtkWindow* w, const Json&) -> Result<Json> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    GdkMonitor* monitor = nullptr;
    // A realized window is matched by GDK itself; before that, the monitor at the window's
    // position is taken.
    if (gdk != nullptr) {
      monitor = gdk_display_get_monitor_at_window(display, gdk);
    } else {
      int x = 0;
      int y = 0;
      gtk_window_get_position(w, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    return monitor_json(monitor);
  });

  // Registered without on_window, since it asks about the display and must answer even when there
  // is no window.
  registry.add("plugin:window|primary_monitor", [](const Json&) -> Result<Json> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return Json(nullptr);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Some displays name no primary monitor; the first one then stands in, and null is left for a
    // display with none.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    return monitor_json(monitor);
  });
  registry.add("plugin:window|available_monitors", [](const Json&) -> Result<Json> {
    Json out = Json::array();
    GdkDisplay* display = gdk_display_get_default();
    // No display gives an empty list rather than null or an error.
    if (display == nullptr) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return out;
  });

  // Asynchronous, so registration does not wait for the bus; the desktop's preference is applied
  // in a later turn of the main loop.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, nullptr);

  registry.add("plugin:window|theme", [](const Json&) -> Result<Json> {
    const ThemeState& state = theme_state();
    // The page's choice answers first; otherwise the theme is worked out from GTK's settings at
    // each call.
    if (state.chosen) return Json(*state.chosen);
    return Json(system_prefers_dark() ? "dark" : "light");
  });
  registry.add("plugin:window|set_theme", [](const Json& raw) -> Result<Json> {
    auto args = read_window_set_theme_args(raw);
    if (!args) return Error{args.error()};
    // Points at an optional: `*theme` tells whether a theme was given, and `**theme` is its name.
    const std::optional<std::string>* theme = &args->theme;
    if (*theme && **theme != "light" && **theme != "dark") {
      return Error{arg_error("theme", "set_theme", "unknown variant `" + **theme + "`, expected `light` or `dark`")};
    }
    GtkSettings* settings = gtk_settings_get_default();
    // Checked before the state is touched, so a failed call leaves the earlier choice in place.
    if (settings == nullptr) return Error{"no display settings"};
    ThemeState& state = theme_state();
    // GTK's value has to be read before the first write below, or null would later bring back the
    // page's own choice. On a dark desktop, choosing light and then null gives dark again.
    if (!state.captured) {
      g_object_get(settings, "gtk-application-prefer-dark-theme", &state.system_prefer_dark, nullptr);
      state.captured = true;
    }
    state.chosen = *theme;
    gboolean dark = *theme ? (**theme == "dark" ? TRUE : FALSE) : state.system_prefer_dark;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    return Json(nullptr);
  });
}

}  // namespace tarnel
