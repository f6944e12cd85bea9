#include "core/scope/app_fs_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/glob.h"
#include "core/base/path_text.h"
#include "core/fs/fd.h"
#include "core/fs/fs_ops.h"

namespace tarnel {

using fs::Fd;

std::optional<std::string> resolve_existing_prefix(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  // One component at a time from the root, each opened from the folder
  // before it: the work grows with the path's length, never with its square.
  Fd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return std::nullopt;
  std::size_t start = 1;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string name(path.substr(start, end - start));
    int next = ::openat(at.get(), name.c_str(), O_PATH | O_CLOEXEC);
    if (next < 0) {
      int e = errno;
      struct stat st {};
      // The entry exists but cannot be resolved: a dangling or looping link.
      if (e != ENOENT && e != ENOTDIR) return std::nullopt;
      if (e == ENOENT && ::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::nullopt;
      break;
    }
    at.reset(next);
    start = end + 1;
  }
  std::string real = fs::descriptor_path(at.get());
  if (real.empty() || real.front() != '/') return std::nullopt;
  if (start >= path.size()) return real;
  return (real == "/" ? "" : real) + std::string(path.substr(start - 1));
}

AppFsScope::AppFsScope(const PermissionTables& tables, std::string app_data, const PathGrants& grants)
    : global_patterns_(tables.fs_global_patterns(app_data)), app_data_(std::move(app_data)), grants_(grants) {
  // The suffix of each entry after the app-data folder, for matching the
  // folder's resolved form.
  for (const auto& pattern : tables.fs_global_patterns("")) global_suffixes_.push_back(pattern);
}

bool AppFsScope::admits(std::string_view normal) const {
  auto matches_any = [&](const std::vector<std::string>& patterns, const std::string& prefix) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return glob_match(prefix + p, normal); });
  };
  // Text comparisons first; what needs the file system (a folder or grant
  // reached through a link) only when they found nothing.
  if (matches_any(global_patterns_, "")) return true;
  if (grants_.allows_as_given(normal)) return true;
  {
    std::lock_guard lock(mutex_);
    if (grants_allow_as_given(picked_, normal)) return true;
  }
  if (auto real_app_data = resolve_existing_prefix(app_data_); real_app_data && *real_app_data != app_data_) {
    if (matches_any(global_suffixes_, glob_escape(*real_app_data))) return true;
  }
  if (grants_.allows(normal)) return true;
  std::lock_guard lock(mutex_);
  return grants_allow(picked_, normal);
}

Status AppFsScope::check(std::string_view path) const {
  if (auto fault = path_text_fault(path)) return Error{"invalid path: " + *fault};
  auto refused = [&] { return Error{"forbidden path: " + std::string(path)}; };
  auto normal = normalize_absolute_path(path);
  if (!normal || !admits(*normal)) return refused();
  auto resolved = resolve_existing_prefix(*normal);
  if (!resolved) return refused();
  if (*resolved != *normal && !admits(*resolved)) return refused();
  return ok_status();
}

void AppFsScope::allow_picked(std::string_view path, bool recursive) {
  auto grant = make_grant(path);
  if (!grant) return;
  grant->kind = recursive ? GrantKind::kFolder : GrantKind::kFile;
  std::lock_guard lock(mutex_);
  chosen_.insert(grant->path);
  picked_.push_back(std::move(*grant));
}

void AppFsScope::note_dropped(std::string_view path) {
  auto normal = normalize_absolute_path(path);
  if (!normal) return;
  std::lock_guard lock(mutex_);
  chosen_.insert(std::move(*normal));
}

bool AppFsScope::chosen(std::string_view path) const {
  auto normal = normalize_absolute_path(path);
  std::lock_guard lock(mutex_);
  return normal && chosen_.contains(*normal);
}

}  // namespace tarnel
