// The paths the page may reach outside its own assets: folders granted with
// everything below them and single files. Read by the local-file scheme and
// the file-system facility; written by the shell's grant commands.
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
  /// symbolic links resolved when granted; empty when it did not exist. Kept
  /// in the record only: matching resolves `path` afresh.
  std::string canonical;
  GrantKind kind = GrantKind::kFile;
};

/// Lexically normalised absolute path: "." and empty components dropped,
/// ".." applied (never above "/"), no trailing "/". Nothing for a relative path.
std::optional<std::string> normalize_absolute_path(std::string_view path);

/// Whether `path` equals `root` or lies below it (both normalised).
bool path_is_within(std::string_view path, std::string_view root);

class PathGrants {
 public:
  virtual ~PathGrants() = default;

  /// Grants an existing folder recursively and anything else as a single
  /// file; a relative or empty path is a file grant no command can reach,
  /// and a path granted again is looked at again.
  virtual Status grant(std::string_view path) = 0;

  /// Whether the canonical path `canonical` is a granted file or lies inside a
  /// granted folder, matching each grant as given and in its canonical form
  /// as it is now.
  [[nodiscard]] virtual bool allows(std::string_view canonical) const = 0;

  /// The same, matching each grant only as it was given (no file-system work).
  [[nodiscard]] virtual bool allows_as_given(std::string_view canonical) const = 0;

  [[nodiscard]] virtual std::vector<Grant> snapshot() const = 0;
};

/// Grants that last for this run only.
class InMemoryPathGrants : public PathGrants {
 public:
  Status grant(std::string_view path) override;
  [[nodiscard]] bool allows(std::string_view canonical) const override;
  [[nodiscard]] bool allows_as_given(std::string_view canonical) const override;
  [[nodiscard]] std::vector<Grant> snapshot() const override;

 private:
  mutable std::mutex mutex_;
  std::vector<Grant> grants_;
};

/// Grants kept across runs in a JSON file in the app-data folder: loaded at
/// start-up and rewritten (atomically, owner-only) whenever a new grant is
/// added. Granting a path again with the same kind changes nothing, so the
/// page's re-granting of every source at each start does not grow the file.
class PersistentPathGrants : public PathGrants {
 public:
  /// Loads `file`; a missing or unreadable record starts empty (the page
  /// grants its sources again at every start).
  explicit PersistentPathGrants(std::string file);

  /// Grants as `InMemoryPathGrants` does; fails with the system's text when
  /// the record cannot be written (the grant still holds for this run).
  Status grant(std::string_view path) override;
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

/// Whether a list of grants admits `canonical`, as given or resolved now.
bool grants_allow(const std::vector<Grant>& grants, std::string_view canonical);

/// Whether a list of grants admits `canonical` as the grants were given.
bool grants_allow_as_given(const std::vector<Grant>& grants, std::string_view canonical);

}  // namespace tarnel
