#include <gtest/gtest.h>

#include "core/scope/permission_tables.h"

namespace tarnel {
namespace {

const CommandCaller kMain{"main", "main", ExecutionContext::kLocal};

TEST(PermissionTables, AllowsTheListedFacilityCommandsFromTheMainWindow) {
  auto tables = PermissionTables::standard();
  EXPECT_EQ(tables.allowed.size(), 131U);
  EXPECT_TRUE(tables.denied.empty());
  for (const char* key : {"plugin:window|set_theme", "plugin:window|show", "plugin:window|unminimize",
                          "plugin:window|set_focus", "plugin:window|start_dragging", "plugin:fs|read",
                          "plugin:fs|write_text_file", "plugin:opener|open_url", "plugin:dialog|open",
                          "plugin:path|resolve_directory", "plugin:event|listen", "plugin:app|version",
                          "plugin:global-shortcut|register", "plugin:process|restart", "plugin:websocket|send"}) {
    EXPECT_TRUE(tables.check(key, kMain).ok()) << key;
  }
}

TEST(PermissionTables, RefusesEverythingElseWithTheAclText) {
  auto tables = PermissionTables::standard();
  for (const char* key : {"plugin:window|close", "plugin:window|minimize", "plugin:fs|copy_file",
                          "plugin:fs|read_text_file_lines", "plugin:dialog|message", "plugin:opener|open_path",
                          "plugin:process|exit", "plugin:global-shortcut|unregister_all", "plugin:fs|",
                          "plugin:Window|show", "plugin:window|show ", "plugin:"}) {
    EXPECT_EQ(tables.check(key, kMain).error(), std::string("Command ") + key + " not allowed by ACL") << key;
  }
}

TEST(PermissionTables, RefusesOtherWindowsAndRemoteOrigins) {
  auto tables = PermissionTables::standard();
  const CommandCaller callers[] = {
      {"settings", "settings", ExecutionContext::kLocal},
      {"main2", "main2", ExecutionContext::kLocal},
      {"", "", ExecutionContext::kLocal},
      {"main", "main", ExecutionContext::kRemote},
  };
  for (const auto& caller : callers) {
    EXPECT_EQ(tables.check("plugin:fs|read", caller).error(), "Command plugin:fs|read not allowed by ACL")
        << caller.window;
  }
}

TEST(PermissionTables, NeverTestsTheShellsOwnCommands) {
  auto tables = PermissionTables::standard();
  const CommandCaller stranger{"other", "other", ExecutionContext::kRemote};
  for (const char* key : {"allow_paths", "keychain_get", "frontend_ready", "no_such_command", "Plugin:fs|copy_file"}) {
    EXPECT_TRUE(tables.check(key, stranger).ok()) << key;
  }
}

TEST(PermissionTables, OpensOnlyWebAndContactUrls) {
  auto tables = PermissionTables::standard();
  for (const char* url : {"https://example.com/a?b#c", "http://localhost:8080", "mailto:me@example.com",
                          "tel:+4912345", "https://"}) {
    EXPECT_TRUE(tables.check_open_url(url).ok()) << url;
  }
  for (const char* url : {"file:///etc/passwd", "tarnel://localhost/index.html", "asset://localhost/x",
                          "javascript:alert(1)", "ftp://example.com", " https://example.com", "HTTPS://x", ""}) {
    EXPECT_EQ(tables.check_open_url(url).error(), std::string("Not allowed to open url ") + url) << url;
  }
}

TEST(PermissionTables, ExpandsTheAppDataFolderLiterally) {
  auto patterns = PermissionTables::standard().fs_global_patterns("/home/a*b/.local/share/dev.tarnel.desktop");
  ASSERT_EQ(patterns.size(), 6U);
  EXPECT_EQ(patterns[0], "/home/a\\*b/.local/share/dev.tarnel.desktop/automerge");
  EXPECT_EQ(patterns[5], "/home/a\\*b/.local/share/dev.tarnel.desktop/recovery/**");
}

}  // namespace
}  // namespace tarnel
