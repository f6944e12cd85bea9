#include "gtk/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/asset_table.h"
#include "core/commands.h"
#include "core/page_scheme.h"
#include "core/path_grants.h"
#include "core/uri.h"
#include "gtk/gobject_ptr.h"
#include "gtk/schemes.h"

namespace tarnel {
namespace {

struct Shell {
  const AppContext* app = nullptr;
  const AssetTable* assets = nullptr;
  InMemoryPathGrants grants;
  CommandRegistry commands;
  bool automation = false;

  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

std::string app_data_dir(const AppContext& app) {
  GCharPtr path(g_build_filename(g_get_user_data_dir(), app.product.identifier.c_str(), nullptr));
  return path.get();
}

bool is_page_uri(const char* uri) { return uri != nullptr && uri_origin(uri) == kPageOrigin; }

// Page-to-shell calls: answered only for the main view while it shows our
// own page, so a document from anywhere else never reaches a command.
gboolean on_script_message(WebKitUserContentManager* /*manager*/, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer user_data) {
  auto* shell = static_cast<Shell*>(user_data);
  // The reply may come later (asynchronous facilities): keep it and the
  // script context alive until it is sent.
  webkit_script_message_reply_ref(reply);
  GObjectPtr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  auto send = [reply, context = std::shared_ptr<JSCContext>(context.release(), GObjectUnref())](std::string text) {
    GObjectPtr<JSCValue> result(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply, result.get());
    webkit_script_message_reply_unref(reply);
  };
  if (shell->view == nullptr || !is_page_uri(webkit_web_view_get_uri(shell->view)) || !jsc_value_is_string(value)) {
    send(to_json_text(Json{{"ok", false}, {"error", "Command bridge refused: unknown origin"}}));
  } else {
    GCharPtr text(jsc_value_to_string(value));
    shell->commands.handle(text.get(), send);
  }
  return TRUE;
}

bool is_external_link(std::string_view uri) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (uri.substr(0, scheme.size()) == scheme) return true;
  }
  return false;
}

// The main view only ever shows our page; links elsewhere open in the
// user's default application.
gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer /*user_data*/) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (uri != nullptr && is_external_link(uri) && webkit_navigation_action_is_user_gesture(action)) {
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  }
  return TRUE;
}

GtkWidget* on_automation_create_view(WebKitAutomationSession* /*session*/, gpointer user_data) {
  auto* shell = static_cast<Shell*>(user_data);
  return shell->view != nullptr ? GTK_WIDGET(shell->view) : nullptr;
}

void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session, gpointer user_data) {
  auto* shell = static_cast<Shell*>(user_data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->app->product.name.c_str());
  const auto& v = shell->app->package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

void create_web_context(Shell* shell) {
  std::string data_dir = app_data_dir(*shell->app);
  GCharPtr web_data(g_build_filename(data_dir.c_str(), "webview", nullptr));
  GCharPtr web_cache(g_build_filename(g_get_user_cache_dir(), shell->app->product.identifier.c_str(), nullptr));
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", web_data.get(), "base-cache-directory", web_cache.get(), nullptr));
  shell->web_context = webkit_web_context_new_with_website_data_manager(data.get());
  webkit_web_context_set_cache_model(shell->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_schemes(shell->web_context, *shell->app, *shell->assets, shell->grants);
  if (shell->automation) {
    webkit_web_context_set_automation_allowed(shell->web_context, TRUE);
    g_signal_connect(shell->web_context, "automation-started", G_CALLBACK(on_automation_started), shell);
  }

  shell->content = webkit_user_content_manager_new();
  for (const auto& script : shell->assets->injected_scripts()) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(shell->content, user_script);
    webkit_user_script_unref(user_script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(shell->content, "tarnel", nullptr);
  g_signal_connect(shell->content, "script-message-with-reply-received::tarnel", G_CALLBACK(on_script_message), shell);
}

void create_main_window(Shell* shell) {
  const WindowDefinition* def = shell->app->find_window("main");
  if (def == nullptr) {
    std::fputs("The main window configuration is missing.\n", stderr);
    return;
  }
  auto* window = GTK_WINDOW(gtk_application_window_new(shell->gtk_app));
  gtk_window_set_title(window, def->title.c_str());
  gtk_window_set_default_size(window, def->width, def->height);
  gtk_window_set_resizable(window, def->resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, def->decorations ? TRUE : FALSE);
  const WindowIcon& icon = shell->app->icon;
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                        icon.height, icon.width * 4, nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell->web_context,
                                            "user-content-manager", shell->content, "is-controlled-by-automation",
                                            shell->automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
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
  gtk_widget_set_size_request(GTK_WIDGET(view), def->min_width, def->min_height);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  shell->window = window;
  shell->view = view;
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<Shell*>(data);
                     s->window = nullptr;
                     s->view = nullptr;
                   }),
                   shell);

  std::string url = std::string(kPageOrigin) + "/" + def->url;
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
}

void on_activate(GtkApplication* /*app*/, gpointer user_data) {
  auto* shell = static_cast<Shell*>(user_data);
  if (shell->window == nullptr) create_main_window(shell);
  if (shell->window != nullptr) gtk_window_present(shell->window);
}

void on_startup(GtkApplication* /*app*/, gpointer user_data) { create_web_context(static_cast<Shell*>(user_data)); }

void register_commands(Shell* shell) {
  shell->commands.add("allow_paths", [shell](const Json& args) -> Result<Json> {
    auto paths = read_string_list(args, "paths", "allow_paths");
    if (!paths) return Error{paths.error()};
    for (const auto& path : *paths) {
      if (auto status = shell->grants.grant(path); !status) return Error{status.error()};
    }
    return Json(nullptr);
  });
  shell->commands.add("frontend_ready", [](const Json&) -> Result<Json> {
    std::fputs("TARNEL_FRONTEND_READY\n", stderr);
    std::fflush(stderr);
    return Json::array();
  });
  shell->commands.add("plugin:window|start_dragging", [shell](const Json&) -> Result<Json> {
    if (shell->window == nullptr) return Error{"window not found"};
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(shell->window)));
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(shell->window, 1, x, y, GDK_CURRENT_TIME);
    return Json(nullptr);
  });
  shell->commands.add("plugin:window|internal_toggle_maximize", [shell](const Json&) -> Result<Json> {
    if (shell->window == nullptr) return Error{"window not found"};
    if (gtk_window_is_maximized(shell->window)) {
      gtk_window_unmaximize(shell->window);
    } else {
      gtk_window_maximize(shell->window);
    }
    return Json(nullptr);
  });
}

}  // namespace

int run(int argc, char** argv) {
  Shell shell;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string_view(argv[i]) == "--automation") {
      shell.automation = true;
    } else {
      args.push_back(argv[i]);
    }
  }

  // With compositing off (see create_main_window) the DMA-BUF renderer only
  // costs memory; a value the user set still wins.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

  static const AssetTable assets(generated::app_assets());
  std::optional<Result<AppContext>> built;
  if (!run_on_large_stack([&] { built.emplace(build_app_context(assets)); })) {
    std::fprintf(stderr, "%s\n", kContextThreadMessage.data());
    return kContextFailedExitStatus;
  }
  if (!built || !built->ok()) {
    std::fprintf(stderr, "%s: %s\n", kContextFailedMessage.data(), built ? built->error().c_str() : "no context");
    return kContextFailedExitStatus;
  }
  static const AppContext app = std::move(built->value());
  shell.app = &app;
  shell.assets = &assets;
  register_commands(&shell);

  shell.gtk_app = gtk_application_new(app.product.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(shell.gtk_app, "startup", G_CALLBACK(on_startup), &shell);
  g_signal_connect(shell.gtk_app, "activate", G_CALLBACK(on_activate), &shell);
  // Only the program name goes to GApplication: file arguments are ours.
  int status = g_application_run(G_APPLICATION(shell.gtk_app), 1, args.data());
  g_object_unref(shell.gtk_app);
  return status;
}

}  // namespace tarnel
