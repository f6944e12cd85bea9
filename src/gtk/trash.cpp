/*
 * Moves one path to the Trash through GIO; a refusal becomes an error with GIO's message or,
 * lacking one, the path.
 */
#include "gtk/trash.h"

#include <gio/gio.h>

#include "gtk/gobject_ptr.h"

namespace tarnel {

Status GioTrash::move_to_trash(const std::string& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  g_autoptr(GError) error = nullptr;
  if (!g_file_trash(file.get(), nullptr, &error)) {
    return Error{error != nullptr ? error->message : "cannot move " + path + " to the Trash"};
  }
  return ok_status();
}

}  // namespace tarnel
