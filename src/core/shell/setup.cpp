// The setup hook: the last steps of start-up, run once the main window exists
// and before any command, menu choice or window event is handled.
#include "core/shell/shell_core.h"

namespace tarnel {

Status ShellCore::setup_app(const std::vector<std::string>& process_args, const std::string& working_directory,
                            SetupSteps& steps) {
  for (auto& add_facility : steps.late_facilities) {
    if (auto status = add_facility(); !status) return status;
  }
  // Relative names are taken in the folder the program was started from, so
  // that the grant and the page see the file that was meant.
  deliver_open_files(resolve_against(markdown_paths_from_args(process_args), working_directory));
  if (steps.install_tray) {
    if (auto status = steps.install_tray(); !status) return status;
  }
  if (steps.app_menu == nullptr) return ok_status();
  return edit_application_menu(*steps.app_menu);
}

}  // namespace tarnel
