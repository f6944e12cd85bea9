// The file operations behind the page's file-system facility, on absolute,
// lexically normalised paths that the caller has already checked against
// the scope. Blocking: they run on worker threads, never on the main loop.
//
// Safety rules they keep:
//  - directory listings report symbolic links as links and never follow them;
//  - a rename never replaces another file (renameat2 with RENAME_NOREPLACE);
//    a rename that differs only in letter case goes ahead only when the
//    target is absent or is the same file (same device and inode);
//  - an exclusive create fails when anything exists at the path;
//  - an atomic replace writes a temporary sibling, flushes it to disk,
//    renames it over the target and flushes the folder, keeping the target's
//    permission bits (or setting given ones exactly); the temporary file is
//    removed when any step fails. It is the one atomic write of the shell.
//
// Errors carry the system's text: "failed to <verb> <path>: <strerror> (os
// error <n>)".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace tarnel::fs {

struct DirEntry {
  std::string name;
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;
};

struct FileInfo {
  bool is_file = false;
  bool is_directory = false;
  bool is_symlink = false;
  std::uint64_t size = 0;
  /// Milliseconds since the Unix epoch.
  double mtime_ms = 0;
  double atime_ms = 0;
  double ctime_ms = 0;
  std::uint32_t mode = 0;  ///< st_mode (type and permission bits)
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t nlink = 0;
  bool readonly = false;
};

enum class WriteMode {
  kTruncate,   ///< create or replace the content in place
  kCreateNew,  ///< create; fail when anything exists at the path (O_EXCL)
  kAppend,     ///< create or append
  kAtomic,     ///< temporary sibling, fsync, rename over the target
};

/// The system's error text for `err` on `verb` of `path`.
std::string os_error(std::string_view verb, std::string_view path, int err);

/// "<description> (os error <n>)" for an errno value.
std::string os_error_text(int err);

Result<std::vector<DirEntry>> read_dir(const std::string& path);

/// Metadata of `path`; symbolic links are followed when `follow`.
Result<FileInfo> stat_path(const std::string& path, bool follow = true);

/// Whether something exists at `path` (a dangling link counts as absent).
Result<bool> exists(const std::string& path);

/// Creates a folder; `recursive` creates missing parents and accepts an
/// existing folder. `mode` before the umask.
Status make_dir(const std::string& path, bool recursive, mode_t mode = 0777);

/// Removes a file, a link or an empty folder; `recursive` removes a folder
/// with its contents (links inside are removed, never followed).
Status remove_path(const std::string& path, bool recursive);

/// Renames without ever replacing another file (see the header comment).
/// Renaming a path to itself succeeds and changes nothing.
Status rename_path(const std::string& from, const std::string& to);

/// The file's bytes; with `max_bytes`, at most that many from the start.
Result<std::string> read_bytes(const std::string& path, std::optional<std::uint64_t> max_bytes = std::nullopt);

/// Writes `data`; `create_mode` is the permission of a new file before the
/// umask (0666 when absent).
Status write_bytes(const std::string& path, std::string_view data, WriteMode mode,
                   std::optional<mode_t> create_mode = std::nullopt);

/// Replaces a small file of the shell's own (grants, credentials) in one
/// step: missing parent folders are created and the file gets exactly
/// `mode`, whatever the umask and its old permissions (so the data is never
/// readable by others, not even for a moment).
Status write_file_atomically(const std::string& path, std::string_view content, mode_t mode);

/// The whole file; nothing when it does not exist; the system's message for
/// any other failure.
Result<std::optional<std::string>> read_whole_file(const std::string& path);

}  // namespace tarnel::fs
