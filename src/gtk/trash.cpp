#include "gtk/trash.h"

#include <gio/gio.h>

#include "gtk/gobject_ptr.h"

namespace tarnel {

Status GioTrash::move_to_trash(const std::string& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GError* error = nullptr;
  if (!g_file_trash(file.get(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "cannot move " + path + " to the Trash";
    if (error != nullptr) g_error_free(error);
    return Error{message};
  }
  return ok_status();
}

}  // namespace tarnel
