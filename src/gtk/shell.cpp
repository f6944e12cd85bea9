#include "gtk/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/app_context.h"
#include "core/schemes/asset_table.h"
#include "core/shell/attachments.h"
#include "core/shell/credentials_file.h"
#include "core/shell/dispatcher.h"
#include "gtk/facilities/facilities.h"
#include "gtk/gobject_ptr.h"
#include "gtk/gtk_shell.h"
#include "gtk/secret_keychain.h"
#include "gtk/trash.h"
#include "gtk/tray.h"

namespace tarnel {
namespace {

// The start-up's fatal text when the application cannot be assembled.
constexpr std::string_view kBuildFailedMessage = "error while building Tarnel";

std::string app_data_dir_of(const AppContext& app) {
  GCharPtr path(g_build_filename(g_get_user_data_dir(), app.product.identifier.c_str(), nullptr));
  return path.get();
}

/// Every command the page can call: the shell's own, then the platform
/// facilities ("plugin:<facility>|<command>"), which the permission tables
/// gate in the bridge before they get here.
void register_commands(GtkShell* shell) {
#ifdef TARNEL_DEVELOPMENT
  const bool development = true;
#else
  const char* setting = g_getenv("TARNEL_DEVELOPMENT");
  const bool development = setting != nullptr && std::string_view(setting) == "1";
#endif
  shell->trash = std::make_unique<GioTrash>();
  shell->keychain = std::make_unique<SecretServiceKeychain>();
  shell->credentials_file = std::make_unique<CredentialsFile>(shell->app_data_dir, development);
  ShellServices services;
  services.grants = shell->grants.get();
  services.scope = shell->fs_scope.get();
  services.trash = shell->trash.get();
  services.keychain = shell->keychain.get();
  services.credentials_file = shell->credentials_file.get();
  services.tray = shell->tray.get();
  services.resolve_attachment = resolve_library_attachment;
  register_shell_commands(shell->commands, shell->core, services);

  // Platform facilities: each registers its "plugin:…" commands here, with
  // `shell->commands`, the file-system scope `*shell->fs_scope` and the GTK
  // handles it needs (the main window may be rebuilt: read `shell->window`
  // when a command runs, never keep it).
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
  shell->facilities = register_facilities(
      shell->commands, *shell->fs_scope, *shell,
      FacilityHost{shell->gtk_app.get(), [shell] { return shell->window; }, [shell] { return shell->view; },
                   [shell](std::string_view url) { return shell->app->permissions.check_open_url(url); },
                   AppInfo{shell->app->product.name, shell->app->product.version, shell->app->product.identifier},
                   shell->app_data_dir, shell->test_hooks, TARNEL_SERVICE_ORIGIN});

  if (shell->test_hooks) register_test_hooks(shell);
}

gboolean on_exit_signal(gpointer user_data) {
  // SIGTERM, SIGINT and SIGHUP are exit requests like any other: held and
  // handed to the page while it is ready and may have unsaved edits.
  static_cast<GtkShell*>(user_data)->core.handle_exit_request(0);
  return G_SOURCE_CONTINUE;
}

void on_menu_action(GSimpleAction* /*action*/, GVariant* parameter, gpointer user_data) {
  static_cast<GtkShell*>(user_data)->core.handle_menu_event(g_variant_get_string(parameter, nullptr));
}

void install_menu_actions(GtkShell* shell) {
  // Menu choices reach the shell as "app.menu" with the item's id; Linux has
  // no application menu, so "Settings…" is reached by its accelerator.
  GObjectPtr<GSimpleAction> action(g_simple_action_new("menu", G_VARIANT_TYPE_STRING));
  g_signal_connect(action.get(), "activate", G_CALLBACK(on_menu_action), shell);
  g_action_map_add_action(G_ACTION_MAP(shell->gtk_app.get()), G_ACTION(action.get()));
  const char* settings_accels[] = {"<Control>comma", nullptr};
  gtk_application_set_accels_for_action(shell->gtk_app.get(), "app.menu::settings", settings_accels);
}

// GApplication "startup": runs once, in the primary instance only. The
// platform creates the configured main window, then the setup hook runs.
void on_startup(GApplication* application, gpointer user_data) {
  auto* shell = static_cast<GtkShell*>(user_data);
  shell->primary = true;
  // The application lives on in its status item with no window shown.
  g_application_hold(application);
  create_web_context(shell);
  install_menu_actions(shell);
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signum, on_exit_signal, shell);

  if (const WindowDefinition* main = shell->app->find_window("main"); main != nullptr) {
    if (auto built = shell->build_main_window(*main); !built) {
      shell->write_error_line(std::string(kBuildFailedMessage) + ": " + built.error());
      shell->exit_code = 1;
      g_application_quit(application);
      return;
    }
  }
  SetupSteps steps;
  // The updater and process-restart facilities join `steps.late_facilities`.
  steps.install_tray = [shell] {
    TrayStatePayload stored = shell->state.tray.with([](TrayStatePayload& p) { return p; });
    return shell->tray->install(stored);
  };
  GCharPtr cwd(g_get_current_dir());
  if (auto status = shell->core.setup_app(shell->process_args, cwd.get(), steps); !status) {
    shell->write_error_line(status.error());
    shell->exit_code = 1;
    g_application_quit(application);
  }
}

// A second launch: its arguments and working directory, forwarded by the
// single-instance guard to this (the primary) instance.
void handle_second_instance(GtkShell* shell, const std::vector<std::string>& args, const std::string& cwd) {
  // A relative path names a file in the second launch's own folder, not in
  // this process's.
  shell->core.deliver_open_files(resolve_against(markdown_paths_from_args(args), cwd));
  (void)shell->core.show_main_window();
}

int on_command_line(GApplication* /*application*/, GApplicationCommandLine* command_line, gpointer user_data) {
  auto* shell = static_cast<GtkShell*>(user_data);
  // This process's own command line was handled by the setup hook.
  if (!g_application_command_line_get_is_remote(command_line)) return 0;
  int argc = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  handle_second_instance(shell, args, cwd != nullptr ? cwd : "");
  return 0;
}

// Files the system opens with the application.
void on_open(GApplication* /*application*/, GFile** files, gint n_files, gchar* /*hint*/, gpointer user_data) {
  auto* shell = static_cast<GtkShell*>(user_data);
  std::vector<std::string> urls;
  for (gint i = 0; i < n_files; ++i) {
    GCharPtr uri(g_file_get_uri(files[i]));
    if (uri) urls.emplace_back(uri.get());
  }
  shell->core.deliver_open_files(opened_file_paths(urls));
  (void)shell->core.show_main_window();
}

}  // namespace

int run(int argc, char** argv) {
  // The shell's state records and logic come first (GtkShell), then the
  // hooks on the application, then the context; GApplication's
  // single-instance guard decides inside g_application_run, before any
  // window, whether this process is a second launch.
  // The shell lives as long as the process and is never destroyed: answers
  // and watch events may reach the main loop up to its last turn, and a
  // worker still blocked in a slow file system must not hold up the exit.
  static NoDestructor<GtkShell> the_shell;
  GtkShell& shell = *the_shell;
  std::vector<char*> gapp_args;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i > 0 && arg == "--automation") {
      shell.automation = true;
      continue;
    }
    gapp_args.push_back(argv[i]);
    shell.process_args.emplace_back(arg);
  }
  gapp_args.push_back(nullptr);
  const char* hooks = g_getenv("TARNEL_TEST_HOOKS");
  shell.test_hooks = shell.automation && hooks != nullptr && std::string_view(hooks) == "1";

  // With compositing off (see build_main_window) the DMA-BUF renderer only
  // costs memory; a value the user set still wins.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

  static const AssetTable assets(generated::app_assets());
  std::optional<Result<AppContext>> built;
  if (int rc = run_on_large_stack([&] { built.emplace(build_app_context(assets)); }); rc != 0) {
    (void)std::fprintf(stderr, "%s: %s\n", kContextThreadMessage.data(), std::strerror(rc));
    return kContextFailedExitStatus;
  }
  if (!built || !built->ok()) {
    (void)std::fprintf(stderr, "%s: %s\n", kContextFailedMessage.data(), built ? built->error().c_str() : "no context");
    return kContextFailedExitStatus;
  }
  static const AppContext app = std::move(built->value());
  shell.app = &app;
  shell.assets = &assets;
  shell.app_data_dir = app_data_dir_of(app);
  shell.core.set_context(&app);
  shell.grants = std::make_unique<PersistentPathGrants>(shell.app_data_dir + "/path-grants.json");
  shell.core.set_grants(shell.grants.get());
  shell.fs_scope = std::make_unique<AppFsScope>(app.permissions, shell.app_data_dir, *shell.grants);
  GCharPtr icon_dir(g_build_filename(g_get_user_runtime_dir(), app.product.identifier.c_str(), nullptr));
  shell.tray = std::make_unique<AppIndicatorTray>(
      [core = &shell.core](std::string_view id) { core->handle_menu_event(id); }, icon_dir.get());
  shell.bridge = std::make_unique<CommandBridge>(app.permissions, shell.commands);

  shell.gtk_app.reset(gtk_application_new(
      app.product.identifier.c_str(),
      static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN)));
  g_signal_connect(shell.gtk_app.get(), "startup", G_CALLBACK(on_startup), &shell);
  g_signal_connect(shell.gtk_app.get(), "command-line", G_CALLBACK(on_command_line), &shell);
  g_signal_connect(shell.gtk_app.get(), "open", G_CALLBACK(on_open), &shell);
  register_commands(&shell);

  int status =
      g_application_run(G_APPLICATION(shell.gtk_app.get()), static_cast<int>(gapp_args.size()) - 1, gapp_args.data());
  // A second launch ends here with the running instance's answer. (Asking
  // the application itself is an error once it has been released.)
  if (!shell.primary) return status;
  return shell.exit_code != 0 ? shell.exit_code : status;
}

}  // namespace tarnel
