/*
 * Checks how request paths turn into responses: a path is decoded, looked up in a fixture asset
 * table and answered with status, content type, headers and body, with the index page standing in
 * for paths the table does not hold. Resolution goes through resolve_page_request with one shared
 * policy, while content_type_for is also tested alone on bare names. Bodies are recognised by a
 * short marker string, so the tests do not depend on the complete fixture files.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/schemes/page_scheme.h"

namespace tarnel {
namespace generated {
const AssetTableData& fixture_assets();
}
namespace {

// The header test below spells this policy out as text in the same order, so a change here needs
// the same change there.
const ContentSecurityPolicy kPolicy{{{"default-src", {"'self'"}}, {"script-src", {"'self'", "'wasm-unsafe-eval'"}}}};

std::string body_of(const SchemeResponse& r) { return {r.body.begin(), r.body.end()}; }

struct Case {
  const char* raw_path;
  const char* served;  // the file whose content is expected
  const char* type;
  bool fallback;
};

TEST(PageScheme, ResolvesRequestPaths) {
  AssetTable table(generated::fixture_assets());
  const Case cases[] = {
      // the root and the page itself
      {"", "index", "text/html", false},
      {"/", "index", "text/html", false},
      {"/index.html", "index", "text/html", false},
      {"//./index.html", "index", "text/html", false},
      // ".html" and "/index.html" are tried before the page fallback
      {"/about", "about", "text/html", false},
      {"/guide", "guide", "text/html", false},
      {"/guide/", "guide", "text/html", false},
      // percent-encoded paths are decoded first, an encoded "/" included
      {"/assets%2Fmain-AbC12_-x.js", "main", "text/javascript", false},
      {"/assets/space%20name.txt", "space", "text/plain", false},
      // unknown paths get the page, never a file outside the table
      {"/settings", "index", "text/html", true},
      {"/../../etc/passwd", "index", "text/html", true},
      {"/%FF%FE", "index", "text/html", true},
  };
  const std::map<std::string, std::string> markers{
      {"index", "<title>Fixture</title>"}, {"about", "<title>About</title>"},
      {"guide", "<title>Guide</title>"}, {"main", "console.log(\"main\");"}, {"space", "a/b file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw_path);
    auto r = resolve_page_request(table, kPolicy, c.raw_path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_NE(body_of(r).find(markers.at(c.served)), std::string::npos);
    // A non-empty fallback_for tells a substituted page from a real hit: "/settings" and "/" both
    // give 200, text/html and the index body, and differ only here.
    EXPECT_EQ(!r.fallback_for.empty(), c.fallback);
    // ASSERT stops the test on a null header, which the next line dereferences.
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "tarnel://localhost");
  }
}

TEST(PageScheme, OnlyHtmlCarriesThePolicyWithScriptHashes) {
  AssetTable table(generated::fixture_assets());
  auto page = resolve_page_request(table, kPolicy, "/");
  ASSERT_NE(page.header("Content-Security-Policy"), nullptr);
  // The request was for "/", but the hashes are looked up under the page's own name. Plain
  // appending puts them among the script-src sources because script-src is the last directive.
  auto hashes = table.script_hashes_for("/index.html");
  std::string expected = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'";
  for (const auto& h : hashes) expected += " " + h;
  EXPECT_EQ(*page.header("Content-Security-Policy"), expected);

  auto script = resolve_page_request(table, kPolicy, "/assets/main-AbC12_-x.js");
  EXPECT_EQ(script.header("Content-Security-Policy"), nullptr);
  EXPECT_EQ(resolve_page_request(table, kPolicy, "/assets/core-Wasm0000.wasm").content_type, "application/wasm");
  EXPECT_EQ(resolve_page_request(table, kPolicy, "/favicon.png").content_type, "image/png");
}

TEST(PageScheme, ContentTypesByKind) {
  // Extensions match without regard to case, as "/x.JPG" shows, and come from the last path
  // segment: "/dir.png/file" has none there, so it gets the same octet-stream type as ".bin".
  const std::pair<const char*, const char*> cases[] = {
      {"/a.css", "text/css"},    {"/a.mjs", "text/javascript"}, {"/f.woff2", "font/woff2"}, {"/f.woff", "font/woff"},
      {"/f.ttf", "font/ttf"},    {"/x.JPG", "image/jpeg"},      {"/x.svg", "image/svg+xml"}, {"/x.bin", "application/octet-stream"},
      {"/dir.png/file", "application/octet-stream"}};
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace tarnel
