// The page's file-system facility: the "plugin:fs|…" commands. A path with a
// NUL or longer than 4096 bytes is refused as an argument error. Every other
// path is compared with the scope as text (the error names the path as sent:
// "forbidden path: <path>") and then used in its lexically normalised form,
// so a ".." after a symbolic link cannot lead the system somewhere the check
// did not look; the file operations then check where the path really leads
// on the descriptors they act through (fs_ops.h). All work runs on the task
// runner.
//
// Arguments and results (camelCase keys; shapes shared with the page's
// web/platform/contract.ts):
//   read_dir        {path, options?: {countSkipped?}} -> [{name, isDirectory, isFile, isSymlink}], names not
//                                                         UTF-8 left out; with countSkipped a last entry
//                                                         {name: "", skippedNames} counts them
//   stat            {path}                            -> {isFile, isDirectory, isSymlink, size, mtime, atime,
//                                                         ctime, mode, dev, ino, nlink, readonly} (times in ms)
//   exists          {path}                            -> boolean
//   mkdir           {path, options?: {recursive?, mode?}}
//   remove          {path, options?: {recursive?}}
//   rename          {oldPath, newPath}                 never replaces another file
//   read_file       {path, options?: {maxBytes?}}      -> base64 text of the bytes
//   read_text_file  {path, options?: {maxBytes?}}      -> text; whole files must be valid UTF-8, a prefix
//                                                         is decoded leniently (U+FFFD); a BOM is kept
//   write_file      {path, data: base64, options?: {createNew?, append?, atomic?, mode?}}
//   write_text_file {path, data: text,   options?: same}
//   watch           {paths, options?: {recursive?, delayMs?}} -> watch id; changes arrive as the event
//                                                         "tarnel://fs-watch" {id, paths}
//   unwatch         {id}
// Commands without a result answer null.
#pragma once

#include <string_view>

#include "core/bridge/registry.h"
#include "core/facilities/task_runner.h"
#include "core/fs/watcher.h"
#include "core/scope/fs_scope.h"

namespace tarnel {

/// Registers the file-system commands; all three must outlive the registry.
void register_fs_commands(CommandRegistry& registry, FsScope& scope, TaskRunner& runner, fs::Watcher& watcher);

}  // namespace tarnel
