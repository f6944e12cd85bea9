// The main window and its web view, and the window side of `Platform`.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "core/schemes/page_scheme.h"
#include "core/scope/command_manifest.h"
#include "gtk/find_bar.h"
#include "gtk/gobject_ptr.h"
#include "gtk/gtk_shell.h"
#include "gtk/start_trace.h"

namespace tarnel {
namespace {

void trace_load(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer /*data*/) {
  switch (event) {
    case WEBKIT_LOAD_STARTED: start_trace("load-started"); break;
    case WEBKIT_LOAD_REDIRECTED: break;
    case WEBKIT_LOAD_COMMITTED: start_trace("load-committed"); break;
    case WEBKIT_LOAD_FINISHED: start_trace("load-finished"); break;
  }
}

}  // namespace

Status GtkShell::build_main_window(const WindowDefinition& def) {
  if (gtk_app_ == nullptr || web_context_ == nullptr) return Error{"the application is not running"};
  auto* win = GTK_WINDOW(gtk_application_window_new(gtk_app_.get()));
  gtk_window_set_title(win, def.title.c_str());
  gtk_window_set_default_size(win, def.width, def.height);
  gtk_window_set_resizable(win, def.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(win, def.decorations ? TRUE : FALSE);
  const WindowIcon& icon = app_->icon;
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                        icon.height, icon.width * 4, nullptr, nullptr));
  gtk_window_set_icon(win, pixbuf.get());

  auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                                "user-content-manager", content_.get(), "is-controlled-by-automation",
                                                automation_ ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(web_view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A page of text and forms gains little from GPU compositing, and without
  // a GPU it runs in software GL that roughly doubles the web process's memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef TARNEL_DEVELOPMENT
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  // The minimum applies to the page area, not the frame around it.
  gtk_widget_set_size_request(GTK_WIDGET(web_view), def.min_width, def.min_height);
  gtk_container_add(GTK_CONTAINER(win),
                    add_find_bar(win, web_view, [this](bool open) { emit(kFindBarEvent, Json{{"open", open}}); }));

  // GTK owns the window (the application's window list) until it is
  // destroyed; the shell holds a reference on both until then.
  window_ = ref_object(win);
  view_ = ref_object(web_view);
  connect_window_events();

  if (start_trace_enabled()) g_signal_connect(web_view, "load-changed", G_CALLBACK(trace_load), nullptr);
  std::string url = std::string(kPageOrigin) + "/" + def.url;
  start_trace("load-uri");
  webkit_web_view_load_uri(web_view, url.c_str());
  gtk_widget_show_all(GTK_WIDGET(win));
  return ok_status();
}

Status GtkShell::show_main_window() {
  if (window_ == nullptr) return Error{"the main window does not exist"};
  gtk_widget_show(GTK_WIDGET(window()));
  return ok_status();
}

Status GtkShell::unminimize_main_window() {
  if (window_ == nullptr) return Error{"the main window does not exist"};
  gtk_window_deiconify(window());
  return ok_status();
}

Status GtkShell::focus_main_window() {
  if (window_ == nullptr) return Error{"the main window does not exist"};
  gtk_window_present(window());
  return ok_status();
}

void GtkShell::hide_main_window() {
  if (window_ != nullptr) gtk_widget_hide(GTK_WIDGET(window()));
}

void GtkShell::terminate(int code) {
  exit_code_ = code;
  if (gtk_app_ != nullptr) g_application_quit(G_APPLICATION(gtk_app_.get()));
}

void GtkShell::write_error_line(std::string_view line) {
  (void)std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  (void)std::fflush(stderr);
}

void GtkShell::emit(EventName event, const Json& payload) {
  // Under the real-app tests, a payload the manifest does not allow shows
  // in the error output they keep clean.
  if (test_hooks_ && !event_payload_fits(event.view(), payload)) {
    write_error_line("the event " + std::string(event.view()) + " was sent with a payload of another type: " +
                     payload.dump());
  }
  // Only our own page has the event bus; nothing goes to any other document.
  if (view_ == nullptr || !is_page_uri(webkit_web_view_get_uri(view()))) return;
  // Name and payload travel as the arguments of one script that is the same
  // text at every event, never as script text of their own: the engine
  // compiles it once. (A script that carried its payload made the engine
  // parse and compile a new program per event, hundreds a second during a
  // sync, each left to the garbage collector.) Both are valid UTF-8, the
  // payload as JSON text.
  static constexpr char kDispatch[] =
      "window.__TARNEL_INTERNALS__ && window.__TARNEL_INTERNALS__.dispatch(name, payload);";
  std::string payload_text = to_json_text(payload);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(std::string(event.view()).c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
  // Held here until the call returns, whether or not the engine keeps a reference of its own.
  GVariant* held = g_variant_ref_sink(g_variant_builder_end(&arguments));
  webkit_web_view_call_async_javascript_function(view(), kDispatch, -1, held, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
  g_variant_unref(held);
}

}  // namespace tarnel
