#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/scope/app_fs_scope.h"
#include "core/base/glob.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

struct ScopeFixture : ::testing::Test {
  ScopeFixture() {
    fs::remove_all(root);
    fs::create_directories(app_data / "recovery" / "src");
    fs::create_directories(root / "Notes" / "deep");
    fs::create_directories(root / "Elsewhere");
    std::ofstream(root / "Notes" / "deep" / "a.md") << "a";
    std::ofstream(root / "pinned.md") << "p";
    std::ofstream(root / "Elsewhere" / "secret.md") << "s";
  }
  ~ScopeFixture() override { fs::remove_all(root); }

  std::string p(const fs::path& path) const { return path.string(); }
  bool inside(const fs::path& path) const { return scope.check(path.string()).ok(); }

  fs::path root = fs::path(::testing::TempDir()) / ("tarnel-scope-" + std::to_string(::getpid()));
  fs::path app_data = root / "data" / "dev.tarnel.desktop";
  PermissionTables tables = PermissionTables::standard();
  InMemoryPathGrants grants;
  AppFsScope scope{tables, app_data.string(), grants};
};

TEST_F(ScopeFixture, AdmitsTheAppDataFoldersAtAnyDepthAndNothingBesideThem) {
  EXPECT_TRUE(inside(app_data / "recovery"));
  EXPECT_TRUE(inside(app_data / "recovery" / "src" / "note.md.json"));
  EXPECT_TRUE(inside(app_data / "automerge" / "a" / "b" / "c"));
  EXPECT_TRUE(inside(app_data / "materialized" / "ws.json"));
  EXPECT_FALSE(inside(app_data / "settings.json"));
  EXPECT_FALSE(inside(app_data));
  EXPECT_FALSE(inside(app_data / "recoveryx" / "a"));
  EXPECT_FALSE(inside(app_data / "webview" / "localstorage"));
  EXPECT_EQ(scope.check(p(app_data / "recovery" / ".." / "settings.json")).error(),
            "forbidden path: " + p(app_data / "recovery" / ".." / "settings.json"));
  EXPECT_FALSE(scope.check("relative/recovery/x").ok());
  EXPECT_FALSE(scope.check("").ok());
}

TEST_F(ScopeFixture, AGrantedFolderIsOpenAtAnyDepthAndAPinnedFileOnlyItself) {
  EXPECT_FALSE(inside(root / "Notes" / "deep" / "a.md"));
  ASSERT_TRUE(grants.grant(p(root / "Notes")).ok());
  ASSERT_TRUE(grants.grant(p(root / "pinned.md")).ok());
  EXPECT_TRUE(inside(root / "Notes"));
  EXPECT_TRUE(inside(root / "Notes" / "deep" / "a.md"));
  EXPECT_TRUE(inside(root / "Notes" / "new" / "b.md")) << "a file to be created below a granted folder";
  EXPECT_TRUE(inside(root / "Notes" / "." / "deep" / ".." / "deep" / "a.md"));
  EXPECT_TRUE(inside(root / "pinned.md"));
  EXPECT_FALSE(inside(root / "pinned.md.bak"));
  EXPECT_FALSE(inside(root / "Notes" / ".." / "Elsewhere" / "secret.md"));
  EXPECT_FALSE(inside(root / "NotesX" / "a.md"));
}

TEST_F(ScopeFixture, ALinkInsideAGrantedFolderDoesNotLeadOut) {
  ASSERT_TRUE(grants.grant(p(root / "Notes")).ok());
  fs::create_directory_symlink(root / "Elsewhere", root / "Notes" / "out");
  fs::create_symlink(root / "Elsewhere" / "gone.md", root / "Notes" / "dangling.md");
  fs::create_symlink(root / "Notes" / "deep" / "a.md", root / "Notes" / "alias.md");
  EXPECT_FALSE(inside(root / "Notes" / "out" / "secret.md"));
  EXPECT_FALSE(inside(root / "Notes" / "out" / "new.md")) << "the canonical parent of a new file counts";
  EXPECT_FALSE(inside(root / "Notes" / "dangling.md")) << "a write through it would create a file outside";
  EXPECT_TRUE(inside(root / "Notes" / "alias.md"));
}

TEST_F(ScopeFixture, AGrantedFolderReachedThroughALinkIsOpenByEitherName) {
  fs::create_directory_symlink(root / "Notes", root / "NotesLink");
  ASSERT_TRUE(grants.grant(p(root / "NotesLink")).ok());
  EXPECT_TRUE(inside(root / "NotesLink" / "deep" / "a.md"));
  EXPECT_TRUE(inside(root / "Notes" / "deep" / "a.md"));
}

TEST_F(ScopeFixture, AGrantFollowsItsLinkWhenTheLinkIsPointedElsewhere) {
  fs::create_directories(root / "Moved");
  std::ofstream(root / "Moved" / "b.md") << "b";
  fs::create_directory_symlink(root / "Notes", root / "Library");
  ASSERT_TRUE(grants.grant(p(root / "Library")).ok());
  EXPECT_TRUE(inside(root / "Notes" / "deep" / "a.md"));
  fs::remove(root / "Library");
  fs::create_directory_symlink(root / "Moved", root / "Library");
  EXPECT_TRUE(inside(root / "Moved" / "b.md")) << "the new target is the library now";
  EXPECT_FALSE(inside(root / "Notes" / "deep" / "a.md")) << "the old target is not";
}

TEST_F(ScopeFixture, APathGrantedAgainIsLookedAtAgain) {
  ASSERT_TRUE(grants.grant(p(root / "Later")).ok());
  fs::create_directories(root / "Later" / "sub");
  EXPECT_FALSE(inside(root / "Later" / "sub")) << "granted as a single file while it did not exist";
  ASSERT_TRUE(grants.grant(p(root / "Later")).ok());
  EXPECT_TRUE(inside(root / "Later" / "sub"));
}

TEST_F(ScopeFixture, RefusesPathsWithANulOrTooLongWithTheirOwnTexts) {
  ASSERT_TRUE(grants.grant(p(root / "Notes")).ok());
  EXPECT_EQ(scope.check(p(root / "Notes") + std::string("/a.md\0x", 7)).error(),
            "invalid path: path contains a NUL character");
  std::string deep = p(root / "Notes");
  while (deep.size() < 4096) deep += "/a";
  EXPECT_EQ(scope.check(deep + "/a").error(), "invalid path: path is longer than 4096 bytes");
  // A missing path as long as allowed is resolved one component at a time.
  deep.resize(4096);
  EXPECT_TRUE(scope.check(deep).ok());
}

TEST_F(ScopeFixture, PickedPathsJoinTheScopeForThisRun) {
  scope.allow_picked(p(root / "Elsewhere"), true);
  scope.allow_picked(p(root / "pinned.md"), false);
  EXPECT_TRUE(inside(root / "Elsewhere" / "secret.md"));
  EXPECT_TRUE(inside(root / "pinned.md"));
  EXPECT_FALSE(inside(root / "Notes" / "deep" / "a.md"));
}

TEST(Glob, MatchesWholeTextsWithStarsQuestionMarksAndEscapes) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "main", true},        {"main", "main2", false},     {"main", "Main", false},
      {"*", "", true},               {"a*", "a/b/c", true},        {"a/**", "a/", true},
      {"a/**", "a", false},          {"http://*", "http://x", true}, {"?", "ab", false},
      {"a?c", "abc", true},          {"a\\*c", "a*c", true},       {"a\\*c", "abc", false},
      {"*a*b*", "xxaxxbxx", true},   {"*a*b", "ab a", false},
  };
  for (const auto& [pattern, text, expected] : cases) {
    EXPECT_EQ(glob_match(pattern, text), expected) << pattern << " ~ " << text;
  }
  EXPECT_TRUE(glob_match(glob_escape("/a*b?c\\d") + "/**", "/a*b?c\\d/e"));
  EXPECT_FALSE(glob_match(glob_escape("/a*b") + "/**", "/axxb/e"));
}

}  // namespace
}  // namespace tarnel
