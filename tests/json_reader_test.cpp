#include "core/base/json_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tarnel {
namespace {

// The reader's answer must be the library parser's, value and number form alike.
void expect_same_as_library(const std::string& text) {
  Json library = Json::parse(text, nullptr, false);
  Json ours = read_json_text(text);
  ASSERT_EQ(ours.is_discarded(), library.is_discarded()) << text;
  if (library.is_discarded()) return;
  EXPECT_EQ(ours.dump(), library.dump()) << text;
  EXPECT_EQ(ours.type(), library.type()) << text;
}

TEST(JsonReader, ReadsRequestsAsTheLibraryDoes) {
  const std::vector<std::string> texts = {
      // Requests as the page sends them.
      R"({"cmd":"plugin:fs|write_text_file","args":{"path":"/a/b.md","data":"# T\r\n\nü “q” 😀\n","options":{"atomic":true}}})",
      R"({"cmd":"plugin:fs|read_text_file","args":{"paths":["/a","/b"],"options":{"maxBytes":4096}}})",
      " \t\r\n{\"a\" : [ 1 , 2 ] } \n",
      "{}", "[]", "[[[]]]", "\"\"", "null", "true", "false",
      // Escapes and surrogate pairs; lone surrogates are refused.
      R"(["\" \\ \/ \b \f \n \r \t \u0000 \u00e9 \u20AC \ud83d\ude00"])",
      R"(["\ud800"])", R"(["\udc00"])", R"(["\ud800\u0041"])", R"(["\x"])", R"(["\u12"])", R"(["\u12G4"])",
      // Numbers in every form the library distinguishes.
      "[0, -0, 1, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615, 18446744073709551616]",
      "[0.5, -1.25e3, 1E2, 1e-400, 1e400, 2.0, -0.0]",
      "[01]", "[1.]", "[.5]", "[-]", "[1e]", "[+1]",
      // Repeated keys keep the last value.
      R"({"k":1,"k":2})",
      // Malformed texts and rare forms go to the library.
      "", " ", "{", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "[1] x", "tru", "nul", "\xEF\xBB\xBF{\"bom\":true}",
      std::string("[\"a\0b\"]", 7), std::string("[1]\0", 4), "[\"\x01\"]", "[\"\x7f\"]",
      // Invalid UTF-8 inside a string: overlong, surrogate, cut short, above U+10FFFF.
      "[\"\xC0\x80\"]", "[\"\xED\xA0\x80\"]", "[\"\xE2\x82\"]", "[\"\xF4\x90\x80\x80\"]", "[\"\xFF\"]",
      "[\"\xF0\x9F\x98\x80\"]",
      // Nesting past the reader's own limit.
      std::string(200, '[') + std::string(200, ']'),
  };
  for (const auto& text : texts) expect_same_as_library(text);
}

TEST(JsonReader, AgreesWithTheLibraryOnRandomTexts) {
  // Texts assembled from the pieces that go wrong: quotes, escapes, bytes of
  // every UTF-8 class, numbers and structure.
  const std::vector<std::string> pieces = {
      "{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "d83d", "de00", "00", "\\n", "\\\"", "a", "key", " ",
      "\n", "0", "-", "1", ".", "e", "+", "true", "null", "\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x98\x80",
      "\xC3", "\x80", "\xED\xA0\x80", "\x1f", std::string(1, '\0'), "\"x\"", "\"k\":", "[1,2]", "{\"a\":\"b\"}",
  };
  std::mt19937 random(20261217);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 24);
  for (int i = 0; i < 30000; ++i) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
    expect_same_as_library(text);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(JsonReader, ReadsAWholeNoteInsideARequest) {
  std::string note;
  while (note.size() < 150 * 1024) note += "Lorem ipsum “dolor” — sit amet.\tÜ 😀\r\n";
  Json request = {{"cmd", "plugin:fs|write_text_file"}, {"args", {{"path", "/n.md"}, {"data", note}}}};
  Json read = read_json_text(request.dump());
  EXPECT_EQ(read["args"]["data"].get<std::string>(), note);
}

}  // namespace
}  // namespace tarnel
