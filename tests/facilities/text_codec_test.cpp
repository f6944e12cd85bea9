#include "core/fs/text_codec.h"

#include <gtest/gtest.h>

#include <random>

namespace tarnel::fs {
namespace {

TEST(Base64, RoundTripsEveryByteValueAndRandomLengths) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
  std::mt19937 rng(7);
  for (int n = 0; n < 64; ++n) {
    std::string bytes(static_cast<std::size_t>(n), '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << n;
  }
  EXPECT_EQ(base64_encode("\xEF\xBB\xBFhi"), "77u/aGk=");
}

TEST(Base64, RefusesTextOutsideTheAlphabet) {
  for (const char* bad : {"a", "ab=c", "a b=", "YWJj\n", "YW-j", "YR==", "===="}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
  EXPECT_EQ(base64_decode("YWI"), "ab");  // padding may be left off
  EXPECT_EQ(base64_decode(""), "");
}

TEST(Utf8, ValidatesStrictlyAndDecodesLikeTheWebDecoder) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF# Title", true, "\xEF\xBB\xBF# Title"},  // the byte-order mark stays
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      // A character cut at the end of a prefix read is one U+FFFD.
      {"ab\xE2\x82", false, "ab" + fffd},
      {"a\xFF" "b", false, "a" + fffd + "b"},
      // Overlong forms and surrogates: one U+FFFD per byte.
      {"\xC0\xAF", false, fffd + fffd},
      {"\xED\xA0\x80", false, fffd + fffd + fffd},
      {"\xF0\x80\x80", false, fffd + fffd + fffd},
      // A maximal subpart is replaced as a whole.
      {"\xE2\x82x", false, fffd + "x"},
      {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(Utf8, ComparesIgnoringLetterCase) {
  EXPECT_TRUE(equal_ignoring_case("/n/Plan.md", "/n/plan.MD"));
  EXPECT_TRUE(equal_ignoring_case("\xC3\x84rger.md", "\xC3\xA4rger.md"));  // Ärger / ärger
  EXPECT_FALSE(equal_ignoring_case("/n/Plan.md", "/n/Plan.md "));
  EXPECT_FALSE(equal_ignoring_case("/n/a.md", "/n/b.md"));
}

}  // namespace
}  // namespace tarnel::fs
