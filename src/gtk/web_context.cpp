// The web context of the main view: storage under the app-data folder, the
// page and local-file schemes, the injected scripts and the page-to-shell
// message handler.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "core/schemes/page_scheme.h"
#include "core/base/uri.h"
#include "gtk/gobject_ptr.h"
#include "gtk/gtk_shell.h"
#include "gtk/schemes.h"

namespace tarnel {

bool is_page_uri(const char* uri) { return uri != nullptr && uri_origin(uri) == kPageOrigin; }

namespace {

// Page-to-shell calls: answered only for the main view while it shows our
// own page. A document from anywhere else gets no answer at all: its reply
// is dropped unsent, and WebKit rejects the page's promise.
gboolean on_script_message(WebKitUserContentManager* /*manager*/, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer user_data) {
  auto* shell = static_cast<GtkShell*>(user_data);
  if (shell->view == nullptr || !is_page_uri(webkit_web_view_get_uri(shell->view))) return TRUE;
  // The reply may come later (asynchronous facilities): keep it and the
  // script context alive until it is sent.
  std::shared_ptr<WebKitScriptMessageReply> kept(webkit_script_message_reply_ref(reply),
                                                  webkit_script_message_reply_unref);
  std::shared_ptr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), GObjectUnref());
  auto send = [kept, context](const std::string& text) {
    GObjectPtr<JSCValue> result(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(kept.get(), result.get());
  };
  if (!jsc_value_is_string(value)) {
    send(reply_text(Error{"invalid command request"}));
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  // The only view, in the only window, on the page origin: both labels are
  // "main" and the origin is the local page.
  const CommandCaller caller{"main", "main", ExecutionContext::kLocal};
  shell->bridge->handle(text.get(), caller, send);
  return TRUE;
}

GtkWidget* on_automation_create_view(WebKitAutomationSession* /*session*/, gpointer user_data) {
  auto* shell = static_cast<GtkShell*>(user_data);
  return shell->view != nullptr ? GTK_WIDGET(shell->view) : nullptr;
}

void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session, gpointer user_data) {
  auto* shell = static_cast<GtkShell*>(user_data);
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->app->product.name.c_str());
  const auto& v = shell->app->package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

}  // namespace

void create_web_context(GtkShell* shell) {
  GCharPtr web_data(g_build_filename(shell->app_data_dir.c_str(), "webview", nullptr));
  GCharPtr web_cache(g_build_filename(g_get_user_cache_dir(), shell->app->product.identifier.c_str(), nullptr));
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", web_data.get(), "base-cache-directory", web_cache.get(), nullptr));
  shell->web_context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_set_cache_model(shell->web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_schemes(shell->web_context.get(), *shell->app, *shell->assets, *shell->grants);
  if (shell->automation) {
    webkit_web_context_set_automation_allowed(shell->web_context.get(), TRUE);
    g_signal_connect(shell->web_context.get(), "automation-started", G_CALLBACK(on_automation_started), shell);
  }

  shell->content.reset(webkit_user_content_manager_new());
  // The bridge and event bus go only into our own page, never into a
  // document from elsewhere.
  std::string page_documents = std::string(kPageOrigin) + "/*";
  const char* allow_list[] = {page_documents.c_str(), nullptr};
  for (const auto& script : shell->assets->injected_scripts()) {
    g_autoptr(WebKitUserScript) user_script =
        webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(shell->content.get(), user_script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(shell->content.get(), "tarnel", nullptr);
  g_signal_connect(shell->content.get(), "script-message-with-reply-received::tarnel", G_CALLBACK(on_script_message), shell);
}

}  // namespace tarnel
