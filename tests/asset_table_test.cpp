/*
 * Checks that packed assets come out of an AssetTable unchanged and that the script hashes it
 * reports match hashes computed independently with GLib. Four tests use the small fixture table or
 * raw brotli input; the last runs against the application's own table. Expected file bytes come
 * from the source tree at run time, so the generated fixture table and the files under
 * tests/fixtures/dist must be in step.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/schemes/asset_table.h"

namespace tarnel {
namespace generated {
const AssetTableData& fixture_assets();
}
namespace {

// A file that cannot be opened yields an empty string, so a missing fixture shows up as a byte
// mismatch in the caller.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds a quoted source expression from the digest of the exact bytes given. The 32-byte digest
// becomes 44 base64 characters; with the 8-character prefix and the closing quote that makes 53,
// the length checked below.
std::string sha256_source(const std::string& text) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

const std::string kFixtures = TARNEL_SOURCE_DIR "/tests/fixtures/dist";

TEST(AssetTable, EveryFileComesBackByteExact) {
  AssetTable table(generated::fixture_assets());
  const char* keys[] = {"/index.html", "/favicon.png", "/about.html", "/guide/index.html",
                        "/assets/main-AbC12_-x.js", "/assets/style-Zz9_0-aa.css", "/assets/core-Wasm0000.wasm",
                        "/assets/space name.txt"};
  // The size check catches surplus entries, which looking up the listed keys would miss.
  EXPECT_EQ(table.size(), std::size(keys));
  for (const char* key : keys) {
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), read_file(kFixtures + key)) << key;
  }
}

TEST(AssetTable, KeysAreExactAndCaseSensitive) {
  AssetTable table(generated::fixture_assets());
  for (const char* missing : {"index.html", "/INDEX.html", "/index.htm", "/index.html/", "", "/", "/assets"}) {
    EXPECT_EQ(table.find(missing), nullptr) << missing;
  }
}

TEST(AssetTable, HashesInjectedScriptsThenInlinePageScripts) {
  AssetTable table(generated::fixture_assets());
  auto hashes = table.script_hashes_for("/index.html");
  ASSERT_EQ(hashes.size(), 3U);
  EXPECT_EQ(hashes[0], sha256_source("window.first = 1;"));
  EXPECT_EQ(hashes[1], sha256_source("window.second = 2;"));
  EXPECT_EQ(hashes[2], sha256_source("window.inline = 1;"));
  EXPECT_EQ(hashes[0].size(), 53U);
  // A path that is not a page still gets the two injected scripts' hashes, with no inline ones
  // after them.
  EXPECT_EQ(table.script_hashes_for("/assets/main-AbC12_-x.js").size(), 2U);
}

TEST(AssetTable, CorruptStreamsDoNotDecompress) {
  const std::uint8_t garbage[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01};
  EXPECT_FALSE(brotli_decompress(garbage, sizeof garbage).has_value());
  EXPECT_FALSE(brotli_decompress(garbage, 0).has_value());
}

TEST(AssetTable, TheAppTableHoldsThePageAndTheInjectedScripts) {
  AssetTable table(generated::app_assets());
  auto page = table.get("/index.html");
  ASSERT_TRUE(page.has_value());
  std::string html(page->begin(), page->end());
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(html.find("<meta name=\"theme-color\" content=\"#ede9e3\""), std::string::npos);
  EXPECT_TRUE(table.get("/favicon.png").has_value());
  ASSERT_EQ(table.injected_scripts().size(), 2U);
  EXPECT_EQ(table.injected_scripts()[0].name, "bridge");
  auto hashes = table.script_hashes_for("/index.html");
  // The injected scripts', then the page's one inline script: the first-frame theme, which runs only by its hash.
  ASSERT_EQ(hashes.size(), 3U);
  EXPECT_EQ(hashes[0], sha256_source(table.injected_scripts()[0].source));
  const std::string open = "<script>";
  auto start = html.find(open);
  ASSERT_NE(start, std::string::npos);
  // The hash covers what lies between the tags, whitespace included, so the start moves past the
  // opening tag.
  start += open.size();
  auto end = html.find("</script>", start);
  ASSERT_NE(end, std::string::npos);
  const std::string inline_script = html.substr(start, end - start);
  EXPECT_NE(inline_script.find("data-theme"), std::string::npos);
  EXPECT_EQ(hashes[2], sha256_source(inline_script));
  EXPECT_FALSE(table.get("/first-frame-theme.js").has_value());
}

}  // namespace
}  // namespace tarnel
