/*
 * Tests the persistent record of granted paths: grants go in through grant or grant_scope, land in
 * a JSON file and are read back by another PersistentPathGrants built on that file. Such a second
 * object stands for the next run of the program, so what it allows depends on the stored record.
 * Symbolic links get special attention, since an entry can hold both the path as given and the
 * place it resolved to.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/base/json.h"
#include "core/scope/path_grants.h"
#include "core/shell/shell_core.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// Builds a small tree under a folder named after the process id, so that test processes running
// side by side do not delete each other's files. The data folder is not created here, so a test
// that writes the record by hand has to create it first. base must stay declared before record,
// which is computed from it.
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
    // Five grants were asked for: Notes twice, pinned.md, later and NotesLink. The repeat drops
    // out, which leaves 4; the link counts separately although it leads to Notes.
    EXPECT_EQ(grants.snapshot().size(), 4U) << "granting a path again adds nothing";
    struct stat st {};
    ASSERT_EQ(stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
  }
  // By now "later" is a folder, but its entry was recorded as a file, so paths below it stay
  // refused.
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
  // Beginning with the name of a granted file is not enough.
  EXPECT_FALSE(again.allows((base / "pinned.md.bak").string()));
  EXPECT_FALSE(again.allows((base / "later" / "sub" / "x.md").string()));
}

TEST_F(GrantsFixture, ARecordThatDoesNotParseStartsEmptyAndIsReplacedByTheNextGrant) {
  fs::create_directories(base / "data");
  for (const char* bad : {"", "{", "[]", R"({"version":2,"grants":[]})",
                          R"({"version":1,"grants":[{"path":"relative","kind":"folder"},{"path":"/a/../b"}]})"}) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the record is opened on the next line.
    std::ofstream(record, std::ios::trunc) << bad;
    EXPECT_TRUE(PersistentPathGrants(record).snapshot().empty()) << bad;
  }
  PersistentPathGrants grants(record);
  ASSERT_TRUE(grants.grant((base / "pinned.md").string()).ok());
  EXPECT_EQ(PersistentPathGrants(record).snapshot().size(), 1U);
  // A relative path gets a success status but is not recorded, so the count stays at 1.
  EXPECT_TRUE(grants.grant("relative/path").ok());
  EXPECT_EQ(PersistentPathGrants(record).snapshot().size(), 1U);
}

TEST_F(GrantsFixture, ARecordOfEarlierRunsKeepsItsGrantsAndTakesWhatTheyResolvedToAsTheirPlace) {
  fs::create_directories(base / "data");
  fs::create_directories(base / "Other");
  std::string notes = (base / "Notes").string();
  std::string link = (base / "NotesLink").string();
  // As earlier runs wrote it: a folder, a link to a folder with what it
  // resolved to, and an entry with no resolved form at all.
  std::ofstream(record) << Json{{"version", 1},
                                {"grants",
                                 {{{"path", notes}, {"canonical", notes}, {"kind", "folder"}},
                                  {{"path", link}, {"canonical", notes}, {"kind", "folder"}},
                                  {{"path", (base / "pinned.md").string()}, {"kind", "file"}}}}}
                               .dump();
  PersistentPathGrants grants(record);
  EXPECT_EQ(grants.snapshot().size(), 3U);
  EXPECT_TRUE(grants.allows(notes + "/deep/x.md"));
  EXPECT_TRUE(grants.allows(link + "/deep/x.md")) << "the link still leads to the folder it led to";
  EXPECT_TRUE(grants.allows((base / "pinned.md").string()));
  // The link pointed elsewhere since: the old entry does not follow it,
  // not even when the page grants the link again.
  fs::remove(base / "NotesLink");
  // The link now leads to Other while its entry still says Notes. A plain grant leaves the
  // existing entry as it is, so Other stays closed.
  fs::create_directory_symlink(base / "Other", base / "NotesLink");
  ASSERT_TRUE(grants.grant(link).ok());
  EXPECT_FALSE(grants.allows(link + "/x.md"));
  EXPECT_FALSE(grants.allows((base / "Other" / "x.md").string()));
  EXPECT_EQ(PersistentPathGrants(record).snapshot().size(), 3U) << "nothing was added for it";

  // An entry with no resolved form stands for its path as given only.
  std::ofstream(record, std::ios::trunc)
      << Json{{"version", 1}, {"grants", {{{"path", link}, {"kind", "folder"}}}}}.dump();
  PersistentPathGrants unresolved(record);
  EXPECT_FALSE(unresolved.allows((base / "Other" / "x.md").string()));
  ASSERT_TRUE(unresolved.grant(link).ok());
  EXPECT_FALSE(unresolved.allows((base / "Other" / "x.md").string()));
  // kTakeCurrent resolves the link afresh and updates the entry in place: the record still holds
  // one entry afterwards, now with Other as its canonical path.
  ASSERT_TRUE(unresolved.grant(link, Regrant::kTakeCurrent).ok());
  EXPECT_TRUE(unresolved.allows((base / "Other" / "x.md").string())) << "the person added the link again";
  auto stored = PersistentPathGrants(record).snapshot();
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].canonical, (base / "Other").string());
}

}  // namespace
}  // namespace tarnel
