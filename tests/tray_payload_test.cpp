/*
 * Checks how the tray's state is read from JSON and how a menu action is written back as JSON.
 * Input text is parsed first and then handed to TrayStatePayload::deserialize, which yields either
 * a payload or an error message. The error texts are compared word for word, so rewording a
 * message or changing the order of the checks breaks these tests. MenuAction is tested only in the
 * writing direction.
 */
#include <gtest/gtest.h>

#include "core/shell/shell_state.h"
#include "core/shell/tray_payload.h"

namespace tarnel {
namespace {

// Returns "ok" when the read succeeds, so input that is wrongly accepted shows up as a plain
// mismatch against the expected message.
std::string read_error(const char* json) {
  auto read = TrayStatePayload::deserialize(Json::parse(json));
  return read ? "ok" : read.error();
}

TEST(TrayStatePayload, AcceptsTheObjectAndArrayForms) {
  // The unknown key "extra" must be ignored, whatever it holds.
  auto object = TrayStatePayload::deserialize(Json::parse(
      R"({"syncLabel":"Synced","shortcuts":[],"hasMoreShortcuts":false,"extra":{"any":[1]}})"));
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(*object, (TrayStatePayload{"Synced", {}, false}));
  // The array form gives the fields by position: label, shortcuts, then the flag.
  auto array = TrayStatePayload::deserialize(Json::parse(R"(["Synced", [], false])"));
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(*array, *object);
  // When a key is repeated, the last value counts and the repetition is no error.
  auto repeated = TrayStatePayload::deserialize(
      Json::parse(R"({"syncLabel":"first","syncLabel":"last","shortcuts":[],"hasMoreShortcuts":true})"));
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated->sync_label, "last");
}

TEST(TrayStatePayload, ReadsEntriesWithAndWithoutStatus) {
  // A status that is absent and one that is null both read as no status. The last entry uses the
  // array form, where the status is the fifth element, and shows that both forms may stand in one
  // list.
  auto read = TrayStatePayload::deserialize(Json::parse(R"({"syncLabel":"s","hasMoreShortcuts":true,"shortcuts":[
      {"id":"a","title":"A","shortcutLabel":"⌃N","enabled":true},
      {"id":"b","title":"B","shortcutLabel":"","enabled":false,"status":null},
      {"id":"c","title":"C","shortcutLabel":"x","enabled":true,"status":"missing"},
      ["d","D","y",false,"unavailable"]]})"));
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->shortcuts.size(), 4U);
  EXPECT_EQ(read->shortcuts[0], (TrayShortcutEntry{"a", "A", "⌃N", true, std::nullopt}));
  EXPECT_FALSE(read->shortcuts[1].status);
  EXPECT_EQ(read->shortcuts[2].status, "missing");
  EXPECT_EQ(read->shortcuts[3], (TrayShortcutEntry{"d", "D", "y", false, "unavailable"}));

  // Cutting the list to five is the work of the row builder, so the reader must hand over all
  // twelve.
  Json many = Json::parse(R"({"syncLabel":"s","shortcuts":[],"hasMoreShortcuts":true})");
  for (int i = 0; i < 12; ++i) {
    many["shortcuts"].push_back({{"id", std::to_string(i)}, {"title", "t"}, {"shortcutLabel", ""}, {"enabled", true}});
  }
  EXPECT_EQ(TrayStatePayload::deserialize(many)->shortcuts.size(), 12U) << "the reader sets no limit";
}

// Two orders are at work. Types are checked by ascending key, so with both fields ill-typed the
// message names the 1 of hasMoreShortcuts and not the 5 of syncLabel, though syncLabel comes first
// in the text. Missing fields are looked for only after that, in field order, so an empty object
// reports syncLabel.
TEST(TrayStatePayload, ReportsTheFirstIllTypedKeyInKeyOrderThenTheFirstMissingField) {
  // Arrays that are too short and too long have different messages: two elements name the struct
  // and its three elements, four ask for fewer. An entry object may omit its status, but an entry
  // array of four elements is refused because the status needs its place, even if it is null.
  const std::pair<const char*, const char*> cases[] = {
      // Missing fields, in field order.
      {R"({"syncLabel":"s","shortcuts":[]})", "missing field `hasMoreShortcuts`"},
      {R"({"hasMoreShortcuts":false})", "missing field `syncLabel`"},
      {R"({})", "missing field `syncLabel`"},
      // Ill-typed fields win over missing ones, in ascending key order.
      {R"({"syncLabel":5,"hasMoreShortcuts":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"syncLabel":5})", "invalid type: integer `5`, expected a string"},
      {R"({"syncLabel":"s","shortcuts":{},"hasMoreShortcuts":true})", "invalid type: map, expected a sequence"},
      {R"({"syncLabel":null,"shortcuts":[],"hasMoreShortcuts":true})", "invalid type: null, expected a string"},
      {R"({"syncLabel":"s","shortcuts":[],"hasMoreShortcuts":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"syncLabel":1.5,"shortcuts":[],"hasMoreShortcuts":true})",
       "invalid type: floating point `1.5`, expected a string"},
      {R"({"syncLabel":-3,"shortcuts":[],"hasMoreShortcuts":true})", "invalid type: integer `-3`, expected a string"},
      {R"({"syncLabel":[],"shortcuts":[],"hasMoreShortcuts":true})", "invalid type: sequence, expected a string"},
      // Not a record at all.
      {"null", "invalid type: null, expected struct TrayStatePayload"},
      {"true", "invalid type: boolean `true`, expected struct TrayStatePayload"},
      {R"("text")", R"(invalid type: string "text", expected struct TrayStatePayload)"},
      // The array form.
      {R"(["Synced",[]])", "invalid length 2, expected struct TrayStatePayload with 3 elements"},
      {R"([])", "invalid length 0, expected struct TrayStatePayload with 3 elements"},
      {R"(["Synced",[],false,1])", "invalid length 4, expected fewer elements in array"},
      {R"(["Synced",[],1])", "invalid type: integer `1`, expected a boolean"},
      // Entries: the first failing element ends the read.
      {R"({"syncLabel":"s","hasMoreShortcuts":true,"shortcuts":[{"id":"a","title":"A","shortcutLabel":"","enabled":true,"status":3}]})",
       "invalid type: integer `3`, expected a string"},
      {R"({"syncLabel":"s","hasMoreShortcuts":true,"shortcuts":[{"id":"a","title":"A","shortcutLabel":"","enabled":"yes"}]})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"syncLabel":"s","hasMoreShortcuts":true,"shortcuts":[5]})",
       "invalid type: integer `5`, expected struct TrayShortcutEntry"},
      {R"({"syncLabel":"s","hasMoreShortcuts":true,"shortcuts":[{"id":"a","title":"A","enabled":true}]})",
       "missing field `shortcutLabel`"},
      {R"({"syncLabel":"s","hasMoreShortcuts":true,"shortcuts":[["a","A","x",true]]})",
       "invalid length 4, expected struct TrayShortcutEntry with 5 elements"},
      {R"({"syncLabel":"s","hasMoreShortcuts":true,"shortcuts":[["a","A","x",true,null,0]]})",
       "invalid length 6, expected fewer elements in array"},
  };
  // The input is added to a failure, since several cases expect the same message.
  for (const auto& [json, error] : cases) EXPECT_EQ(read_error(json), error) << json;
}

TEST(TrayStatePayload, NamesStringsTheWayTheReaderQuotesThem) {
  EXPECT_EQ(read_error(R"({"syncLabel":"s","shortcuts":[],"hasMoreShortcuts":"a\"b\\c\nd\u0001"})"),
            R"(invalid type: string "a\"b\\c\nd\u{1}", expected a boolean)");
  // The fraction is kept, so 1.0 is not mistaken for the integer 1; very large numbers keep the
  // exponent form.
  EXPECT_EQ(read_error(R"({"syncLabel":1.0,"shortcuts":[],"hasMoreShortcuts":true})"),
            "invalid type: floating point `1.0`, expected a string");
  EXPECT_EQ(read_error(R"({"syncLabel":1e300,"shortcuts":[],"hasMoreShortcuts":true})"),
            "invalid type: floating point `1e300`, expected a string");
}

// An action without a value must still carry "value":null, and the text has no spaces. The last
// case goes through to_json and dump instead of serialize, and shows that a quote inside a value
// is escaped.
TEST(MenuAction, SerialisesCompactlyWithActionFirstAndValueAlways) {
  EXPECT_EQ((MenuAction{"new-note", std::nullopt}).serialize(), R"({"action":"new-note","value":null})");
  EXPECT_EQ((MenuAction{"open-settings", "shortcuts"}).serialize(),
            R"({"action":"open-settings","value":"shortcuts"})");
  EXPECT_EQ((MenuAction{"run-shortcut", "a\"b"}).to_json().dump(), R"({"action":"run-shortcut","value":"a\"b"})");
}

}  // namespace
}  // namespace tarnel
