/*
 * Fills the permission tables from the command manifest and answers from them by map lookup and
 * glob matching. A command is decided by its key first and by its caller second; a URL is decided
 * by the "opener" scope, with deny patterns tried before allow patterns. In both checks, what
 * matches no entry is refused. The file-system patterns are only expanded here and handed to the
 * caller.
 */
#include "core/scope/permission_tables.h"

#include <algorithm>

#include "core/base/glob.h"
#include "core/scope/command_manifest.h"

namespace tarnel {
namespace {

// The origin must be equal; after that either a window match or a webview match is enough. An
// empty pattern list matches nothing, so the standard row, {"main"} with no webviews, admits
// window "main" whatever its webview label is.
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
  // One row per command of the manifest: the shell's own commands are
  // checked like every other, and anything without a row is refused.
  for (const auto& command : command_manifest()) tables.allowed[std::string(command.name)] = {main_window};
  tables.global_scopes["fs"] = {{"$APPDATA/automerge", "$APPDATA/automerge/**", "$APPDATA/materialized",
                                 "$APPDATA/materialized/**", "$APPDATA/recovery", "$APPDATA/recovery/**"},
                                {}};
  tables.global_scopes["opener"] = {{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return tables;
}

Status PermissionTables::check(std::string_view key, const CommandCaller& caller) const {
  auto refused = [&] { return Error{"Command " + std::string(key) + " not allowed by ACL"}; };
  // A denied row with at least one grant refuses the key for every caller, since the grant's
  // windows, webviews and context are not compared. A row with an empty list counts as absent.
  if (auto it = denied.find(key); it != denied.end() && !it->second.empty()) return refused();
  auto it = allowed.find(key);
  if (it == allowed.end()) {
    // A name the shell never listed: the page learns no more than that it
    // does not exist.
    if (key.substr(0, kPluginPrefix.size()) != kPluginPrefix) return Error{"Command " + std::string(key) + " not found"};
    return refused();
  }
  if (!any_grant_matches(it->second, caller)) return refused();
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
