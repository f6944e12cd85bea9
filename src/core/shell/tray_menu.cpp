/*
 * Turns a tray payload into the ordered menu rows and draws the status item's image.
 * build_tray_rows runs page text through trim_white_space, which decodes UTF-8 so that white space
 * beyond ASCII counts too, and shortcut_row_text joins one entry's parts. No function keeps state
 * between calls: each result is built afresh from the arguments and constants, so calls need no
 * order.
 */
#include "core/shell/tray_menu.h"

#include <algorithm>
#include <cmath>

namespace tarnel {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point at `i` (UTF-8 from the page, so valid); returns
// its length.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The lead byte gives the length, and each following byte adds six bits: E3 80 80 starts as 3,
  // becomes 0xC0 and ends as 0x3000, a white-space code point.
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text counts as one byte, so nothing is read past the end
  // and callers still advance.
  if (i + n > s.size()) n = 1;
  out = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t k = 1; k < n; ++k) out = (out << 6) | (b(i + k) & 0x3F);
  return n;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace

TrayRow TrayRow::item(std::string id, std::string text, bool enabled, std::string accelerator) {
  return TrayRow{Kind::kItem, std::move(id), std::move(text), enabled, std::move(accelerator)};
}

TrayRow TrayRow::separator() { return TrayRow{Kind::kSeparator, {}, {}, true, {}}; }

std::string trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t c = 0;
    std::size_t n = decode(text, start, c);
    if (!is_white_space(c)) break;
    start += n;
  }
  // `end` moves only past characters that are not white space, so inner blanks stay: " a b " gives
  // start 1, end 4 and "a b". All-blank text leaves both at the end and yields an empty string.
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    char32_t c = 0;
    std::size_t n = decode(text, i, c);
    i += n;
    if (!is_white_space(c)) end = i;
  }
  return std::string(text.substr(start, end - start));
}

std::string shortcut_row_text(const TrayShortcutEntry& entry) {
  std::string text = trim_white_space(entry.title);
  // A blank status adds no empty brackets. Title "Plan", status "off" and label "Ctrl+P" give
  // "Plan (off)    Ctrl+P".
  if (entry.status && !is_blank(*entry.status)) text += " (" + *entry.status + ")";
  if (!is_blank(entry.shortcut_label)) text += "    " + trim_white_space(entry.shortcut_label);
  return text;
}

std::vector<TrayRow> initial_tray_rows() {
  return {TrayRow::item("tray:sync-status", "Sync off", false), TrayRow::item("tray:show", "Show Tarnel"),
          TrayRow::separator(), TrayRow::item("tray:quit", "Quit Tarnel", true, "Cmd+Q")};
}

std::vector<TrayRow> build_tray_rows(const TrayStatePayload& payload) {
  std::string label = trim_white_space(payload.sync_label);
  std::vector<TrayRow> rows{
      TrayRow::item("tray:sync-status", label.empty() ? "Sync off" : label, false),
      TrayRow::item("tray:show", "Show Tarnel"),
      TrayRow::item("tray:new-note", "New Note..."),
      TrayRow::item("tray:settings", "Settings..."),
  };
  // The flag alone is enough to open this section, which then holds just the separator and the
  // edit row.
  if (!payload.shortcuts.empty() || payload.has_more_shortcuts) {
    rows.push_back(TrayRow::separator());
    std::size_t shown = std::min(payload.shortcuts.size(), kTrayShortcutRows);
    for (std::size_t i = 0; i < shown; ++i) {
      const auto& entry = payload.shortcuts[i];
      // The prefix has the same text as kShortcutRowPrefix in shell_core.h; the two must change
      // together.
      rows.push_back(TrayRow::item("shortcut:" + entry.id, shortcut_row_text(entry), entry.enabled));
    }
    if (payload.has_more_shortcuts) rows.push_back(TrayRow::item("tray:edit-shortcuts", "Edit Shortcuts..."));
  }
  rows.push_back(TrayRow::separator());
  rows.push_back(TrayRow::item("tray:quit", "Quit Tarnel", true, "Cmd+Q"));
  return rows;
}

StatusIcon status_icon() {
  constexpr int kSize = StatusIcon::kSize;
  StatusIcon icon;
  icon.rgba.assign(std::size_t{kSize} * kSize * 4, 0);
  // A disc 41 pixels across from (1, 1), cut into three facets by thin
  // transparent lines from its centre.
  const double cx = 1 + 41 / 2.0;
  const double cy = 1 + 41 / 2.0;
  const double radius = 41 / 2.0;
  const double pi = std::acos(-1.0);
  const double angles[] = {pi / 2, pi / 2 + 2 * pi / 3, pi / 2 + 4 * pi / 3};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      double px = x + 0.5 - cx;
      double py = y + 0.5 - cy;
      // Fades the rim over one pixel: full at distance 20 from the centre, half at 20.5, nothing
      // at 21.
      double coverage = std::clamp(radius - std::hypot(px, py) + 0.5, 0.0, 1.0);
      for (double a : angles) {
        // Distance to the ray from the centre at angle a.
        double along = px * std::cos(a) + py * std::sin(a);
        // Pixels behind the centre are skipped, so each line runs one way only and three lines
        // make three facets, not six.
        if (along <= 0) continue;
        double across = std::fabs(-px * std::sin(a) + py * std::cos(a));
        // Column 21 lies on the downward ray and becomes transparent; its neighbours, one pixel
        // off, keep 0.65, an alpha of 166.
        coverage *= std::clamp(across - 0.35, 0.0, 1.0);
      }
      icon.rgba[(static_cast<std::size_t>(y) * kSize + static_cast<std::size_t>(x)) * 4 + 3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
    }
  }
  return icon;
}

}  // namespace tarnel
