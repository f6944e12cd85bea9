#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/scope/opener_target.h"

namespace fs = std::filesystem;

namespace tarnel {
namespace {

std::string escaped(const std::string& path, const char* kept) {
  gchar* text = g_uri_escape_string(path.c_str(), kept, FALSE);
  std::string out = text;
  g_free(text);
  return out;
}

std::string asset_url(const std::string& path) { return "asset://localhost/" + escaped(path, nullptr); }

class OpenerTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnel-opener-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "library/sub dir");
    fs::create_directories(root_ / "outside");
    for (const char* name : {"library/sub dir/report #1.pdf", "library/run.sh", "library/app.desktop",
                             "library/App.DESKTOP", "outside/secret.pdf"}) {
      std::ofstream(root_ / name) << "x";
    }
    fs::permissions(root_ / "library/run.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink(root_ / "outside/secret.pdf", root_ / "library/escape.pdf");
    ASSERT_TRUE(grants_.grant((root_ / "library").string()).ok());
  }
  void TearDown() override { fs::remove_all(root_); }

  Result<OpenerTarget> target(const std::string& url) const { return opener_target(url, tables_, grants_); }
  std::string at(const char* relative) const { return (root_ / relative).string(); }

  fs::path root_;
  PermissionTables tables_ = PermissionTables::standard();
  InMemoryPathGrants grants_;
};

TEST_F(OpenerTargets, HandsOnWebAndContactAddressesAsTheyAre) {
  for (const char* url : {"https://example.com/a?b#c", "http://localhost:8080", "mailto:me@example.com", "tel:+4912345"}) {
    auto result = target(url);
    ASSERT_TRUE(result.ok()) << url;
    EXPECT_EQ(result->kind, OpenerTarget::Kind::kUrl);
    EXPECT_EQ(result->value, url);
  }
}

TEST_F(OpenerTargets, OpensGrantedFilesByTheirCanonicalPath) {
  std::string file = at("library/sub dir/report #1.pdf");
  for (const std::string& url : {asset_url(file), asset_url(at("library/sub dir/../sub dir/report #1.pdf")),
                                 "file://" + escaped(file, "/")}) {
    auto result = target(url);
    ASSERT_TRUE(result.ok()) << url << ": " << result.error();
    EXPECT_EQ(result->kind, OpenerTarget::Kind::kFile);
    EXPECT_EQ(result->value, file);
  }
}

TEST_F(OpenerTargets, RefusesWhatWouldRunOrLeaveTheGrants) {
  struct Case {
    std::string url;
    std::string message;
  };
  const Case cases[] = {
      // Addresses that run code or name another scheme.
      {"javascript:alert(1)", "Not allowed to open url javascript:alert(1)"},
      {"data:text/html,<script>1</script>", "Not allowed to open url data:text/html,<script>1</script>"},
      {"tarnel://localhost/index.html", "Not allowed to open url tarnel://localhost/index.html"},
      {"ftp://example.com", "Not allowed to open url ftp://example.com"},
      {"asset://localhost/relative", "Not allowed to open url asset://localhost/relative"},
      {"file://otherhost/etc/passwd", "Not allowed to open url file://otherhost/etc/passwd"},
      // Local files outside every grant, also through a link inside one.
      {"file:///etc/passwd", "Not allowed to open /etc/passwd: it is outside the library"},
      {asset_url(at("outside/secret.pdf")), "Not allowed to open " + at("outside/secret.pdf") + ": it is outside the library"},
      {asset_url(at("library/escape.pdf")), "Not allowed to open " + at("library/escape.pdf") + ": it is outside the library"},
      {asset_url(at("library/../outside/secret.pdf")),
       "Not allowed to open " + at("library/../outside/secret.pdf") + ": it is outside the library"},
      // Programs and launchers inside a grant.
      {asset_url(at("library/run.sh")), "Not allowed to open " + at("library/run.sh") + ": it is a program"},
      {asset_url(at("library/app.desktop")), "Not allowed to open " + at("library/app.desktop") + ": it is a program"},
      {asset_url(at("library/App.DESKTOP")), "Not allowed to open " + at("library/App.DESKTOP") + ": it is a program"},
      // Folders and missing files.
      {asset_url(at("library/sub dir")), "Not allowed to open " + at("library/sub dir") + ": it is not a file"},
      {asset_url(at("library/gone.pdf")), "Cannot open " + at("library/gone.pdf") + ": it does not exist"},
      {asset_url(at("outside/gone.pdf")), "Not allowed to open " + at("outside/gone.pdf") + ": it is outside the library"},
  };
  for (const auto& c : cases) {
    auto result = target(c.url);
    ASSERT_FALSE(result.ok()) << c.url;
    EXPECT_EQ(result.error(), c.message) << c.url;
  }
}

}  // namespace
}  // namespace tarnel
