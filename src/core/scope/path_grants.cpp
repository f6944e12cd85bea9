#include "core/scope/path_grants.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "core/fs/fs_ops.h"
#include "core/base/json.h"

namespace tarnel {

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
  return path == root || (path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/');
}

Result<Grant> make_grant(std::string_view path) {
  auto normal = normalize_absolute_path(path);
  if (!normal) return Error{"forbidden path: " + std::string(path)};
  Grant grant;
  grant.path = *normal;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(grant.path.c_str(), nullptr), &std::free);
  if (real) grant.canonical = real.get();
  struct stat st {};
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

PersistentPathGrants::PersistentPathGrants(std::string file) : file_(std::move(file)) {
  auto text = fs::read_whole_file(file_);
  if (text && *text) grants_ = parse(**text);
}

Status PersistentPathGrants::grant(std::string_view path) {
  auto made = make_grant(path);
  if (!made) return Error{made.error()};
  {
    std::lock_guard lock(mutex_);
    for (const auto& g : grants_) {
      if (g.path == made->path && g.kind == made->kind) return ok_status();
    }
    grants_.push_back(std::move(*made));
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
