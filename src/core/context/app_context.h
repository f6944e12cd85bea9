// The fixed application context the shell starts from: product identity,
// the window definition, the security policy, the updater settings, the
// package information, the window icon, the permission tables and the
// embedded assets. Built once at
// start-up from compiled-in values and read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scope/permission_tables.h"
#include "core/base/result.h"
#include "core/context/semver.h"

namespace tarnel {

class AssetTable;

struct ProductIdentity {
  std::string name;
  std::string version;
  std::string identifier;
};

/// One window of the application. Fields the configuration does not set keep
/// these defaults, which other parts of the shell rely on.
struct WindowDefinition {
  std::string label;
  std::string title;
  std::string url;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  std::string title_bar_style = "visible";
  bool hidden_title = false;
  int traffic_light_x = 0;
  int traffic_light_y = 0;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool center = false;
  bool always_on_top = false;
  bool fullscreen = false;
  bool transparent = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

/// An ordered list of policy directives.
struct ContentSecurityPolicy {
  std::vector<CspDirective> directives;

  /// Directives joined by "; ", sources by single spaces.
  [[nodiscard]] std::string to_string() const;

  /// The policy served with a page: script sources get "'self'" when it is
  /// missing, then `hashes` in their order; everything else stays as is.
  [[nodiscard]] ContentSecurityPolicy with_script_hashes(const std::vector<std::string>& hashes) const;

  /// The policy of a run for the tests: connections may also go to loopback
  /// hosts on any port (the tests' stand-in of the sync service), over HTTP
  /// and WebSockets.
  [[nodiscard]] ContentSecurityPolicy with_loopback_connections() const;
};

struct SecuritySettings {
  ContentSecurityPolicy csp;
  bool freeze_prototype = false;
  bool local_file_scheme = true;
};

struct BuildSettings {
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> bundle_icons;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  ///< base64 of a minisign public-key file
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string description;
  std::string program_name;
  std::string authors;
};

/// 32 x 32 RGBA pixels, rows top to bottom; borrowed static data.
struct WindowIcon {
  const std::uint8_t* rgba = nullptr;
  std::size_t size = 0;
  int width = 0;
  int height = 0;
};

struct AppContext {
  ProductIdentity product;
  std::vector<WindowDefinition> windows;
  SecuritySettings security;
  BuildSettings build;
  UpdaterSettings updater;
  PackageInfo package;
  WindowIcon icon;
  PermissionTables permissions;
  std::string page_pattern;
  /// The sync service ("https://host"): the page's connections and sockets
  /// go there only. The page reads the same setting (config/app.json).
  std::string service_origin;
  const AssetTable* assets = nullptr;  ///< borrowed; lives as long as the process

  [[nodiscard]] const WindowDefinition* find_window(std::string_view label) const;
};

/// Builds the context from the compiled-in configuration; fails when a fixed
/// value does not parse.
Result<AppContext> build_app_context(const AssetTable& assets);

/// The text written to the error output when the context cannot be built.
inline constexpr std::string_view kContextFailedMessage =
    "The generated application context failed during creation";
/// The text of a start-up that cannot create the context's thread.
inline constexpr std::string_view kContextThreadMessage = "unable to create thread with 8MiB stack";
inline constexpr int kContextFailedExitStatus = 101;

/// Runs `fn` on a new thread with an 8 MiB stack and waits for it. Returns 0,
/// or the system's error number when the thread cannot be created.
int run_on_large_stack(const std::function<void()>& fn);

}  // namespace tarnel
