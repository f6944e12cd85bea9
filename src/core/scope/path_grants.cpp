#include "core/scope/path_grants.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/base/json.h"
#include "core/base/path_text.h"
#include "core/fs/fs_ops.h"
#include "core/scope/app_fs_scope.h"

namespace tarnel {

std::optional<std::string> normalize_absolute_path(std::string_view path) {
  // The system would stop reading the path at a NUL: it names no file.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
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
  return path == root || (path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/');
}

Result<Grant> make_grant(std::string_view path) {
  if (auto fault = path_text_fault(path)) return Error{"invalid path: " + *fault};
  auto normal = normalize_absolute_path(path);
  if (!normal) return Error{"forbidden path: " + std::string(path)};
  Grant grant;
  grant.path = *normal;
  // A dangling or looping link has no place to stand for: the grant then
  // stands for the path as given, which such a link never resolves to.
  grant.canonical = resolve_existing_prefix(grant.path).value_or(std::string());
  struct stat st {};
  grant.kind = stat(grant.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? GrantKind::kFolder : GrantKind::kFile;
  return grant;
}

namespace {

bool covers(const Grant& g, std::string_view form, std::string_view path) {
  return g.kind == GrantKind::kFile ? path == form : path_is_within(path, form);
}

/// Whether `g` admits `path`; by its given path only while that resolves
/// to the place granted, which is looked up when `resolve` is set.
bool admitted_by(const Grant& g, std::string_view path, bool resolve) {
  const std::string& identity = g.identity();
  if (covers(g, identity, path)) return true;
  if (g.path == identity || !covers(g, g.path, path) || !resolve) return false;
  return resolve_existing_prefix(g.path) == identity;
}

}  // namespace

bool grants_allow_as_given(const std::vector<Grant>& grants, std::string_view path) {
  return std::ranges::any_of(grants, [&](const Grant& g) { return admitted_by(g, path, false); });
}

bool grants_allow(const std::vector<Grant>& grants, std::string_view path) {
  return std::ranges::any_of(grants, [&](const Grant& g) { return admitted_by(g, path, true); });
}

namespace {

// A relative or empty path is granted as a single file; no command reaches
// a file by such a path, so nothing needs to be recorded for it.
bool grants_nothing(std::string_view path) { return path.empty() || path.front() != '/'; }

// Adds `made` to `grants` as `regrant` says (see PathGrants); whether the
// list changed.
bool add_grant(std::vector<Grant>& grants, Grant made, Regrant regrant) {
  auto same_path = [&](const Grant& g) { return g.path == made.path; };
  if (regrant == Regrant::kTakeCurrent) {
    bool unchanged = std::ranges::count_if(grants, same_path) == 1 &&
                     std::ranges::any_of(grants, [&](const Grant& g) {
                       return same_path(g) && g.kind == made.kind && g.identity() == made.identity();
                     });
    if (unchanged) return false;
    std::erase_if(grants, same_path);
    grants.push_back(std::move(made));
    return true;
  }
  bool granted_before = false;
  for (const auto& g : grants) {
    if (!same_path(g)) continue;
    granted_before = true;
    if (g.identity() != made.identity()) continue;
    if (g.kind == made.kind) return false;
  }
  // A path that now resolves elsewhere than where it did when granted
  // gets nothing more: the person adds the folder again if they moved it.
  if (granted_before && std::ranges::none_of(grants, [&](const Grant& g) {
        return same_path(g) && g.identity() == made.identity();
      })) {
    return false;
  }
  grants.push_back(std::move(made));
  return true;
}

}  // namespace

Status InMemoryPathGrants::grant(std::string_view path, Regrant regrant) {
  if (grants_nothing(path) && !path_text_fault(path)) return ok_status();
  auto grant = make_grant(path);
  if (!grant) return Error{grant.error()};
  std::lock_guard lock(mutex_);
  add_grant(grants_, std::move(*grant), regrant);
  return ok_status();
}

bool InMemoryPathGrants::allows(std::string_view canonical) const {
  std::lock_guard lock(mutex_);
  return grants_allow(grants_, canonical);
}

bool InMemoryPathGrants::allows_as_given(std::string_view canonical) const {
  std::lock_guard lock(mutex_);
  return grants_allow_as_given(grants_, canonical);
}

std::vector<Grant> InMemoryPathGrants::snapshot() const {
  std::lock_guard lock(mutex_);
  return grants_;
}

PersistentPathGrants::PersistentPathGrants(std::string file) : file_(std::move(file)) {
  auto text = fs::read_whole_file(file_);
  if (text && *text) grants_ = parse(**text);
}

Status PersistentPathGrants::grant(std::string_view path, Regrant regrant) {
  if (grants_nothing(path) && !path_text_fault(path)) return ok_status();
  auto made = make_grant(path);
  if (!made) return Error{made.error()};
  {
    std::lock_guard lock(mutex_);
    if (!add_grant(grants_, std::move(*made), regrant)) return ok_status();
  }
  // One writer at a time, each writing the list as it is by then, so the
  // last record written holds every grant.
  std::lock_guard write_lock(write_mutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = serialize(grants_);
  }
  return fs::write_file_atomically(file_, text, 0600);
}

bool PersistentPathGrants::allows(std::string_view canonical) const {
  std::lock_guard lock(mutex_);
  return grants_allow(grants_, canonical);
}

bool PersistentPathGrants::allows_as_given(std::string_view canonical) const {
  std::lock_guard lock(mutex_);
  return grants_allow_as_given(grants_, canonical);
}

std::vector<Grant> PersistentPathGrants::snapshot() const {
  std::lock_guard lock(mutex_);
  return grants_;
}

std::string PersistentPathGrants::serialize(const std::vector<Grant>& grants) {
  Json list = Json::array();
  for (const auto& g : grants) {
    list.push_back({{"path", g.path},
                    {"canonical", g.canonical},
                    {"kind", g.kind == GrantKind::kFolder ? "folder" : "file"}});
  }
  return Json{{"version", 1}, {"grants", list}}.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::vector<Grant> PersistentPathGrants::parse(std::string_view text) {
  std::vector<Grant> out;
  Json record = Json::parse(text, nullptr, false);
  if (record.is_discarded() || !record.is_object() || record.value("version", 0) != 1) return out;
  auto list = record.find("grants");
  if (list == record.end() || !list->is_array()) return out;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    auto path = item.value("path", std::string());
    auto normal = normalize_absolute_path(path);
    // Only what a grant could have produced: a normalised absolute path.
    if (!normal || *normal != path) continue;
    Grant g;
    g.path = path;
    auto canonical = item.value("canonical", std::string());
    if (normalize_absolute_path(canonical) == canonical) g.canonical = canonical;
    g.kind = item.value("kind", std::string()) == "folder" ? GrantKind::kFolder : GrantKind::kFile;
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace tarnel
