// The paths the page may reach outside its own assets: folders granted with
// everything below them and single files. Read by the local-file scheme and
// the file-system facility; written by the shell's grant commands.
//
// A grant stands for the place that was granted: the path as given and the
// path it resolved to at grant time (its identity). A path is admitted by
// either form, but by the given one only while that still resolves to the
// identity: a granted folder that is later replaced by a link, or a granted
// link pointed elsewhere, leads nowhere new, for the rest of the run and
// after restarts. Granting the same path again keeps its identity, unless
// the person chose the path again (a folder dialog, a drop, a file handed
// over by the system): then the grant stands for what is there now.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace tarnel {

enum class GrantKind { kFolder, kFile };

struct Grant {
  std::string path;       ///< lexically normalised, as given
  /// The identity: `path` with the symbolic links of its existing part
  /// resolved when granted (a missing tail as given). Empty in records
  /// that lack it; `path` itself stands in for it then.
  std::string canonical;
  GrantKind kind = GrantKind::kFile;

  /// `canonical`, or `path` where it is empty.
  [[nodiscard]] const std::string& identity() const { return canonical.empty() ? path : canonical; }
};

/// Lexically normalised absolute path: "." and empty components dropped,
/// ".." applied (never above "/"), no trailing "/". Nothing for a relative path.
std::optional<std::string> normalize_absolute_path(std::string_view path);

/// Whether `path` equals `root` or lies below it (both normalised).
bool path_is_within(std::string_view path, std::string_view root);

/// How a path granted before is granted again.
enum class Regrant {
  /// Its grants keep standing for the place they were made for; a grant of
  /// another kind is added only for that same place (a folder made where a
  /// missing path was granted as a file).
  kKeepIdentity,
  /// The person chose the path again: its grants are replaced by one for
  /// what is there now.
  kTakeCurrent,
};

class PathGrants {
 public:
  virtual ~PathGrants() = default;

  /// Grants an existing folder recursively and anything else as a single
  /// file; a relative or empty path is a file grant no command can reach.
  /// A path granted again is looked at again, as `regrant` says.
  virtual Status grant(std::string_view path, Regrant regrant) = 0;
  Status grant(std::string_view path) { return grant(path, Regrant::kKeepIdentity); }

  /// Whether the normalised absolute path `path` is a granted file or lies
  /// inside a granted folder: by a grant's identity, or by its given path
  /// while that still resolves to the identity.
  [[nodiscard]] virtual bool allows(std::string_view path) const = 0;

  /// The same without file-system work: by identities, and by given paths
  /// that resolved to themselves when granted.
  [[nodiscard]] virtual bool allows_as_given(std::string_view path) const = 0;

  [[nodiscard]] virtual std::vector<Grant> snapshot() const = 0;
};

/// Grants that last for this run only.
class InMemoryPathGrants : public PathGrants {
 public:
  using PathGrants::grant;
  Status grant(std::string_view path, Regrant regrant) override;
  [[nodiscard]] bool allows(std::string_view canonical) const override;
  [[nodiscard]] bool allows_as_given(std::string_view canonical) const override;
  [[nodiscard]] std::vector<Grant> snapshot() const override;

 private:
  mutable std::mutex mutex_;
  std::vector<Grant> grants_;
};

/// Grants kept across runs in a JSON file in the app-data folder: loaded at
/// start-up and rewritten (atomically, owner-only) whenever a grant is added
/// or replaced. Granting a path again for the same place changes nothing,
/// so the page's re-granting of every source at each start does not grow
/// the file. Records written before grants kept their identity hold the
/// same fields: their `canonical` (resolved when the path was last granted)
/// is taken as the identity, and an entry without one stands for its path
/// as given, links not followed.
class PersistentPathGrants : public PathGrants {
 public:
  /// Loads `file`; a missing or unreadable record starts empty (the page
  /// grants its sources again at every start).
  explicit PersistentPathGrants(std::string file);

  using PathGrants::grant;
  /// Grants as `InMemoryPathGrants` does; fails with the system's text when
  /// the record cannot be written (the grant still holds for this run).
  Status grant(std::string_view path, Regrant regrant) override;
  [[nodiscard]] bool allows(std::string_view canonical) const override;
  [[nodiscard]] bool allows_as_given(std::string_view canonical) const override;
  [[nodiscard]] std::vector<Grant> snapshot() const override;

  /// The record's text for a list of grants, and back.
  static std::string serialize(const std::vector<Grant>& grants);
  static std::vector<Grant> parse(std::string_view text);

 private:
  std::string file_;
  std::mutex write_mutex_;  ///< taken before `mutex_`, never the other way round
  mutable std::mutex mutex_;
  std::vector<Grant> grants_;
};

/// Builds the grant record for `path` from the file system.
Result<Grant> make_grant(std::string_view path);

/// Whether a list of grants admits `path`, as `PathGrants::allows` does.
bool grants_allow(const std::vector<Grant>& grants, std::string_view path);

/// Whether a list of grants admits `path`, as `PathGrants::allows_as_given` does.
bool grants_allow_as_given(const std::vector<Grant>& grants, std::string_view path);

}  // namespace tarnel
