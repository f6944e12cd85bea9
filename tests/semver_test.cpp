/*
 * Checks that version text is parsed into its parts, ordered by precedence and refused when
 * malformed.
 */
#include <gtest/gtest.h>

#include "core/context/semver.h"

namespace tarnel {
namespace {

// Parses text that is expected to be valid. A failure is reported with the text, and the test goes
// on with a default SemVer instead of reading a missing value.
SemVer v(const char* text) {
  auto parsed = SemVer::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(SemVer{});
}

TEST(SemVer, ParsesTheAppVersion) {
  SemVer ver = v("0.3.1");
  EXPECT_EQ(ver.major, 0U);
  EXPECT_EQ(ver.minor, 3U);
  EXPECT_EQ(ver.patch, 1U);
  EXPECT_TRUE(ver.pre.empty());
  EXPECT_TRUE(ver.build.empty());
}

TEST(SemVer, OrdersByPrecedence) {
  // Each version is lower than the next one.
  const char* ascending[] = {"0.3.0", "0.3.1-alpha", "0.3.1-alpha.1", "0.3.1-alpha.beta", "0.3.1-beta.2",
                             "0.3.1-beta.11", "0.3.1-rc.1", "0.3.1", "0.3.2", "0.4.0", "1.0.0", "10.0.0"};
  // Neighbours are compared in pairs, hence the bound on i + 1. "beta.2" before "beta.11" shows
  // that numeric parts compare as numbers, not as text.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
  }
  // Build metadata does not take part in the comparison.
  EXPECT_EQ(v("0.3.1+build.5"), v("0.3.1"));
}

TEST(SemVer, RejectsMalformedText) {
  for (const char* bad : {"", "0.3", "0.3.1.2", "01.3.1", "0.3.x", "0.3.1-", "0.3.1-01", "0.3.1+", "v0.3.1",
                          "0.3.1-a..b", " 0.3.1", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(SemVer::parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tarnel
