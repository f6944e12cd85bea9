// What the shell's logic needs of the desktop platform: the main window,
// events to the page, the end of the process and the error output. The GTK
// adapter implements it; tests use an in-memory fake.
#pragma once

#include <string_view>

#include "core/context/app_context.h"
#include "core/bridge/registry.h"
#include "core/base/result.h"

namespace tarnel {

class Platform : public EventSink {
 public:
  /// Whether the window labelled "main" exists; a hidden window exists.
  virtual bool main_window_exists() = 0;
  /// Builds the main window anew from `definition`; its page starts loading.
  virtual Status build_main_window(const WindowDefinition& definition) = 0;
  virtual Status show_main_window() = 0;
  virtual Status unminimize_main_window() = 0;
  virtual Status focus_main_window() = 0;
  /// Hides the main window; failures are ignored.
  virtual void hide_main_window() = 0;
  /// Ends the event loop; the process then exits with `code`. Only the exit
  /// gate calls this.
  virtual void terminate(int code) = 0;
  /// Writes `line` and a line break to the error output.
  virtual void write_error_line(std::string_view line) = 0;
};

}  // namespace tarnel
