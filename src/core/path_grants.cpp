/*
 * Turns absolute paths into grants and decides whether a path falls under one. A path is first
 * normalised as text, then make_grant asks the disk for its link-resolved form and its kind, and
 * grants_allow compares candidates with both forms as plain text. One mutex guards the in-memory
 * list; the disk is consulted before it is taken.
 */
#include "core/path_grants.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace tarnel {

// Works on the text alone: "/a/./b/../c" gives "/a/c", and a ".." at the root is dropped.
std::optional<std::string> normalize_absolute_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (auto part : parts) {
    out += "/";
    out += part;
  }
  return out.empty() ? std::string("/") : out;
}

bool path_is_within(std::string_view path, std::string_view root) {
  if (root == "/") return !path.empty() && path.front() == '/';
  // The check for "/" after the root keeps "/data/notes2" out of "/data/notes".
  return path == root || (path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/');
}

Result<Grant> make_grant(std::string_view path) {
  auto normal = normalize_absolute_path(path);
  if (!normal) return Error{"forbidden path: " + std::string(path)};
  Grant grant;
  grant.path = *normal;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(grant.path.c_str(), nullptr), &std::free);
  // When the path cannot be resolved, canonical stays empty and grants_allow skips it.
  if (real) grant.canonical = real.get();
  struct stat st {};
  // The kind is fixed here: a path missing now becomes a file grant, so a folder created there
  // later does not open its contents.
  grant.kind = stat(grant.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? GrantKind::kFolder : GrantKind::kFile;
  return grant;
}

bool grants_allow(const std::vector<Grant>& grants, std::string_view canonical) {
  for (const auto& g : grants) {
    for (const std::string& form : {g.path, g.canonical}) {
      if (form.empty()) continue;
      if (g.kind == GrantKind::kFile ? canonical == form : path_is_within(canonical, form)) return true;
    }
  }
  return false;
}

Status InMemoryPathGrants::grant(std::string_view path) {
  auto grant = make_grant(path);
  if (!grant) return Error{grant.error()};
  std::lock_guard lock(mutex_);
  grants_.push_back(std::move(*grant));
  return ok_status();
}

bool InMemoryPathGrants::allows(std::string_view canonical) const {
  std::lock_guard lock(mutex_);
  return grants_allow(grants_, canonical);
}

std::vector<Grant> InMemoryPathGrants::snapshot() const {
  std::lock_guard lock(mutex_);
  return grants_;
}

}  // namespace tarnel
