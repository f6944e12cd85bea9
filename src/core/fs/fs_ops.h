// The file operations behind the page's file-system facility, on absolute,
// lexically normalised paths. Blocking: they run on worker threads, never on
// the main loop.
//
// Where they act: each operation opens the folder that holds the path's last
// entry, asks the scope whether that entry, seen from where the folder really
// is (the kernel's own account of the open descriptor), lies inside it, and
// then works on the entry by name relative to that descriptor. A link at the
// end of the path is followed only to a place the scope admits, checked the
// same way. So a folder swapped for a link between a check and the work, or
// a ".." after a link, cannot lead an operation out of the scope.
//
// Safety rules they keep:
//  - directory listings report symbolic links as links and never follow them;
//    names that are not valid UTF-8 are left out (the page could neither show
//    nor use them);
//  - only regular files are read or written in place, opened without
//    blocking (a FIFO never stalls a worker); a file with more than one hard
//    link is not read or written in place, since its other name may lie
//    outside the scope (an atomic replace gives the name a file of its own);
//  - a rename never replaces another file (renameat2 with RENAME_NOREPLACE);
//    a rename that differs only in letter case goes ahead only when the
//    target is absent or is the same file (same device and inode);
//  - an exclusive create fails when anything exists at the path;
//  - a plain write puts the bytes beyond the old end down first and only
//    then overwrites and shortens, so a full disk leaves the old content; a
//    failed append is cut back to the old length;
//  - an atomic replace writes an unnamed file in the target's folder, flushes
//    it to disk, gives it a temporary name ("<name>.tarnel-<16 hex>.tmp",
//    shortened for long names) and renames it over the target, keeping the
//    target's permission bits; temporaries of the same name left behind by a
//    process that died are removed on the next atomic replace. It is the
//    one atomic write of the shell.
//
// Errors carry the system's text: "failed to <verb> <path>: <strerror> (os
// error <n>)"; a place outside the scope gives "forbidden path: <path>".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/scope/fs_scope.h"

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

/// While one lives, the operations on its thread open and resolve the
/// folder of consecutive entries of the same folder once (a batch of
/// entries of one listing). Only for the length of one batch: a folder
/// moved meanwhile is seen again by the next batch.
class SameFolderBatch {
 public:
  SameFolderBatch();
  SameFolderBatch(const SameFolderBatch&) = delete;
  SameFolderBatch& operator=(const SameFolderBatch&) = delete;
  ~SameFolderBatch();
};

/// The system's error text for `err` on `verb` of `path`.
std::string os_error(std::string_view verb, std::string_view path, int err);

/// "<description> (os error <n>)" for an errno value.
std::string os_error_text(int err);

/// Where the open descriptor `fd` is now, with every link resolved, as the
/// kernel sees it; empty when that cannot be read.
std::string descriptor_path(int fd);

/// The entries of a folder, without "." and "..". Names that are not UTF-8
/// are left out; with `skipped_names`, how many were is stored there.
Result<std::vector<DirEntry>> read_dir(const FsScope& scope, const std::string& path, std::size_t* skipped_names = nullptr);

/// Metadata of `path`; symbolic links are followed when `follow`.
Result<FileInfo> stat_path(const FsScope& scope, const std::string& path, bool follow = true);

/// Whether something exists at `path` (a dangling link counts as absent).
Result<bool> exists(const FsScope& scope, const std::string& path);

/// Creates a folder; `recursive` creates missing parents and accepts an
/// existing folder. `mode` before the umask.
Status make_dir(const FsScope& scope, const std::string& path, bool recursive, mode_t mode = 0777);

/// Removes a file, a link or an empty folder; `recursive` removes a folder
/// with its contents (links inside are removed, never followed).
Status remove_path(const FsScope& scope, const std::string& path, bool recursive);

/// Renames without ever replacing another file (see the header comment).
/// Renaming a path to itself succeeds and changes nothing.
Status rename_path(const FsScope& scope, const std::string& from, const std::string& to);

/// The file's bytes; with `max_bytes`, at most that many from the start.
Result<std::string> read_bytes(const FsScope& scope, const std::string& path,
                               std::optional<std::uint64_t> max_bytes = std::nullopt);

/// Writes `data`; `create_mode` is the permission of a new file before the
/// umask (0666 when absent).
Status write_bytes(const FsScope& scope, const std::string& path, std::string_view data, WriteMode mode,
                   std::optional<mode_t> create_mode = std::nullopt);

/// The name an atomic replace of the entry `name` writes to before the
/// rename: "<name>.tarnel-<suffix>.tmp", where `suffix` is 16 hex digits;
/// a name too long for that keeps a shortened start and a hash of the whole.
std::string temporary_name(std::string_view name, std::string_view suffix);

/// Replaces a small file of the shell's own (grants, credentials) in one
/// step: missing parent folders are created and the file gets exactly
/// `mode`, whatever the umask and its old permissions (so the data is never
/// readable by others, not even for a moment).
Status write_file_atomically(const std::string& path, std::string_view content, mode_t mode);

/// The whole file; nothing when it does not exist; the system's message for
/// any other failure.
Result<std::optional<std::string>> read_whole_file(const std::string& path);

}  // namespace tarnel::fs
