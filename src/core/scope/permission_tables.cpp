#include "core/scope/permission_tables.h"

#include <algorithm>

#include "core/base/glob.h"

namespace tarnel {
namespace {

struct FacilityRows {
  std::string_view facility;
  std::vector<std::string_view> commands;
};

// Every command the page may call, by facility. The app … window-query rows
// (and internal_toggle_maximize) are what the core facilities allow by
// default; everything else a facility offers stays refused: file copy,
// create, truncate, lstat, size, seek and line reading; the message dialog;
// opening paths; process exit; unregistering all shortcuts; closing,
// minimizing and the other window setters.
const FacilityRows kAllowed[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "platform_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
      "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
      "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
      "scene_identifier", "theme", "title",
      // actions
      "internal_toggle_maximize", "hide", "maximize", "unmaximize", "set_size", "set_position", "start_dragging",
      "show", "unminimize", "set_focus", "set_theme"}},
    {"dialog", {"open", "save"}},
    {"fs",
     {"exists", "mkdir", "open", "read", "read_dir", "read_file", "read_text_file", "remove", "rename", "stat",
      "unwatch", "watch", "write", "write_file", "write_text_file"}},
    {"global-shortcut", {"is_registered", "register", "unregister"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"process", {"restart"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"websocket", {"connect", "send"}},
};

bool grant_matches(const CommandGrant& grant, const CommandCaller& caller) {
  if (grant.context != caller.origin) return false;
  auto any = [](const std::vector<std::string>& patterns, const std::string& label) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, label); });
  };
  return any(grant.windows, caller.window) || any(grant.webviews, caller.webview);
}

bool any_grant_matches(const std::vector<CommandGrant>& grants, const CommandCaller& caller) {
  return std::any_of(grants.begin(), grants.end(), [&](const CommandGrant& g) { return grant_matches(g, caller); });
}

}  // namespace

PermissionTables PermissionTables::standard() {
  PermissionTables tables;
  const CommandGrant main_window{ExecutionContext::kLocal, {"main"}, {}};
  for (const auto& rows : kAllowed) {
    for (auto command : rows.commands) {
      std::string key = std::string(kPluginPrefix) + std::string(rows.facility) + "|" + std::string(command);
      tables.allowed[key] = {main_window};
    }
  }
  tables.global_scopes["fs"] = {{"$APPDATA/automerge", "$APPDATA/automerge/**", "$APPDATA/materialized",
                                 "$APPDATA/materialized/**", "$APPDATA/recovery", "$APPDATA/recovery/**"},
                                {}};
  tables.global_scopes["opener"] = {{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return tables;
}

Status PermissionTables::check(std::string_view key, const CommandCaller& caller) const {
  if (key.substr(0, kPluginPrefix.size()) != kPluginPrefix) return ok_status();
  auto refused = [&] { return Error{"Command " + std::string(key) + " not allowed by ACL"}; };
  if (auto it = denied.find(key); it != denied.end() && !it->second.empty()) return refused();
  auto it = allowed.find(key);
  if (it == allowed.end() || !any_grant_matches(it->second, caller)) return refused();
  return ok_status();
}

Status PermissionTables::check_open_url(std::string_view url) const {
  auto it = global_scopes.find("opener");
  auto refused = [&] { return Error{"Not allowed to open url " + std::string(url)}; };
  if (it == global_scopes.end()) return refused();
  const GlobalScope& scope = it->second;
  auto matches = [&](const std::string& p) { return glob_match(p, url); };
  if (std::any_of(scope.deny.begin(), scope.deny.end(), matches)) return refused();
  if (!std::any_of(scope.allow.begin(), scope.allow.end(), matches)) return refused();
  return ok_status();
}

std::vector<std::string> PermissionTables::fs_global_patterns(std::string_view app_data) const {
  std::vector<std::string> out;
  auto it = global_scopes.find("fs");
  if (it == global_scopes.end()) return out;
  constexpr std::string_view kVar = "$APPDATA";
  for (const auto& entry : it->second.allow) {
    if (entry.substr(0, kVar.size()) == kVar) {
      out.push_back(glob_escape(app_data) + entry.substr(kVar.size()));
    } else {
      out.push_back(entry);
    }
  }
  return out;
}

}  // namespace tarnel
