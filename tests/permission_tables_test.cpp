/*
 * Tests the standard permission tables, which decide by command key and caller whether a command
 * may run, and also which URLs may be opened and which app data folders the file patterns cover.
 * Refusals come in two texts: plugin keys, and bare keys whose row the caller does not fit, are
 * "not allowed by ACL", while bare keys without a row are "not found". The tests compare the
 * complete texts, so a rewording fails them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/scope/permission_tables.h"

namespace tarnel {
namespace {

// The caller that gets through in these tests: the main window in a local context. Another label
// or a remote context is enough for a refusal.
const CommandCaller kMain{"main", "main", ExecutionContext::kLocal};

TEST(PermissionTables, AllowsTheListedFacilityCommandsFromTheMainWindow) {
  auto tables = PermissionTables::standard();
  auto facility_rows = std::count_if(tables.allowed.begin(), tables.allowed.end(),
                                     [](const auto& row) { return row.first.starts_with(kPluginPrefix); });
  // This is an exact count, so adding or dropping a facility row fails here until the number is
  // changed with it.
  EXPECT_EQ(facility_rows, 132);
  EXPECT_TRUE(tables.denied.empty());
  for (const char* key : {"plugin:window|set_theme", "plugin:window|show", "plugin:window|unminimize",
                          "plugin:window|set_focus", "plugin:window|start_dragging", "plugin:fs|read",
                          "plugin:fs|write_text_file", "plugin:opener|open_url", "plugin:dialog|open",
                          "plugin:path|resolve_directory", "plugin:event|listen", "plugin:app|version",
                          "plugin:app|host_name", "plugin:global-shortcut|register", "plugin:process|restart",
                          "plugin:websocket|send"}) {
    EXPECT_TRUE(tables.check(key, kMain).ok()) << key;
  }
}

TEST(PermissionTables, RefusesEverythingElseWithTheAclText) {
  auto tables = PermissionTables::standard();
  // Beside plausible commands without a row, the list has near misses: an empty command name, a
  // capital letter and a trailing space. Keys are compared as they stand, without trimming or case
  // folding.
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

// The shell's own commands have rows like the facilities': the main
// window's page may call them, nothing else may, and a bare name without a
// row does not exist for the page.
TEST(PermissionTables, TestsTheShellsOwnCommandsLikeEveryOther) {
  auto tables = PermissionTables::standard();
  const CommandCaller others[] = {{"other", "other", ExecutionContext::kLocal},
                                  {"main", "main", ExecutionContext::kRemote}};
  for (const char* key : {"allow_paths", "keychain_get", "frontend_ready", "resolve_library_attachment"}) {
    EXPECT_TRUE(tables.check(key, kMain).ok()) << key;
    for (const auto& caller : others) {
      // A known command refused to the wrong caller gets the ACL text, not "not found", which is
      // kept for names without a row.
      EXPECT_EQ(tables.check(key, caller).error(), std::string("Command ") + key + " not allowed by ACL") << key;
    }
  }
  // "Plugin:fs|copy_file" begins with a capital, so it does not count as a facility key and gets
  // the text for bare names.
  for (const char* key : {"no_such_command", "Allow_Paths", "allow_paths ", "Plugin:fs|copy_file", ""}) {
    EXPECT_EQ(tables.check(key, kMain).error(), std::string("Command ") + key + " not found") << key;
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
  // The star in the folder name comes back as \* and so stands for a literal star, while the **
  // that ends pattern 5 stays a wildcard. The doubled backslashes below are C++ escaping for a
  // single one.
  auto patterns = PermissionTables::standard().fs_global_patterns("/home/a*b/.local/share/dev.tarnel.desktop");
  ASSERT_EQ(patterns.size(), 6U);
  EXPECT_EQ(patterns[0], "/home/a\\*b/.local/share/dev.tarnel.desktop/automerge");
  EXPECT_EQ(patterns[5], "/home/a\\*b/.local/share/dev.tarnel.desktop/recovery/**");
}

}  // namespace
}  // namespace tarnel
