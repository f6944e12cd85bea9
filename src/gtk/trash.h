// The freedesktop Trash through GIO: the item gets its .trashinfo record and
// can be restored by the file manager. A file that cannot be trashed (no
// Trash on its file system, no permission) stays where it is: there is no
// fallback to deleting.
#pragma once

#include "core/shell/shell_services.h"

namespace tarnel {

class GioTrash final : public Trash {
 public:
  Status move_to_trash(const std::string& path) override;
};

}  // namespace tarnel
