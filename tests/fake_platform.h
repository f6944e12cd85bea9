// An in-memory desktop platform for the shell's logic: one main window that
// can be missing, hidden or shown, the events sent to the page, the error
// output and the exit.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/scope/command_manifest.h"
#include "core/shell/platform.h"

namespace tarnel::testing {

class FakePlatform : public Platform {
 public:
  struct Sent {
    std::string event;
    Json payload;
    bool operator==(const Sent&) const = default;
  };

  bool window = true;
  bool visible = true;
  bool minimized = false;
  int builds = 0;
  std::optional<std::string> fail_build;
  std::optional<std::string> fail_show;
  std::vector<Sent> events;
  std::vector<std::string> error_lines;
  std::vector<std::string> calls;  ///< window operations in order
  std::optional<int> exit_code;

  bool main_window_exists() override { return window; }
  Status build_main_window(const WindowDefinition& definition) override {
    calls.push_back("build " + definition.label);
    if (fail_build) return Error{*fail_build};
    window = true;
    visible = true;
    ++builds;
    return ok_status();
  }
  Status show_main_window() override {
    calls.emplace_back("show");
    if (fail_show) return Error{*fail_show};
    visible = true;
    return ok_status();
  }
  Status unminimize_main_window() override {
    calls.emplace_back("unminimize");
    minimized = false;
    return ok_status();
  }
  Status focus_main_window() override {
    calls.emplace_back("focus");
    return ok_status();
  }
  void hide_main_window() override {
    calls.emplace_back("hide");
    visible = false;
  }
  void terminate(int code) override { exit_code = code; }
  void write_error_line(std::string_view line) override { error_lines.emplace_back(line); }
  void emit(EventName event, const Json& payload) override {
    // Every event the shell's logic sends has the payload the manifest says.
    EXPECT_TRUE(event_payload_fits(event.view(), payload)) << event.view() << " " << payload.dump();
    events.push_back({std::string(event.view()), payload});
  }
};

}  // namespace tarnel::testing
