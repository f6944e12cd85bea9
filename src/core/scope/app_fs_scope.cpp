#include "core/scope/app_fs_scope.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/base/glob.h"

namespace tarnel {
namespace {

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

bool exists_as_entry(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> resolve_existing_prefix(std::string_view path) {
  std::string head(path);
  std::string tail;
  for (;;) {
    if (auto real = real_path(head)) {
      if (tail.empty()) return real;
      return (*real == "/" ? "" : *real) + tail;
    }
    // The entry exists but cannot be resolved: a dangling or looping link.
    if (exists_as_entry(head)) return std::nullopt;
    auto slash = head.rfind('/');
    if (slash == std::string::npos || head == "/") return std::nullopt;
    tail = head.substr(slash) + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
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
  if (matches_any(global_patterns_, "")) return true;
  if (auto real_app_data = resolve_existing_prefix(app_data_); real_app_data && *real_app_data != app_data_) {
    if (matches_any(global_suffixes_, glob_escape(*real_app_data))) return true;
  }
  if (grants_.allows(normal)) return true;
  std::lock_guard lock(mutex_);
  return grants_allow(picked_, normal);
}

Status AppFsScope::check(std::string_view path) const {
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
  picked_.push_back(std::move(*grant));
}

}  // namespace tarnel
