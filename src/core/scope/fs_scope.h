// The paths the page's file-system facility may touch: the fixed global
// entries of the permission tables, the paths the shell grants at run time
// and the paths the user picks in file dialogs.
#pragma once

#include <string_view>

#include "core/base/result.h"

namespace tarnel {

class FsScope {
 public:
  virtual ~FsScope() = default;

  /// Ok when `path` (absolute, compared after lexical normalisation) lies
  /// inside the scope, also with the symbolic links of its existing part
  /// resolved; otherwise the error "forbidden path: " + path. A path holding
  /// a NUL or longer than the system allows is refused with its own text.
  /// Costs time in proportion to the path's length.
  [[nodiscard]] virtual Status check(std::string_view path) const = 0;

  /// Whether the absolute, normalised `path` lies inside the scope, compared
  /// as text. The file operations ask this of the place they have actually
  /// opened (see fs_ops.h), which is what keeps a link swapped in after a
  /// check from leading them out.
  [[nodiscard]] virtual bool admits(std::string_view path) const = 0;

  /// Adds a path the user picked in a dialog: a folder with everything below
  /// it when `recursive`, otherwise the path itself. Lasts for this run.
  virtual void allow_picked(std::string_view path, bool recursive) = 0;

  /// Records a path the person dropped on the window; it is not added.
  virtual void note_dropped(std::string_view /*path*/) {}

  /// Whether the person chose `path` in this run: picked in a dialog or
  /// dropped on the window (compared after lexical normalisation).
  [[nodiscard]] virtual bool chosen(std::string_view /*path*/) const { return false; }
};

}  // namespace tarnel
