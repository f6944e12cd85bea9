// The platform facilities the page calls ("plugin:<facility>|<command>"):
// file system, path, application, dialogs, opener, window, and file drops
// on the window. The bridge has checked the permission tables before a
// command gets here; file-system paths are checked against the scope by the
// commands themselves. The argument and result shapes are documented with
// each facility's registration (core/fs/fs_commands.h,
// core/facilities/path_commands.h, and the files beside this one) and, for
// the page, in web/platform/contract.ts.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/bridge/registry.h"
#include "core/facilities/path_commands.h"
#include "core/scope/fs_scope.h"
#include "core/scope/opener_target.h"

namespace tarnel {

/// What the facilities need of the shell. The main window may be rebuilt:
/// the getters are asked each time a command runs.
struct FacilityHost {
  GtkApplication* application = nullptr;
  std::function<GtkWindow*()> window;
  std::function<WebKitWebView*()> view;
  /// What the system's opener may be handed for a URL (see opener_target.h),
  /// or why not.
  std::function<Result<OpenerTarget>(std::string_view url)> opener_target;
  AppInfo app;
  /// The application's data folder ($XDG_DATA_HOME/<identifier>).
  std::string app_data_dir;
  /// Adds the test-only command that answers an open file dialog, and lets
  /// the page's sockets reach loopback hosts (the tests' sync service).
  bool test_hooks = false;
  /// The sync service's origin ("https://host"); the page's sockets go
  /// there only.
  std::string service_origin;
};

/// Hands `target` to the user's default application for it; answers null once
/// it was launched, or the system's error.
void launch_opener_target(const OpenerTarget& target, GCancellable* cancellable, Reply reply);

/// The facilities' shared state: their worker threads, the watcher and the
/// queue of answers to the main thread.
struct Facilities;
struct FacilitiesDeleter {
  void operator()(Facilities* facilities) const;
};
using FacilitiesPtr = std::unique_ptr<Facilities, FacilitiesDeleter>;

/// Registers every facility command and starts following the application's
/// windows (resize events, file drops). Call once, from the main thread,
/// before the event loop runs. `registry`, `scope` and `events` must outlive
/// the result, and the result must live as long as answers and watch
/// events may reach the main loop.
[[nodiscard]] FacilitiesPtr register_facilities(CommandRegistry& registry, FsScope& scope, EventSink& events,
                                                FacilityHost host);

}  // namespace tarnel
