#include "core/scope/command_manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "../fake_platform.h"
#include "core/bridge/event_names.h"
#include "core/facilities/drop_events.h"
#include "core/facilities/fs_commands.h"
#include "core/facilities/path_commands.h"
#include "core/scope/permission_tables.h"
#include "core/shell/dispatcher.h"
#include "test_scope.h"

namespace tarnel {
namespace {

bool registered_by_core(const ManifestCommand& command) {
  if (command.group == CommandGroup::kShell) return true;
  for (std::string_view prefix : {"plugin:fs|", "plugin:path|", "plugin:app|"}) {
    if (command.name.starts_with(prefix)) return true;
  }
  return false;
}

// The commands the shell's logic registers (its own, and the file-system,
// path and application facilities) are exactly those the manifest lists as
// offered; the GTK facilities and the test hooks are checked in the running
// app.
TEST(CommandManifest, AgreesWithTheCommandsTheShellRegisters) {
  testing::FakePlatform platform;
  ShellState state;
  ShellCore core{state, platform};
  testing::FolderScope scope({"/nonexistent"});
  InlineRunner runner;
  fs::Watcher watcher([](std::uint32_t, std::vector<std::string>) {});
  CommandRegistry registry;
  register_shell_commands(registry, core, ShellServices{});
  register_fs_commands(registry, scope, runner, watcher);
  register_path_commands(registry, [](std::string_view) { return std::nullopt; });
  register_app_commands(registry, AppInfo{});

  EXPECT_EQ(manifest_mismatches(registry.names(), registered_by_core), std::vector<std::string>{});
}

TEST(CommandManifest, FindsEveryKindOfDisagreement) {
  std::vector<std::string> registered = {"allow_paths", "plugin:fs|copy_file", "plugin:menu|append"};
  auto mismatches = manifest_mismatches(registered, [](const ManifestCommand& c) { return c.name == "move_to_trash"; });
  std::sort(mismatches.begin(), mismatches.end());
  EXPECT_EQ(mismatches, (std::vector<std::string>{"not in the manifest: plugin:fs|copy_file",
                                                  "not registered: move_to_trash",
                                                  "registered but marked as not offered: plugin:menu|append"}));
}

// Every command of the manifest has its row, and no row lacks a command.
TEST(CommandManifest, IsWhatThePermissionRowsAreMadeOf) {
  auto tables = PermissionTables::standard();
  std::set<std::string, std::less<>> listed;
  for (const auto& command : command_manifest()) {
    EXPECT_TRUE(listed.insert(std::string(command.name)).second) << "listed twice: " << command.name;
    EXPECT_EQ(command.group == CommandGroup::kFacility, command.name.starts_with(kPluginPrefix)) << command.name;
  }
  std::set<std::string, std::less<>> rows;
  for (const auto& [key, grants] : tables.allowed) rows.insert(key);
  EXPECT_EQ(rows, listed);
}

// The events the shell sends by a name made while running (menu actions)
// are listed; those it names in the code do not compile otherwise.
TEST(CommandManifest, ListsTheEventsTheShellSends) {
  const auto& events = kManifestEvents;
  for (const char* action : {"open-settings", "new-note", "close-note", "run-shortcut"}) {
    std::string event = std::string("tarnel://") + action;
    EXPECT_NE(std::find(events.begin(), events.end(), event), events.end()) << event;
  }
}

// The payload checks the fakes and the real-app tests apply follow the
// manifest's types, records and literal unions included.
TEST(CommandManifest, ChecksEventPayloadsAgainstTheirTypes) {
  struct Case {
    std::string_view event;
    Json payload;
    bool fits;
  };
  const Case cases[] = {
      {"tarnel://open-settings", nullptr, true},
      {"tarnel://open-settings", "shortcuts", true},
      {"tarnel://open-settings", 5, false},
      {"tarnel://open-files", Json{"/a.md"}, true},
      {"tarnel://open-files", Json{"/a.md", 1}, false},
      {"tarnel://drag-drop", Json{{"type", "leave"}}, true},
      {"tarnel://drag-drop", Json{{"type", "enter"}, {"position", {{"x", 1}, {"y", 2}}}}, false},
      {"tarnel://drag-drop", Json{{"type", "drop"}, {"paths", Json::array()}, {"position", {{"x", 1}, {"y", 2}}}}, true},
      {"tarnel://web-process-restarted", Json{{"reason", "crashed"}}, true},
      {"tarnel://web-process-restarted", Json{{"reason", "bored"}}, false},
      {"tarnel://find-bar", Json{{"open", true}}, true},
      {"tarnel://find-bar", Json{{"open", "yes"}}, false},
      {"tarnel://fs-watch", Json{{"id", 1}, {"paths", {"/a"}}}, true},
      {"tarnel://no-such-event", nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(event_payload_fits(c.event, c.payload), c.fits) << c.event << " " << c.payload.dump();
}

}  // namespace
}  // namespace tarnel
