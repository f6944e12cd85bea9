// The GTK/WebKit side of the shell: the objects the adapters share, and the
// `Platform` the shell's logic runs on. Everything here lives on the GTK
// main thread. The shell owns what it holds: the application, the web
// context, the services behind its commands and the facilities, and a
// reference on the main window and its view for as long as the window lives
// (GTK destroys the window on close; the shell then lets both go).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/app_context.h"
#include "core/scope/app_fs_scope.h"
#include "core/schemes/asset_table.h"
#include "core/bridge/command_bridge.h"
#include "core/bridge/registry.h"
#include "core/scope/path_grants.h"
#include "core/shell/platform.h"
#include "core/shell/shell_core.h"
#include "core/shell/shell_services.h"
#include "core/shell/shell_state.h"
#include "gtk/facilities/facilities.h"
#include "gtk/gobject_ptr.h"
#include "gtk/tray.h"

namespace tarnel {

class GtkShell final : public Platform {
 public:
  // Options of this process.
  bool automation = false;
  /// Test-only commands (menu events, close requests): only with automation
  /// and TARNEL_TEST_HOOKS=1 in the environment.
  bool test_hooks = false;
  std::vector<std::string> process_args;

  // The shell's state records and logic, created first.
  ShellState state;
  ShellCore core{state, *this};

  // Set once the context is built.
  const AppContext* app = nullptr;
  const AssetTable* assets = nullptr;
  std::string app_data_dir;
  /// The path grants, kept across runs; shared by the file-system scope and
  /// the local-file scheme.
  std::unique_ptr<PersistentPathGrants> grants;
  std::unique_ptr<AppFsScope> fs_scope;
  std::unique_ptr<AppIndicatorTray> tray;
  // The services behind the shell's own commands.
  std::unique_ptr<Trash> trash;
  std::unique_ptr<SecretStore> keychain;
  std::unique_ptr<SecretStore> credentials_file;
  CommandRegistry commands;
  std::unique_ptr<CommandBridge> bridge;
  FacilitiesPtr facilities;

  GObjectPtr<GtkApplication> gtk_app;
  GObjectPtr<WebKitWebContext> web_context;
  GObjectPtr<WebKitUserContentManager> content;
  int exit_code = 0;
  /// Set by "startup", which runs only in the primary instance.
  bool primary = false;

  /// The main window and its view while the window lives, else null. Read
  /// them when they are needed, never keep them: the window may be rebuilt.
  [[nodiscard]] GtkWindow* window() const { return window_.get(); }
  [[nodiscard]] WebKitWebView* view() const { return view_.get(); }

  /// The web context with the schemes, the injected scripts and the bridge.
  void create_web_context();
  /// This run's key for page-to-shell messages (see web_context.cpp).
  [[nodiscard]] std::string_view bridge_key() const { return bridge_key_; }

  /// Registers the test-only commands (see `test_hooks`).
  void register_test_hooks();
  /// Test hook: lets the main view leave the page origin once.
  void allow_foreign_navigation_once() { foreign_navigation_allowed_ = true; }

  // Platform
  bool main_window_exists() override { return window_ != nullptr; }
  Status build_main_window(const WindowDefinition& definition) override;
  Status show_main_window() override;
  Status unminimize_main_window() override;
  Status focus_main_window() override;
  void hide_main_window() override;
  void terminate(int code) override;
  void write_error_line(std::string_view line) override;
  void emit(EventName event, const Json& payload) override;

 private:
  // Window events (window_events.cpp).
  void connect_window_events();
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self);

  GObjectPtr<GtkWindow> window_;
  GObjectPtr<WebKitWebView> view_;
  std::string bridge_key_;
  /// When the web process last ended, and how often in a row, so a page
  /// that ends it at every start is not reloaded for ever.
  gint64 web_process_ended_at_ = 0;
  int web_process_restarts_ = 0;
  bool foreign_navigation_allowed_ = false;
};

/// Whether `uri` is a document of the application's own page.
bool is_page_uri(const char* uri);

}  // namespace tarnel
