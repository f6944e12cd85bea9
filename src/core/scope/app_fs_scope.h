// The file-system scope of the page at run time: the global entries of the
// permission tables (the app-data folders), the path grants and the paths
// picked in dialogs. A path is inside when its lexically normalised form is,
// and, where it or a parent exists on disk, its form with symbolic links
// resolved is too, so neither ".." nor a link leads out of a granted folder.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/scope/fs_scope.h"
#include "core/scope/path_grants.h"
#include "core/scope/permission_tables.h"

namespace tarnel {

class AppFsScope : public FsScope {
 public:
  /// `grants` must outlive the scope; `app_data` is the application's data
  /// folder (absolute) that `$APPDATA` stands for.
  AppFsScope(const PermissionTables& tables, std::string app_data, const PathGrants& grants);

  [[nodiscard]] Status check(std::string_view path) const override;
  [[nodiscard]] bool admits(std::string_view normal) const override;
  void allow_picked(std::string_view path, bool recursive) override;
  void note_dropped(std::string_view path) override;
  [[nodiscard]] bool chosen(std::string_view path) const override;

 private:

  std::vector<std::string> global_patterns_;
  /// The same entries with the app-data folder's links resolved, computed at
  /// each check because the folder may be created after start-up.
  std::string app_data_;
  std::vector<std::string> global_suffixes_;
  const PathGrants& grants_;
  mutable std::mutex mutex_;
  std::vector<Grant> picked_;
  std::set<std::string> chosen_;  ///< normalised
};

/// `path` (absolute, normalised) with symbolic links resolved as far as it
/// exists; the missing tail is appended as it is. Nothing when a component
/// that exists cannot be resolved (a dangling or looping link), since a
/// write through it could land anywhere. One step per component.
std::optional<std::string> resolve_existing_prefix(std::string_view path);

}  // namespace tarnel
