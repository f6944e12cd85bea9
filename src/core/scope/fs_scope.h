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
  /// inside the scope; otherwise the error "forbidden path: " + path.
  [[nodiscard]] virtual Status check(std::string_view path) const = 0;

  /// Adds a path the user picked in a dialog: a folder with everything below
  /// it when `recursive`, otherwise the path itself. Lasts for this run.
  virtual void allow_picked(std::string_view path, bool recursive) = 0;
};

}  // namespace tarnel
