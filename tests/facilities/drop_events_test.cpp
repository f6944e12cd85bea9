/*
 * Feeds the drop code a hand-written URI list and scripted sequences of toolkit signals, then
 * checks the events that come out. Motion, data and settle append to one list the caller owns,
 * while leave and drop take no list. A leave is held back until settle, so a drop or a new motion
 * can still cancel it.
 */
#include "core/facilities/drop_events.h"

#include <gtest/gtest.h>

#include "core/bridge/event_names.h"
#include "core/scope/command_manifest.h"

namespace tarnel {
namespace {

// The event types in order; each event also has the manifest's shape.
std::vector<std::string> types(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    EXPECT_TRUE(event_payload_fits(kDragDropEvent.view(), e)) << e.dump();
    out.push_back(e["type"]);
  }
  return out;
}

TEST(UriList, TakesLocalFilePathsOnly) {
  // Percent escapes are decoded to bytes, so %20 gives a space and %C3%A4 the two UTF-8 bytes of
  // one letter. An entry whose escape decodes to NUL is dropped.
  auto paths = paths_from_uri_list(
      "# dragged\r\nfile:///home/me/Notes/Plan%20A.md\r\nfile://localhost/tmp/%C3%A4.md\r\n"
      "https://example.com/x.md\r\nfile://otherhost/etc/passwd\r\nfile:///bad%00.md\r\nfile:/short/form.md\r\n");
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/me/Notes/Plan A.md", "/tmp/\xC3\xA4.md", "/short/form.md"}));
}

TEST(DropTracker, ReportsEnterOverAndLeave) {
  DropTracker t;
  std::vector<Json> out;
  EXPECT_TRUE(t.motion(10, 20, out));  // the paths are needed first
  EXPECT_TRUE(out.empty());
  t.data({"/a.md"}, out);
  EXPECT_FALSE(t.motion(11, 21, out));
  t.leave();
  t.settle(out);
  EXPECT_EQ(types(out), (std::vector<std::string>{"enter", "over", "leave"}));
  EXPECT_EQ(out[0]["paths"], Json({"/a.md"}));
  EXPECT_EQ(out[1]["position"], (Json{{"x", 11}, {"y", 21}}));
  EXPECT_TRUE(t.idle());
}

TEST(DropTracker, ADropIsNotAlsoALeave) {
  DropTracker t;
  std::vector<Json> out;
  t.motion(1, 1, out);
  t.data({"/a.md", "/Notes"}, out);
  t.leave();  // the toolkit's leave just before the drop
  // True here means the drag carries files. The drop also cancels the pending leave, so settle
  // adds no "leave" event.
  EXPECT_TRUE(t.drop(5, 6));
  t.settle(out);
  t.data({"/a.md", "/Notes"}, out);
  EXPECT_EQ(types(out), (std::vector<std::string>{"enter", "drop"}));
  EXPECT_EQ(out[1]["position"], (Json{{"x", 5}, {"y", 6}}));
  EXPECT_EQ(out[1]["paths"], Json({"/a.md", "/Notes"}));
  // A pointer that leaves and comes back before the leave settles stays in.
  t.motion(1, 1, out);
  t.data({"/b.md"}, out);
  t.leave();
  t.motion(2, 2, out);
  t.settle(out);
  EXPECT_EQ(types(out), (std::vector<std::string>{"enter", "drop", "enter", "over"}));
}

TEST(DropTracker, StaysSilentForDragsWithoutFiles) {
  DropTracker t;
  std::vector<Json> out;
  t.motion(1, 1, out);
  t.data({}, out);
  t.motion(2, 2, out);
  // The empty list from data marks this drag as one without files, so the second motion adds
  // nothing and the drop is declined.
  EXPECT_FALSE(t.drop(2, 2));
  t.motion(1, 1, out);
  t.data({}, out);
  t.leave();
  t.settle(out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(t.idle());
}

}  // namespace
}  // namespace tarnel
