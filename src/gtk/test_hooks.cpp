// Commands for the real-app tests only: a menu choice, a close request on
// the main window, the report of its destruction, the window's state, the
// end of the web process, a document from another origin in the main view,
// and the names of every registered command (checked against the manifest).
// Registered only when the process runs under automation with
// TARNEL_TEST_HOOKS=1.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/facilities/command_args.h"
#include "gtk/gtk_shell.h"

namespace tarnel {

void GtkShell::register_test_hooks() {
  GtkShell* shell = this;
  shell->commands.add("test_menu_event", [shell](const Json& args) -> Result<Json> {
    auto read = read_test_menu_event_args(args);
    if (!read) return Error{read.error()};
    shell->core.handle_menu_event(read->id);
    return Json(nullptr);
  });
  shell->commands.add("test_close_main_window", [shell](const Json&) -> Result<Json> {
    if (shell->window() == nullptr) return Error{"the main window does not exist"};
    // The same request the title bar's close button makes.
    gtk_window_close(shell->window());
    return Json(nullptr);
  });
  shell->commands.add("test_main_window_destroyed", [shell](const Json&) -> Result<Json> {
    // What the window's destruction tells the shell, without taking the
    // page (and the test's session) away.
    shell->core.handle_window_event("main", WindowEvent::kDestroyed);
    return Json(nullptr);
  });
  shell->commands.add("test_main_window_state", [shell](const Json&) -> Result<Json> {
    bool exists = shell->window() != nullptr;
    return Json{{"exists", exists}, {"visible", exists && gtk_widget_get_visible(GTK_WIDGET(shell->window()))}};
  });
  shell->commands.add("test_end_web_process", [shell](const Json&) -> Result<Json> {
    if (shell->view() == nullptr) return Error{"the main view does not exist"};
    webkit_web_view_terminate_web_process(shell->view());
    return Json(nullptr);
  });
  shell->commands.add("test_load_foreign_page", [shell](const Json& args) -> Result<Json> {
    auto read = read_test_load_foreign_page_args(args);
    if (!read) return Error{read.error()};
    if (shell->view() == nullptr) return Error{"the main view does not exist"};
    shell->allow_foreign_navigation_once();
    webkit_web_view_load_html(shell->view(), read->html.c_str(), read->base.c_str());
    return Json(nullptr);
  });
  shell->commands.add("test_registered_commands",
                      [shell](const Json&) -> Result<Json> { return Json(shell->commands.names()); });
}

}  // namespace tarnel
