// The GTK/WebKit side of the shell: the `Platform` the shell's logic runs
// on, which assembles the application and runs it. Everything here lives on
// the GTK main thread. The facilities reach it only through `FacilityHost`
// and the event sink; its own parts (the window events, the web context,
// the test hooks) are its members. The shell owns what it holds: the application, the web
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
#include "core/facilities/task_runner.h"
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
  /// Builds the application context, the GTK application and its main
  /// window and runs the event loop; returns the process exit status.
  int run(int argc, char** argv);

  /// The main window and its view while the window lives, else null. Read
  /// them when they are needed, never keep them: the window may be rebuilt.
  [[nodiscard]] GtkWindow* window() const { return window_.get(); }
  [[nodiscard]] WebKitWebView* view() const { return view_.get(); }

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
  // Assembly and the application's signals (shell.cpp).
  void register_commands();
  void install_menu_actions();
  void handle_second_instance(const std::vector<std::string>& args, const std::string& cwd);
  static void on_startup(GApplication* application, gpointer user_data);
  static int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer user_data);
  static void on_open(GApplication* application, GFile** files, gint n_files, gchar* hint, gpointer user_data);
  static gboolean on_exit_signal(gpointer user_data);
  static void on_menu_action(GSimpleAction* action, GVariant* parameter, gpointer user_data);

  // The web context with the schemes, the injected scripts and the bridge
  // (web_context.cpp).
  void create_web_context();
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer user_data);
  void on_bridge_post(WebKitURISchemeRequest* request);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer user_data);
  static GtkWidget* on_automation_create_view(WebKitAutomationSession* session, gpointer user_data);

  // Window events (window_events.cpp).
  void connect_window_events();
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);
  void hand_to_opener(WebKitNavigationAction* action);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self);

  /// The test-only commands (test_hooks.cpp): only with automation and
  /// TARNEL_TEST_HOOKS=1 in the environment.
  void register_test_hooks();

  // Options of this process.
  bool automation_ = false;
  bool test_hooks_ = false;
  std::vector<std::string> process_args_;

  // The shell's state records and logic, created first.
  ShellState state_;
  ShellCore core_{state_, *this};

  // Set once the context is built.
  const AppContext* app_ = nullptr;
  const AssetTable* assets_ = nullptr;
  std::string app_data_dir_;
  /// The path grants, kept across runs; shared by the file-system scope and
  /// the local-file scheme.
  std::unique_ptr<PersistentPathGrants> grants_;
  std::unique_ptr<AppFsScope> fs_scope_;
  std::unique_ptr<AppIndicatorTray> tray_;
  // The services behind the shell's own commands.
  std::unique_ptr<Trash> trash_;
  std::unique_ptr<SecretStore> keychain_;
  /// The keychain's one worker thread, started by the first keychain call.
  std::unique_ptr<TaskRunner> keychain_worker_;
  std::unique_ptr<SecretStore> credentials_file_;
  CommandRegistry commands_;
  std::unique_ptr<CommandBridge> bridge_;
  FacilitiesPtr facilities_;

  GObjectPtr<GtkApplication> gtk_app_;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitUserContentManager> content_;
  int exit_code_ = 0;
  /// Set by "startup", which runs only in the primary instance.
  bool primary_ = false;

  GObjectPtr<GtkWindow> window_;
  GObjectPtr<WebKitWebView> view_;
  /// This run's key for page-to-shell messages (see web_context.cpp).
  std::string bridge_key_;
  /// When the web process last ended, and how often in a row, so a page
  /// that ends it at every start is not reloaded for ever.
  gint64 web_process_ended_at_ = 0;
  int web_process_restarts_ = 0;
  /// Test hook: lets the main view leave the page origin once.
  bool foreign_navigation_allowed_ = false;
};

/// Whether `uri` is a document of the application's own page.
bool is_page_uri(const char* uri);

}  // namespace tarnel
