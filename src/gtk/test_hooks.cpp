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
  commands_.add("test_menu_event", [this](const Json& args) -> Result<Json> {
    auto read = read_test_menu_event_args(args);
    if (!read) return Error{read.error()};
    core_.handle_menu_event(read->id);
    return Json(nullptr);
  });
  commands_.add("test_close_main_window", [this](const Json&) -> Result<Json> {
    if (window() == nullptr) return Error{"the main window does not exist"};
    // The same request the title bar's close button makes.
    gtk_window_close(window());
    return Json(nullptr);
  });
  commands_.add("test_main_window_destroyed", [this](const Json&) -> Result<Json> {
    // What the window's destruction tells the shell, without taking the
    // page (and the test's session) away.
    core_.handle_window_event("main", WindowEvent::kDestroyed);
    return Json(nullptr);
  });
  commands_.add("test_main_window_state", [this](const Json&) -> Result<Json> {
    bool exists = window() != nullptr;
    return Json{{"exists", exists}, {"visible", exists && gtk_widget_get_visible(GTK_WIDGET(window()))}};
  });
  commands_.add("test_end_web_process", [this](const Json&) -> Result<Json> {
    if (view() == nullptr) return Error{"the main view does not exist"};
    webkit_web_view_terminate_web_process(view());
    return Json(nullptr);
  });
  commands_.add("test_load_foreign_page", [this](const Json& args) -> Result<Json> {
    auto read = read_test_load_foreign_page_args(args);
    if (!read) return Error{read.error()};
    if (view() == nullptr) return Error{"the main view does not exist"};
    foreign_navigation_allowed_ = true;
    webkit_web_view_load_html(view(), read->html.c_str(), read->base.c_str());
    return Json(nullptr);
  });
  commands_.add("test_registered_commands",
                      [this](const Json&) -> Result<Json> { return Json(commands_.names()); });
}

}  // namespace tarnel
