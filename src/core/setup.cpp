// The setup hook: the last steps of start-up, run once the main window exists
// and before any command, menu choice or window event is handled.
#include "core/shell_core.h"

namespace tarnel {

Status ShellCore::setup_app(const std::vector<std::string>& process_args, SetupSteps& steps) {
  for (auto& add_facility : steps.late_facilities) {
    if (auto status = add_facility(); !status) return status;
  }
  deliver_open_files(markdown_paths_from_args(process_args));
  if (steps.install_tray) {
    if (auto status = steps.install_tray(); !status) return status;
  }
  if (steps.app_menu == nullptr) return ok_status();
  return edit_application_menu(*steps.app_menu);
}

}  // namespace tarnel
