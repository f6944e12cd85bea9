// The shell's behaviour behind its hooks and commands: the main window's
// life cycle and the quit handshake, menu routing with the queue of menu
// actions, opened files, and the setup hook. Plain C++ over the `Platform`
// interface; every method runs on the event-loop thread unless it says
// otherwise, and takes the records' locks only as ShellState describes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/app_context.h"
#include "core/shell/app_menu.h"
#include "core/scope/path_grants.h"
#include "core/shell/platform.h"
#include "core/shell/shell_state.h"

namespace tarnel {

enum class WindowEvent { kCloseRequested, kDestroyed, kOther };

/// The status item's rows and the application menu's items, by menu id.
inline constexpr std::string_view kShortcutRowPrefix = "shortcut:";

inline constexpr std::string_view kReadyMarker = "TARNEL_FRONTEND_READY";
inline constexpr std::string_view kMissingWindowDefinition = "The main window configuration is missing.";

/// The steps of the setup hook that depend on facilities outside this class.
struct SetupSteps {
  /// Facilities added at set-up, in order: the updater, then process
  /// restart. Each may fail, which ends the set-up.
  std::vector<std::function<Status()>> late_facilities;
  /// Installs the status item from the stored tray state.
  std::function<Status()> install_tray;
  /// The application menu, or null where the platform has none (Linux).
  AppMenu* app_menu = nullptr;
};

class ShellCore {
 public:
  ShellCore(ShellState& state, Platform& platform) : state_(state), platform_(platform) {}

  /// The context is built after the records and hooks exist; until it is set
  /// the main window cannot be rebuilt.
  void set_context(const AppContext* context) { context_ = context; }
  /// Where opened files are granted; must be set before files arrive.
  void set_grants(PathGrants* grants) { grants_ = grants; }

  ShellState& state() { return state_; }
  Platform& platform() { return platform_; }

  // --- start-up -----------------------------------------------------------

  /// The setup hook, run once after the main window was created: late
  /// facilities, the command line's Markdown paths, the status item, the
  /// application-menu edits. The first failing step's error is returned.
  Status setup_app(const std::vector<std::string>& process_args, const std::string& working_directory,
                   SetupSteps& steps);

  // --- window life cycle and quit -------------------------------------------

  /// The window-event hook; returns true when the platform must not close
  /// the window (a close request on "main" hides it instead).
  bool handle_window_event(std::string_view label, WindowEvent event);

  /// Shows, unminimizes and focuses the main window, rebuilding it from its
  /// definition when it is missing. May also run off the event-loop thread.
  Status show_main_window();

  /// The "frontend_ready" command: marks the page ready, hands over the
  /// queued menu actions and writes the ready marker.
  std::vector<MenuAction> frontend_ready();

  /// The page's process ended for `reason` and the page is being loaded
  /// again: menu actions queue until it is ready, and it is then told.
  void handle_page_restarted(std::string reason);

  /// The "confirm_quit" command: the next exit request passes; exits with 0.
  void confirm_quit();

  /// The status item's quit: asks the page when it is ready, else exits.
  void request_application_quit();

  /// The exit gate every exit request passes through (signals, the quits
  /// above): lets it proceed to `Platform::terminate`, or holds it and asks
  /// the page with "tarnel://request-quit".
  void handle_exit_request(int code);

  // --- menus ------------------------------------------------------------------

  /// The menu-event hook, for application-menu and status-item ids alike.
  void handle_menu_event(std::string_view id);

  /// Emits "tarnel://<action>" when the page is ready, else queues it for
  /// the next "frontend_ready"; never both.
  void emit_or_queue_menu_action(std::string action, std::optional<std::string> value);

  // --- opened files -------------------------------------------------------------

  /// Grants, queues and announces paths handed over by the command line, a
  /// second launch or the system. May also run off the event-loop thread.
  void deliver_open_files(std::vector<std::string> paths);

  /// The "take_pending_open_files" command: moves the queue out.
  std::vector<std::string> take_pending_open_files();

 private:
  ShellState& state_;
  Platform& platform_;
  const AppContext* context_ = nullptr;
  PathGrants* grants_ = nullptr;
};

/// Grants each path in order: an existing folder with everything below it,
/// anything else as a single file. The first failure ends the call. A path
/// granted before keeps what it was granted for, unless `chosen` says the
/// person chose it again (see Regrant).
Status grant_scope(PathGrants& grants, const std::vector<std::string>& paths,
                   const std::function<bool(const std::string&)>& chosen = {});

/// Command-line paths as local absolute paths: a relative one joined to
/// `working_directory` (the folder of the launch that named it) and
/// normalised lexically ("." and ".." applied), a "file:"
/// URL (what desktop launchers pass for `%U`) turned into its path or
/// dropped when it is not local; absolute paths unchanged.
std::vector<std::string> resolve_against(std::vector<std::string> paths, const std::string& working_directory);

/// The local paths of the file URLs the system opened: "file:" URLs with no
/// host or the host "localhost", percent-decoded, invalid UTF-8 replaced by
/// U+FFFD; every other URL is skipped.
std::vector<std::string> opened_file_paths(const std::vector<std::string>& urls);

/// Whether an argument names a Markdown file: its lower-cased text ends with
/// ".md" or ".markdown".
bool is_markdown_arg(std::string_view arg);

/// The Markdown arguments of a command line, the program path (first) left
/// out, each unchanged and in order.
std::vector<std::string> markdown_paths_from_args(const std::vector<std::string>& args);

}  // namespace tarnel
