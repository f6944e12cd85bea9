/*
 * Checks how the tray's state turns into menu rows and what the status icon's pixels look like.
 * Payloads go through build_tray_rows, and the resulting rows are compared by id and order, with
 * text and enabled state checked on chosen rows. Shortcut texts and the icon are tested on their
 * own, without a payload.
 */
#include <gtest/gtest.h>

#include "core/shell/tray_menu.h"

namespace tarnel {
namespace {

// Separators are written as "---", so one comparison covers both the order of the rows and where
// the groups split.
std::vector<std::string> ids(const std::vector<TrayRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.kind == TrayRow::Kind::kSeparator ? "---" : row.id);
  return out;
}

// The enabled flag comes last here so that it can be left out, but it stands before the status in
// the struct.
TrayShortcutEntry entry(std::string id, std::string title = "T", std::string label = "",
                        std::optional<std::string> status = std::nullopt, bool enabled = true) {
  return {std::move(id), std::move(title), std::move(label), enabled, std::move(status)};
}

TEST(TrayRows, StartsWithTheInitialMenuAndTheInitialState) {
  EXPECT_EQ(ids(initial_tray_rows()), (std::vector<std::string>{"tray:sync-status", "tray:show", "---", "tray:quit"}));
  auto rows = build_tray_rows(TrayStatePayload::initial());
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"tray:sync-status", "tray:show", "tray:new-note", "tray:settings",
                                                 "---", "tray:quit"}));
  EXPECT_EQ(rows[0], TrayRow::item("tray:sync-status", "Sync off", false));
  EXPECT_EQ(rows[2].text, "New Note...");
  EXPECT_EQ(rows[3].text, "Settings...");
  EXPECT_EQ(rows[5], TrayRow::item("tray:quit", "Quit Tarnel", true, "Cmd+Q"));
}

TEST(TrayRows, ShowsUpToFiveShortcutsAndEditShortcutsOnlyWhenThereAreMore) {
  // The label has a no-break space at its end, which has to be trimmed like an ordinary one.
  TrayStatePayload payload{"  Synced \u00A0", {}, true};
  auto rows = build_tray_rows(payload);
  EXPECT_EQ(rows[0].text, "Synced");
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"tray:sync-status", "tray:show", "tray:new-note", "tray:settings",
                                                 "---", "tray:edit-shortcuts", "---", "tray:quit"}));
  EXPECT_EQ(rows[5].text, "Edit Shortcuts...");

  // Seven entries go in and five come out, and clearing has_more_shortcuts removes the edit row
  // even though two entries were dropped.
  for (int i = 1; i <= 7; ++i) payload.shortcuts.push_back(entry(std::to_string(i)));
  payload.shortcuts[1].enabled = false;
  payload.has_more_shortcuts = false;
  rows = build_tray_rows(payload);
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"tray:sync-status", "tray:show", "tray:new-note", "tray:settings",
                                                 "---", "shortcut:1", "shortcut:2", "shortcut:3", "shortcut:4",
                                                 "shortcut:5", "---", "tray:quit"}));
  // Rows 0 to 4 are fixed, so row 5 is the first shortcut and row 6 the second, the one disabled
  // above.
  EXPECT_FALSE(rows[6].enabled);
  // The id follows the prefix unescaped. The tab is a blank label, which falls back to "Sync off"
  // in the next check.
  EXPECT_EQ(build_tray_rows({"\t", {entry("a b:/ü")}, false})[5].id, "shortcut:a b:/ü");
  EXPECT_EQ(build_tray_rows({"\t", {}, false})[0].text, "Sync off");
}

TEST(TrayRows, ComposesShortcutRowTexts) {
  // Title and label are trimmed, and four spaces precede a label that is not blank. A blank status
  // is dropped, but any other is kept untrimmed, hence "( missing )". A blank title leaves its
  // separators standing, as in " (gone)".
  const std::pair<TrayShortcutEntry, const char*> cases[] = {
      {entry("a", "Open Inbox", "⌃⌥N", "missing"), "Open Inbox (missing)    ⌃⌥N"},
      {entry("a", "  Inbox  ", "  ⌃N  "), "Inbox    ⌃N"},
      {entry("a", "Inbox", " ", " \t "), "Inbox"},
      {entry("a", "Inbox", "", " missing "), "Inbox ( missing )"},
      {entry("a", "Inbox", "", std::nullopt), "Inbox"},
      {entry("a", "\u2003", "⌃N"), "    ⌃N"},
      {entry("a", " ", "", "gone"), " (gone)"},
      {entry("a", "", "", std::nullopt), ""},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(shortcut_row_text(e), text) << e.title;
}

TEST(StatusIcon, IsABlackGlyphWithItsShapeInTheAlphaChannelAndTransparentMargins) {
  StatusIcon icon = status_icon();
  // 44 x 44 pixels of four bytes each make 7744.
  ASSERT_EQ(icon.rgba.size(), 7744U);
  // Alpha is the fourth byte of a pixel: (21, 1) is at (44 + 21) * 4 + 3 = 263.
  auto alpha = [&](int x, int y) { return icon.rgba[static_cast<std::size_t>((y * 44 + x) * 4 + 3)]; };
  int opaque = 0;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    EXPECT_EQ(icon.rgba[i] | icon.rgba[i + 1] | icon.rgba[i + 2], 0);
    opaque += icon.rgba[i + 3] == 255 ? 1 : 0;
  }
  EXPECT_GT(opaque, 900);
  // The margin is one pixel at the top and left and two at the bottom and right, so the glyph
  // stays within 1 to 41.
  for (int i = 0; i < 44; ++i) {
    EXPECT_EQ(alpha(i, 0), 0);
    EXPECT_EQ(alpha(0, i), 0);
    EXPECT_EQ(alpha(i, 42) | alpha(i, 43), 0);
    EXPECT_EQ(alpha(42, i) | alpha(43, i), 0);
  }
  EXPECT_GT(alpha(21, 1), 0) << "the disc reaches the top margin";
  EXPECT_EQ(status_icon().rgba, icon.rgba);
}

}  // namespace
}  // namespace tarnel
