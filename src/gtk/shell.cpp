#include "gtk/shell.h"

#include <dlfcn.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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
#include "gtk/facilities/updater_facility.h"
#include "gtk/gobject_ptr.h"
#include "gtk/gtk_shell.h"
#include "gtk/secret_keychain.h"
#include "gtk/start_trace.h"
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

/// Runs `fn` on the main loop's thread in a later turn.
void run_on_main_thread(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));  // NOLINT(cppcoreguidelines-owning-memory): freed by the source
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// With compositing off and the DMA-BUF renderer off, this process never draws
// with EGL, yet the engine opens an EGL display in it all the same, and the
// system's EGL loader then starts a GL driver: without a GPU, Mesa's software
// rasteriser and the LLVM compiler it links, about 10 MB of private memory
// (their relocations and heap) and 17 MB of PSS, for nothing. The loader
// (libglvnd) reads its list of drivers once, at its first call: this process
// makes that call reading an empty list, and the variable is gone again
// before any web process starts, so the page's process, which cannot run
// without a display, still finds the system's driver. An EGL without libglvnd
// ignores the variable; a list the user gave is kept. Only on an X11 display,
// the one this was tried on: GTK takes Wayland first wherever one is named.
constexpr const char* kEglVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";

bool display_is_x11() {
  if (const char* backend = g_getenv("GDK_BACKEND"); backend != nullptr) {
    return std::string_view(backend).starts_with("x11");
  }
  return g_getenv("WAYLAND_DISPLAY") == nullptr && g_getenv("DISPLAY") != nullptr;
}
constexpr int kEglExtensions = 0x3055;  // EGL_EXTENSIONS

void leave_egl_driver_unloaded() {
  if (g_getenv(kEglVendorFiles) != nullptr) return;
  // The engine links the loader: it is in this process already.
  void* egl = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (egl == nullptr) return;
  using QueryString = const char* (*)(void* display, int name);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym hands out an untyped address
  auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"));
  if (query != nullptr) {
    g_setenv(kEglVendorFiles, "", TRUE);
    (void)query(nullptr, kEglExtensions);  // the client's extensions: makes the loader read its list
    g_unsetenv(kEglVendorFiles);
  }
  (void)dlclose(egl);
}

}  // namespace

/// Every command the page can call: the shell's own, then the platform
/// facilities ("plugin:<facility>|<command>"), which the permission tables
/// gate in the bridge before they get here.
void GtkShell::register_commands() {
#ifdef TARNEL_DEVELOPMENT
  const bool development = true;
#else
  const char* setting = g_getenv("TARNEL_DEVELOPMENT");
  const bool development = setting != nullptr && std::string_view(setting) == "1";
#endif
  trash_ = std::make_unique<GioTrash>();
  keychain_ = std::make_unique<SecretServiceKeychain>();
  credentials_file_ = std::make_unique<CredentialsFile>(app_data_dir_, development);
  ShellServices services;
  services.grants = grants_.get();
  services.scope = fs_scope_.get();
  services.trash = trash_.get();
  services.keychain = keychain_.get();
  services.keychain_worker = [this](std::function<Result<Json>()> work, Reply reply) {
    // Calls come from the main thread only, so the first one starts it.
    if (!keychain_worker_) keychain_worker_ = std::make_unique<ThreadPoolRunner>(1, run_on_main_thread);
    keychain_worker_->run(std::move(work), std::move(reply));
  };
  services.credentials_file = credentials_file_.get();
  services.tray = tray_.get();
  services.resolve_attachment = resolve_library_attachment;
  register_shell_commands(commands_, core_, services);

  // Platform facilities: each registers its "plugin:…" commands here, with
  // `commands_`, the file-system scope `*fs_scope_` and the GTK
  // handles it needs (the main window may be rebuilt: read `window()`
  // when a command runs, never keep it).
  commands_.add("plugin:window|start_dragging", [this](const Json&) -> Result<Json> {
    if (window() == nullptr) return Error{"window not found"};
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window())));
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(window(), 1, x, y, GDK_CURRENT_TIME);
    return Json(nullptr);
  });
  commands_.add("plugin:window|internal_toggle_maximize", [this](const Json&) -> Result<Json> {
    if (window() == nullptr) return Error{"window not found"};
    if (gtk_window_is_maximized(window())) {
      gtk_window_unmaximize(window());
    } else {
      gtk_window_maximize(window());
    }
    return Json(nullptr);
  });
  facilities_ = register_facilities(
      commands_, *fs_scope_, *this,
      FacilityHost{gtk_app_.get(), [this] { return window(); }, [this] { return view(); },
                   [this](std::string_view url) { return opener_target(url, app_->permissions, *grants_); },
                   AppInfo{app_->product.name, app_->product.version, app_->product.identifier},
                   app_data_dir_, test_hooks_, app_->service_origin});

  if (test_hooks_) register_test_hooks();
}

gboolean GtkShell::on_exit_signal(gpointer user_data) {
  // SIGTERM, SIGINT and SIGHUP are exit requests like any other: held and
  // handed to the page while it is ready and may have unsaved edits.
  static_cast<GtkShell*>(user_data)->core_.handle_exit_request(0);
  return G_SOURCE_CONTINUE;
}

void GtkShell::on_menu_action(GSimpleAction* /*action*/, GVariant* parameter, gpointer user_data) {
  static_cast<GtkShell*>(user_data)->core_.handle_menu_event(g_variant_get_string(parameter, nullptr));
}

void GtkShell::install_menu_actions() {
  // Menu choices reach the shell as "app.menu" with the item's id; Linux has
  // no application menu, so "Settings…" is reached by its accelerator.
  GObjectPtr<GSimpleAction> action(g_simple_action_new("menu", G_VARIANT_TYPE_STRING));
  g_signal_connect(action.get(), "activate", G_CALLBACK(on_menu_action), this);
  g_action_map_add_action(G_ACTION_MAP(gtk_app_.get()), G_ACTION(action.get()));
  const char* settings_accels[] = {"<Control>comma", nullptr};
  gtk_application_set_accels_for_action(gtk_app_.get(), "app.menu::settings", settings_accels);
}

// GApplication "startup": runs once, in the primary instance only. The
// platform creates the configured main window, then the setup hook runs.
void GtkShell::on_startup(GApplication* application, gpointer user_data) {
  start_trace("startup");
  auto* shell = static_cast<GtkShell*>(user_data);
  shell->primary_ = true;
  // The application lives on in its status item with no window shown.
  g_application_hold(application);
  shell->create_web_context();
  start_trace("web-context");
  shell->install_menu_actions();
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signum, on_exit_signal, shell);

  if (const WindowDefinition* main = shell->app_->find_window("main"); main != nullptr) {
    if (auto built = shell->build_main_window(*main); !built) {
      shell->write_error_line(std::string(kBuildFailedMessage) + ": " + built.error());
      shell->exit_code_ = 1;
      g_application_quit(application);
      return;
    }
  }
  SetupSteps steps;
  steps.late_facilities.emplace_back([shell] {
    register_updater_commands(shell->commands_, *shell,
                              UpdaterHost{shell->app_->updater.endpoints, shell->app_->updater.pubkey,
                                          shell->app_->package.version.to_string(), this_feed_target(),
                                          remembered_program()});
    return ok_status();
  });
  steps.late_facilities.emplace_back([shell] {
    register_process_commands(shell->commands_, G_APPLICATION(shell->gtk_app_.get()));
    return ok_status();
  });
  steps.install_tray = [shell] {
    TrayStatePayload stored = shell->state_.tray.with([](TrayStatePayload& p) { return p; });
    return shell->tray_->install(stored);
  };
  start_trace("window");
  GCharPtr cwd(g_get_current_dir());
  if (auto status = shell->core_.setup_app(shell->process_args_, cwd.get(), steps); !status) {
    shell->write_error_line(status.error());
    shell->exit_code_ = 1;
    g_application_quit(application);
  }
  start_trace("setup");
}

// A second launch: its arguments and working directory, forwarded by the
// single-instance guard to this (the primary) instance.
void GtkShell::handle_second_instance(const std::vector<std::string>& args, const std::string& cwd) {
  // A relative path names a file in the second launch's own folder, not in
  // this process's.
  core_.deliver_open_files(resolve_against(markdown_paths_from_args(args), cwd));
  (void)core_.show_main_window();
}

int GtkShell::on_command_line(GApplication* /*application*/, GApplicationCommandLine* command_line,
                              gpointer user_data) {
  auto* shell = static_cast<GtkShell*>(user_data);
  // This process's own command line was handled by the setup hook.
  if (!g_application_command_line_get_is_remote(command_line)) return 0;
  int argc = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  shell->handle_second_instance(args, cwd != nullptr ? cwd : "");
  return 0;
}

// Files the system opens with the application.
void GtkShell::on_open(GApplication* /*application*/, GFile** files, gint n_files, gchar* /*hint*/,
                       gpointer user_data) {
  auto* shell = static_cast<GtkShell*>(user_data);
  std::vector<std::string> urls;
  for (gint i = 0; i < n_files; ++i) {
    GCharPtr uri(g_file_get_uri(files[i]));
    if (uri) urls.emplace_back(uri.get());
  }
  shell->core_.deliver_open_files(opened_file_paths(urls));
  (void)shell->core_.show_main_window();
}

int run(int argc, char** argv) {
  // The shell lives as long as the process and is never destroyed: answers
  // and watch events may reach the main loop up to its last turn, and a
  // worker still blocked in a slow file system must not hold up the exit.
  static NoDestructor<GtkShell> the_shell;
  return the_shell->run(argc, argv);
}

int GtkShell::run(int argc, char** argv) {
  // The shell's state records and logic come first (GtkShell), then the
  // hooks on the application, then the context; GApplication's
  // single-instance guard decides inside g_application_run, before any
  // window, whether this process is a second launch.
  start_trace("main");
  remember_program(argc, argv);
  std::vector<char*> gapp_args;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i > 0 && arg == "--automation") {
      automation_ = true;
      continue;
    }
    gapp_args.push_back(argv[i]);
    process_args_.emplace_back(arg);
  }
  gapp_args.push_back(nullptr);
  const char* hooks = g_getenv("TARNEL_TEST_HOOKS");
  test_hooks_ = automation_ && hooks != nullptr && std::string_view(hooks) == "1";

  // With compositing off (see build_main_window) the DMA-BUF renderer only
  // costs memory; a value the user set still wins.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // Nothing in this process draws with OpenGL either, yet GDK would load and
  // start the system's GL driver (software rendering and a compiler, without a
  // GPU) while it opens the display, before the window and its page can start.
  g_setenv("GDK_GL", "disable", FALSE);
  if (std::string_view(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) == "1" && display_is_x11()) {
    leave_egl_driver_unloaded();
  }
  // Each thread that allocates would get a malloc arena of its own and keep
  // what it freed there for the rest of the run: the threads that list and
  // read a large library held megabytes of it while the app sat idle. The
  // shell's threads mostly wait, so two arenas serve them.
  (void)mallopt(M_ARENA_MAX, 2);
  // The page's process compiles its busiest scripts on background threads,
  // and each keeps what it compiled with until it has been idle about 10 s:
  // three of them (the engine's default here) held 14 MB more than one, 5 s
  // after a 1 MB note was shown, with typing, opening and start-up no slower
  // in the same runs. The web processes inherit this; a value the user set
  // still wins.
  g_setenv("JSC_maxNumberOfWorklistThreads", "1", FALSE);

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
  app_ = &app;
  assets_ = &assets;
  app_data_dir_ = app_data_dir_of(app);
  core_.set_context(&app);
  grants_ = std::make_unique<PersistentPathGrants>(app_data_dir_ + "/path-grants.json");
  core_.set_grants(grants_.get());
  fs_scope_ = std::make_unique<AppFsScope>(app.permissions, app_data_dir_, *grants_);
  GCharPtr icon_dir(g_build_filename(g_get_user_runtime_dir(), app.product.identifier.c_str(), nullptr));
  tray_ = std::make_unique<AppIndicatorTray>(
      [core = &core_](std::string_view id) { core->handle_menu_event(id); }, icon_dir.get());
  bridge_ = std::make_unique<CommandBridge>(app.permissions, commands_);

  gtk_app_.reset(gtk_application_new(
      app.product.identifier.c_str(),
      static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN)));
  g_signal_connect(gtk_app_.get(), "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(gtk_app_.get(), "command-line", G_CALLBACK(on_command_line), this);
  g_signal_connect(gtk_app_.get(), "open", G_CALLBACK(on_open), this);
  register_commands();
  start_trace("application");

  int status =
      g_application_run(G_APPLICATION(gtk_app_.get()), static_cast<int>(gapp_args.size()) - 1, gapp_args.data());
  // A second launch ends here with the running instance's answer. (Asking
  // the application itself is an error once it has been released.)
  if (!primary_) return status;
  return exit_code_ != 0 ? exit_code_ : status;
}

}  // namespace tarnel
