#include "core/bridge/registry.h"
#include "core/bridge/prepared_reply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace tarnel {
namespace {

Json reply(const CommandRegistry& r, std::string_view message) { return Json::parse(r.handle(message)); }

TEST(CommandRegistry, RepliesStayValidJsonWithInvalidUtf8InResults) {
  CommandRegistry r;
  r.add("path", [](const Json&) -> Result<Json> { return Json(std::string("/tmp/\xff.md")); });
  auto answer = reply(r, R"({"cmd":"path"})");
  EXPECT_EQ(answer["result"], "/tmp/\xEF\xBF\xBD.md");
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

TEST(CommandRegistry, AsynchronousCommandsAnswerLaterExactlyOnce) {
  CommandRegistry r;
  Reply pending;
  r.add_async("later", [&pending](const Json&, Reply reply) { pending = std::move(reply); });
  std::vector<std::string> answers;
  r.handle(R"({"cmd":"later"})", [&answers](std::string text) { answers.push_back(std::move(text)); });
  EXPECT_TRUE(answers.empty());
  pending(Json("done"));
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(Json::parse(answers[0]), (Json{{"ok", true}, {"result", "done"}}));
  EXPECT_EQ(Json::parse(r.handle(R"({"cmd":"later"})"))["error"], "command did not answer synchronously");
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

TEST(CommandReplies, APreparedResultGivesTheSameReplyText) {
  const Json values[] = {
      {{"path", "/tmp/\xff.md"}, {"text", "\xEF\xBB\xBFline\n\"quoted\""}, {"n", {1, 2.5, nullptr}}},
      Json::array({"note 😀", {{"error", "failed to read /n/é.md"}}}),
      "Заметка на русском",
      Json::object(),
  };
  for (const auto& value : values) {
    EXPECT_EQ(reply_text(Result<Json>(prepared_reply(value))), reply_text(Result<Json>(value))) << value.dump();
  }
  // Binary values that are not marked stay ordinary results.
  EXPECT_EQ(Json::parse(reply_text(Result<Json>(Json::binary({1, 2})))).at("ok"), true);
}

// The library's own serialiser is the reference for every text the bridge
// writes: a reply is its text of {"ok": true, "result": …}, with characters
// outside ASCII escaped or not.
std::string library_text(const Json& value, bool ascii) {
  return value.dump(-1, ' ', ascii, Json::error_handler_t::replace);
}
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
std::string library_reply(const Json& result, bool ascii) {
  return library_text(Json{{"ok", true}, {"result", result}}, ascii);
}

TEST(CommandReplies, TextsAreTheLibrarysForEveryKindOfValue) {
  const Json values[] = {
      nullptr,
      true,
      false,
      0,
      -1,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      0.1,
      -0.0,
      1e300,
      std::nan(""),
      Json::array(),
      Json::object(),
      Json::binary({1, 2, 3}),
      {{"b", {1, {{"z", "x"}, {"a", nullptr}}}}, {"a", Json::array({Json::array(), Json::object()})}},
      {{"ke\"y\n", "va\\lue"}, {"\xC3\xA9", "\xE2\x82\xAC"}},
  };
  for (const auto& value : values) {
    EXPECT_EQ(to_json_text(value), library_text(value, false)) << library_text(value, true);
    const std::string reply = reply_text(Result<Json>(value));
    EXPECT_EQ(reply, library_reply(value, is_ascii(reply)));
  }
}

TEST(CommandReplies, StringsAreEscapedAsTheLibraryDoesAtEveryPosition) {
  // Pieces between plain runs of every length, so that each falls on every
  // byte position of the eight-byte words the text is scanned in.
  const std::string pieces[] = {// Escaped as they are, or as \u00XX.
                                "\"", "\\", "\n", "\t", "\b", "\f", "\r", std::string(1, '\0'), "\x01", "\x1F", "\x7F",
                                // Well-formed: two, three and four bytes, the last in and above the BMP.
                                "\xC3\xA9", "\xE2\x82\xAC", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
                                // Invalid: stray bytes, cut short, overlong, a surrogate, above U+10FFFF.
                                "\xFF", "\x80", "\xF5", "\xC3", "\xE2\x82", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                                "\xF4\x90\x80\x80"};
  std::mt19937 random(20261217);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<std::size_t> run(0, 12);
  std::uniform_int_distribution<int> count(0, 8);
  for (int round = 0; round < 4000; ++round) {
    std::string text(run(random), 'x');
    for (int n = count(random); n > 0; --n) text += pieces[piece(random)] + std::string(run(random), 'x');
    const Json value = text;
    ASSERT_EQ(to_json_text(value), library_text(value, false)) << library_text(value, true);
    const std::string reply = reply_text(Result<Json>(value));
    ASSERT_EQ(reply, library_reply(value, is_ascii(reply))) << library_text(value, true);
  }
}

TEST(CommandReplies, CharactersOutsideAsciiAreEscapedUnlessTheyMakeUpMoreThanAThird) {
  const auto reply = [](const Json& result) { return reply_text(Result<Json>(result)); };
  // A note with an emoji or accents crosses as ASCII; the page reads the same text.
  const Json note = "# Plan 📘\nVoilà l'été, and the rest in English.\n";
  EXPECT_EQ(reply(note),
            R"({"ok":true,"result":"# Plan \ud83d\udcd8\nVoil\u00e0 l'\u00e9t\u00e9, and the rest in English.\n"})");
  EXPECT_EQ(Json::parse(reply(note))["result"], note);
  // Text mostly outside ASCII would grow to several times its size.
  EXPECT_EQ(reply("日本語のメモ"), R"({"ok":true,"result":"日本語のメモ"})");
  // At the threshold: two bytes of "é" in a six-byte text "éab" are a third.
  EXPECT_EQ(reply("éab"), R"({"ok":true,"result":"\u00e9ab"})");
  EXPECT_EQ(reply("éa"), R"({"ok":true,"result":"éa"})");
  // Errors take the same form, and their text arrives unchanged.
  const std::string error =
      reply_text(Result<Json>(Error{"failed to read /n/ü.md: No such file or directory (os error 2)"}));
  EXPECT_EQ(error, R"j({"error":"failed to read /n/\u00fc.md: No such file or directory (os error 2)","ok":false})j");
  EXPECT_EQ(reply_text(Result<Json>(Error{"Файл"})), R"({"error":"Файл","ok":false})");
}

}  // namespace
}  // namespace tarnel
