#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/scope/path_grants.h"
#include "core/shell/shell_core.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

struct GrantsFixture : ::testing::Test {
  GrantsFixture() {
    fs::remove_all(base);
    fs::create_directories(base / "Notes" / "deep");
    std::ofstream(base / "pinned.md") << "p";
    fs::create_directory_symlink(base / "Notes", base / "NotesLink");
  }
  ~GrantsFixture() override { fs::remove_all(base); }

  fs::path base = fs::path(::testing::TempDir()) / ("tarnel-grants-" + std::to_string(::getpid()));
  std::string record = (base / "data" / "path-grants.json").string();
};

TEST_F(GrantsFixture, GrantsSurviveARestartAndAreRecordedOnce) {
  {
    PersistentPathGrants grants(record);
    ASSERT_TRUE(grant_scope(grants, {(base / "Notes").string(), (base / "pinned.md").string(),
                                     (base / "later").string(), (base / "Notes").string()})
                    .ok());
    ASSERT_TRUE(grants.grant((base / "NotesLink").string()).ok());
    EXPECT_EQ(grants.snapshot().size(), 4U) << "granting a path again adds nothing";
    struct stat st {};
    ASSERT_EQ(stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
  }
  fs::create_directories(base / "later" / "sub");
  PersistentPathGrants again(record);
  auto grants = again.snapshot();
  ASSERT_EQ(grants.size(), 4U);
  EXPECT_EQ(grants[0].kind, GrantKind::kFolder);
  EXPECT_EQ(grants[1].kind, GrantKind::kFile);
  EXPECT_EQ(grants[2].kind, GrantKind::kFile) << "a path that did not exist stays a single-file grant";
  EXPECT_EQ(grants[3].kind, GrantKind::kFolder) << "a link to a folder is a folder grant";
  EXPECT_TRUE(again.allows((base / "Notes" / "deep" / "x.md").string()));
  EXPECT_TRUE(again.allows((base / "pinned.md").string()));
  EXPECT_FALSE(again.allows((base / "pinned.md.bak").string()));
  EXPECT_FALSE(again.allows((base / "later" / "sub" / "x.md").string()));
}

TEST_F(GrantsFixture, ARecordThatDoesNotParseStartsEmptyAndIsReplacedByTheNextGrant) {
  fs::create_directories(base / "data");
  for (const char* bad : {"", "{", "[]", R"({"version":2,"grants":[]})",
                          R"({"version":1,"grants":[{"path":"relative","kind":"folder"},{"path":"/a/../b"}]})"}) {
    std::ofstream(record, std::ios::trunc) << bad;
    EXPECT_TRUE(PersistentPathGrants(record).snapshot().empty()) << bad;
  }
  PersistentPathGrants grants(record);
  ASSERT_TRUE(grants.grant((base / "pinned.md").string()).ok());
  EXPECT_EQ(PersistentPathGrants(record).snapshot().size(), 1U);
  EXPECT_TRUE(grants.grant("relative/path").ok());
  EXPECT_EQ(PersistentPathGrants(record).snapshot().size(), 1U);
}

}  // namespace
}  // namespace tarnel
