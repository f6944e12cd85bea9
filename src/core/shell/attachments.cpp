/*
 * Turns an attachment reference into a canonical file path in three stages. The text of the
 * request and of the note path is checked first, without touching the disk; then an ordered list
 * of relative candidates is built; then each candidate is resolved on disk until one is a regular
 * file. The text check cannot see symbolic links, so the resolved path is compared with the
 * resolved root as well. Splitting, name comparison and sorting all rest on the same component
 * rules.
 */
#include "core/shell/attachments.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/fs/fs_ops.h"
#include "core/scope/path_grants.h"
#include "core/base/uri.h"

namespace tarnel {
namespace {

enum class Part { kCurrent, kParent, kNormal };

struct Component {
  Part kind;
  std::string_view text;
};

// The components of a relative path with "/" as the only separator: empty
// and "." pieces are dropped, except a "." that starts the path.
std::vector<Component> components(std::string_view path) {
  // The pieces are views into `path`, so the text must outlive them. "./a//b/." gives ".", "a" and
  // "b": the leading "." is kept and counts as a component, while the empty piece and the last "."
  // are dropped.
  std::vector<Component> out;
  std::size_t start = 0;
  bool first = true;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto piece = path.substr(start, end - start);
    if (piece == "." && first && start == 0) {
      out.push_back({Part::kCurrent, piece});
    } else if (piece == "..") {
      out.push_back({Part::kParent, piece});
    } else if (!piece.empty() && piece != ".") {
      out.push_back({Part::kNormal, piece});
    }
    first = false;
    start = end + 1;
  }
  return out;
}

// Empty when the path has no components or ends in ".." or in a lone leading "."; the view points
// into `path`.
std::optional<std::string_view> file_name(std::string_view path) {
  auto parts = components(path);
  if (parts.empty() || parts.back().kind != Part::kNormal) return std::nullopt;
  return parts.back().text;
}

// The note's folder: its path without the last component.
std::string parent_of(std::string_view path) {
  auto parts = components(path);
  if (!parts.empty()) parts.pop_back();
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part.text;
  }
  return out;
}

bool is_unicode_space(gunichar c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view text) {
  std::string valid = sanitize_utf8(text);
  for (const char* p = valid.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    if (!is_unicode_space(g_utf8_get_char(p))) return false;
  }
  return true;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Resolves symbolic links too, so it fails for a path that does not exist. `error` is set only on
// failure.
std::optional<std::string> real_path(const std::string& path, int& error) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) {
    error = errno;
    return std::nullopt;
  }
  return std::string(real.get());
}

bool cased(gunichar c) { return g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c); }

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string valid = sanitize_utf8(text);
  std::vector<gunichar> chars;
  for (const char* p = valid.c_str(); *p != '\0'; p = g_utf8_next_char(p)) chars.push_back(g_utf8_get_char(p));
  std::string out;
  auto append = [&out](gunichar c) {
    char buf[8];
    out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(c, buf)));
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    gunichar c = chars[i];
    if (c == 0x0130) {  // İ lower-cases to "i" and a combining dot above
      append('i');
      append(0x0307);
    } else if (c == 0x03A3) {  // Σ at the end of a word is ς
      // The direct neighbours decide: in "ΟΔΟΣ" the sigma follows a cased letter and nothing comes
      // after it, so it becomes ς, while a lone "Σ" becomes σ.
      bool after_cased = i > 0 && cased(chars[i - 1]);
      bool before_cased = i + 1 < chars.size() && cased(chars[i + 1]);
      append(after_cased && !before_cased ? 0x03C2 : 0x03C3);
    } else {
      append(g_unichar_tolower(c));
    }
  }
  return out;
}

Result<std::string> safe_relative_path(std::string_view text) {
  // The blank test comes first because it also catches empty text, on which front() must not be
  // called.
  if (is_blank(text) || text.front() == '/' || text.substr(0, 2) == "\\\\" ||
      (text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' && (text[2] == '\\' || text[2] == '/'))) {
    return Error{std::string(kAttachmentNotRelative)};
  }
  // Backslashes count as separators for this check alone: "a\..\b" is one ordinary component as
  // written, but shows its ".." once replaced. The caller still gets the original text.
  std::string slashed(text);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  for (const auto& part : components(slashed)) {
    if (part.kind == Part::kParent) return Error{std::string(kAttachmentTraversal)};
  }
  auto parts = components(text);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool leading_current = i == 0 && parts[i].kind == Part::kCurrent;
    if (parts[i].kind != Part::kNormal && !leading_current) return Error{std::string(kAttachmentTraversal)};
  }
  return std::string(text);
}

Result<std::vector<std::string>> attachment_candidates(const AttachmentRequest& request) {
  auto requested = safe_relative_path(request.requested_path);
  if (!requested) return Error{requested.error()};
  auto note = safe_relative_path(request.note_path);
  if (!note) return Error{note.error()};
  // More than one component means a path from the library root, tried as it stands with no lookup
  // by name. "./img.png" has two components and so belongs here.
  if (components(*requested).size() != 1) return std::vector<std::string>{*requested};

  std::string folder = parent_of(*note);
  std::vector<std::string> out{folder.empty() ? *requested : folder + "/" + *requested};
  auto wanted = file_name(*requested);
  std::string wanted_lower = wanted ? unicode_lower(*wanted) : std::string();
  std::vector<std::string> matches;
  for (const auto& entry : request.indexed_paths) {
    // An unsafe index entry is passed over and does not fail the request.
    if (!safe_relative_path(entry)) continue;
    auto name = file_name(entry);
    if (wanted && name && unicode_lower(*name) == wanted_lower) matches.push_back(entry);
  }
  // Fewer components win before spelling does: "z/img.png" (2) comes before "a/b/img.png" (3).
  std::stable_sort(matches.begin(), matches.end(), [](const std::string& a, const std::string& b) {
    auto ca = components(a).size();
    auto cb = components(b).size();
    if (ca != cb) return ca < cb;
    return a < b;  // bytewise, which is code-point order for UTF-8
  });
  out.insert(out.end(), matches.begin(), matches.end());
  return out;
}

Result<std::optional<std::string>> resolve_library_attachment(const AttachmentRequest& request) {
  int error = 0;
  // The root is resolved as well, so that the containment test below compares two canonical paths
  // even when the library folder is reached through a link.
  auto root = real_path(request.root, error);
  if (!root) return Error{fs::os_error_text(error)};
  auto candidates = attachment_candidates(request);
  if (!candidates) return Error{candidates.error()};
  for (const auto& candidate : *candidates) {
    auto found = real_path(*root + "/" + candidate, error);
    if (!found) {
      // Only a missing file moves on to the next candidate; another failure, such as denied
      // permission, ends the lookup with its error.
      if (error == ENOENT) continue;
      return Error{fs::os_error_text(error)};
    }
    // A candidate that leads outside ends the whole lookup, even if a later one would fit. A
    // folder inside the root is merely passed over.
    if (!path_is_within(*found, *root)) return Error{std::string(kAttachmentOutside)};
    struct stat st {};
    if (stat(found->c_str(), &st) == 0 && S_ISREG(st.st_mode)) return std::optional<std::string>(sanitize_utf8(*found));
  }
  return std::optional<std::string>();
}

}  // namespace tarnel
