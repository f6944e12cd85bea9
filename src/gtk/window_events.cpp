// Signals of the main window and its view: close requests, destruction, the
// navigation policy, the view's context menu and the end of the page's process.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schemes/page_scheme.h"
#include "core/scope/opener_target.h"
#include "gtk/facilities/facilities.h"
#include "gtk/gtk_shell.h"

namespace tarnel {
namespace {

// What stays of the view's own context menu: editing the text under the
// pointer. Everything else navigates (Back, Forward, Stop and Reload, which
// loses any open dialog or half-filled form), opens or downloads what is
// under the pointer, or styles text behind the editor's back.
bool keeps_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return true;
#ifdef TARNEL_DEVELOPMENT
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
#endif
    default:
      return false;
  }
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded-memory-limit";
    default: return "terminated";
  }
}

}  // namespace

gboolean GtkShell::on_delete_event(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  return shell->core_.handle_window_event("main", WindowEvent::kCloseRequested) ? TRUE : FALSE;
}

void GtkShell::on_destroy(GtkWidget* widget, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->window() != GTK_WINDOW(widget)) return;
  shell->view_.reset();
  shell->window_.reset();
  shell->core_.handle_window_event("main", WindowEvent::kDestroyed);
}

// The main view only ever shows our page, and no other view is ever made
// from it (see on_create): links elsewhere, and windows the page asks for,
// go to the user's default application when the opener may take them.
gboolean GtkShell::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_page_uri(uri) || (shell->test_hooks_ && std::exchange(shell->foreign_navigation_allowed_, false)))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  shell->hand_to_opener(action);
  return TRUE;
}

// A new window would be a web view beside the main one, sharing its context
// and its user content (the bridge): none is ever made. What the page asked
// to show in it (window.open of an attachment) goes to the opener instead.
GtkWidget* GtkShell::on_create(WebKitWebView* /*view*/, WebKitNavigationAction* action, gpointer self) {
  static_cast<GtkShell*>(self)->hand_to_opener(action);
  return nullptr;
}

// Only what a person asked for, and only what the opener may take.
void GtkShell::hand_to_opener(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || !webkit_navigation_action_is_user_gesture(action)) return;
  auto target = opener_target(uri, app_->permissions, *grants_);
  if (!target) {
    write_error_line(target.error());
    return;
  }
  launch_opener_target(*target, nullptr, [this](const Result<Json>& launched) {
    if (!launched) write_error_line(launched.error());
  });
}

// The page's process ended (a crash, too little memory, a size the system
// could not draw): without this the window would stay blank for ever. The
// shell's own state (grants, queued paths, the status item) is untouched, so
// the page is loaded again and, once it reports ready, told what happened.
void GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                         gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  constexpr gint64 kQuietMicros = gint64{60} * G_USEC_PER_SEC;
  constexpr int kMostRestarts = 3;
  gint64 now = g_get_monotonic_time();
  if (now - shell->web_process_ended_at_ > kQuietMicros) shell->web_process_restarts_ = 0;
  shell->web_process_ended_at_ = now;
  // A page that ends its process at every start is not reloaded for ever.
  if (++shell->web_process_restarts_ > kMostRestarts) {
    shell->write_error_line("the web process ended " + std::to_string(kMostRestarts + 1) +
                            " times within a minute; the page is not loaded again");
    return;
  }
  shell->core_.handle_page_restarted(termination_reason(reason));
  webkit_web_view_load_uri(view, (std::string(kPageOrigin) + "/index.html").c_str());
}

// The page's own menus (a note row's) take the right click first and keep
// this from running; anywhere else the view's menu is cut down to its
// editing items, and with none left nothing shows.
gboolean GtkShell::on_context_menu(WebKitWebView* /*view*/, WebKitContextMenu* menu, GdkEvent* /*event*/,
                                   WebKitHitTestResult* /*hit*/, gpointer /*self*/) {
  std::vector<WebKitContextMenuItem*> dropped;
  bool after_item = false;
  WebKitContextMenuItem* separator = nullptr;
  for (GList* i = webkit_context_menu_get_items(menu); i != nullptr; i = i->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(i->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // A separator stays only between two items that stay.
      if (!after_item || separator != nullptr) {
        dropped.push_back(item);
      } else {
        separator = item;
      }
    } else if (keeps_menu_action(webkit_context_menu_item_get_stock_action(item))) {
      after_item = true;
      separator = nullptr;
    } else {
      dropped.push_back(item);
    }
  }
  if (separator != nullptr) dropped.push_back(separator);
  for (auto* item : dropped) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void GtkShell::connect_window_events() {
  g_signal_connect(window(), "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window(), "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view(), "create", G_CALLBACK(on_create), this);
  g_signal_connect(view(), "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view(), "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

}  // namespace tarnel
