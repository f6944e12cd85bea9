// Which commands the page may call (the shell's own and the platform
// facilities' "plugin:<facility>|<command>"), from which window and origin,
// and the global scopes that confine the file-system and URL-opening
// facilities. Fixed at build time, carried
// in the application context and immutable afterwards, so any thread may
// read them without a lock.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace tarnel {

enum class ExecutionContext { kLocal, kRemote };

/// One grant of a command: who may call it.
struct CommandGrant {
  ExecutionContext context = ExecutionContext::kLocal;
  std::vector<std::string> windows;   ///< glob patterns over window labels
  std::vector<std::string> webviews;  ///< glob patterns over webview labels
};

/// Scope entries that apply to every command of one facility.
struct GlobalScope {
  std::vector<std::string> allow;  ///< "path" patterns ($APPDATA unexpanded) or "url" patterns
  std::vector<std::string> deny;
};

/// Who is calling: the window and webview labels and whether the request
/// comes from the application's own page (served by the page scheme).
struct CommandCaller {
  std::string window;
  std::string webview;
  ExecutionContext origin = ExecutionContext::kLocal;
};

struct PermissionTables {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<std::string, GlobalScope, std::less<>> global_scopes;  ///< by facility: "fs", "opener"

  /// The tables of this application: one allowed row for window "main" on
  /// the local page per command of the manifest (131 of them facility
  /// commands), nothing denied, the app-data folders for "fs" and the four
  /// web and contact URL patterns for "opener".
  static PermissionTables standard();

  /// The check the bridge makes before any command runs. A refused one
  /// fails with "Command <key> not allowed by ACL"; a name without the
  /// "plugin:" form and without a row with "Command <name> not found".
  [[nodiscard]] Status check(std::string_view key, const CommandCaller& caller) const;

  /// The opener's URL scope: ok, or "Not allowed to open url <url>".
  [[nodiscard]] Status check_open_url(std::string_view url) const;

  /// The file-system facility's global "path" entries with `$APPDATA`
  /// replaced by `app_data` (made literal for the glob matcher).
  [[nodiscard]] std::vector<std::string> fs_global_patterns(std::string_view app_data) const;
};

inline constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace tarnel
