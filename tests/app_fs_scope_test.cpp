/*
 * Checks which paths the file scope admits, on real folders, files and symbolic links in a
 * temporary directory, because the answer depends on where a path leads and not only on its text.
 * The fixture builds a fresh tree for each test; tests then grant or pick paths, sometimes change
 * what lies behind them, and ask the scope again. Grants made after the scope was constructed
 * count at its next check, so both work on the same grants object. The swap test uses grants kept
 * in a record file instead, to carry them over a simulated restart. The glob matcher is tested
 * separately on plain text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "core/scope/app_fs_scope.h"
#include "core/base/glob.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// Members are initialised in the order declared, before the constructor's body runs: app_data
// needs root, and scope needs the three above it. Reordering them would build the scope from
// members that do not exist yet.
struct ScopeFixture : ::testing::Test {
  ScopeFixture() {
    // Clears what an aborted run with the same process id may have left; a missing folder is no
    // error.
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
  // Drops the reason for a refusal. Tests that care about the error text call scope.check
  // themselves.
  bool inside(const fs::path& path) const { return scope.check(path.string()).ok(); }

  // The process id keeps test processes running at the same time out of each other's trees.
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
  // Shares the leading text of "recovery" but is another folder, so a bare prefix comparison would
  // wrongly admit it.
  EXPECT_FALSE(inside(app_data / "recoveryx" / "a"));
  EXPECT_FALSE(inside(app_data / "webview" / "localstorage"));
  // Joining paths does not remove "..", so the scope receives it as written. The text begins with
  // an open folder yet leads to settings.json; the error repeats the path as given, not its
  // resolved form.
  EXPECT_EQ(scope.check(p(app_data / "recovery" / ".." / "settings.json")).error(),
            "forbidden path: " + p(app_data / "recovery" / ".." / "settings.json"));
  EXPECT_FALSE(scope.check("relative/recovery/x").ok());
  EXPECT_FALSE(scope.check("").ok());
}

TEST_F(ScopeFixture, AGrantedFolderIsOpenAtAnyDepthAndAPinnedFileOnlyItself) {
  // Refused before the grant, which shows that the later admissions come from the grant alone.
  EXPECT_FALSE(inside(root / "Notes" / "deep" / "a.md"));
  ASSERT_TRUE(grants.grant(p(root / "Notes")).ok());
  ASSERT_TRUE(grants.grant(p(root / "pinned.md")).ok());
  EXPECT_TRUE(inside(root / "Notes"));
  EXPECT_TRUE(inside(root / "Notes" / "deep" / "a.md"));
  EXPECT_TRUE(inside(root / "Notes" / "new" / "b.md")) << "a file to be created below a granted folder";
  // Dots are harmless while the resolved path stays inside: this one ends at Notes/deep/a.md.
  EXPECT_TRUE(inside(root / "Notes" / "." / "deep" / ".." / "deep" / "a.md"));
  EXPECT_TRUE(inside(root / "pinned.md"));
  EXPECT_FALSE(inside(root / "pinned.md.bak"));
  EXPECT_FALSE(inside(root / "Notes" / ".." / "Elsewhere" / "secret.md"));
  EXPECT_FALSE(inside(root / "NotesX" / "a.md"));
}

TEST_F(ScopeFixture, ALinkInsideAGrantedFolderDoesNotLeadOut) {
  ASSERT_TRUE(grants.grant(p(root / "Notes")).ok());
  fs::create_directory_symlink(root / "Elsewhere", root / "Notes" / "out");
  // The target does not exist, so the link cannot be resolved like an ordinary file, and must not
  // be mistaken for a new file in Notes.
  fs::create_symlink(root / "Elsewhere" / "gone.md", root / "Notes" / "dangling.md");
  fs::create_symlink(root / "Notes" / "deep" / "a.md", root / "Notes" / "alias.md");
  EXPECT_FALSE(inside(root / "Notes" / "out" / "secret.md"));
  EXPECT_FALSE(inside(root / "Notes" / "out" / "new.md")) << "the canonical parent of a new file counts";
  EXPECT_FALSE(inside(root / "Notes" / "dangling.md")) << "a write through it would create a file outside";
  // Links are not refused as such: this one leads to a file inside the granted folder.
  EXPECT_TRUE(inside(root / "Notes" / "alias.md"));
}

TEST_F(ScopeFixture, AGrantedFolderReachedThroughALinkIsOpenByEitherName) {
  // The grant names only the link, yet the folder's direct name opens too.
  fs::create_directory_symlink(root / "Notes", root / "NotesLink");
  ASSERT_TRUE(grants.grant(p(root / "NotesLink")).ok());
  EXPECT_TRUE(inside(root / "NotesLink" / "deep" / "a.md"));
  EXPECT_TRUE(inside(root / "Notes" / "deep" / "a.md"));
}

// Each way the place behind a granted path can be swapped for another:
// `made` lays out the folder `c` and gives the path to grant, `swap` changes
// what that path leads to, `probes` are paths into what it leads to then
// (through the granted name first, then directly).
struct Swap {
  const char* name;
  std::function<fs::path(const fs::path& c)> made;
  std::function<void(const fs::path& c)> swap;
  std::function<std::vector<fs::path>(const fs::path& c)> probes;
};

TEST_F(ScopeFixture, AGrantStandsForThePlaceGrantedWhateverLaterTakesItsName) {
  // Makes the folder with any missing parents, and in it one file that holds its own name. An
  // existing folder is accepted, so it can also add a file to one already there.
  auto folder = [](const fs::path& dir, const char* file) {
    fs::create_directories(dir);
    std::ofstream(dir / file) << file;
  };
  const Swap swaps[] = {
      {"a granted folder replaced by a link to another",
       [&](const fs::path& c) {
         folder(c / "lib", "a.md");
         folder(c / "out", "secret.png");
         return c / "lib";
       },
       [](const fs::path& c) {
         // The granted folder lives on as lib.old, which frees its name for the link. Afterwards
         // lib/secret.png resolves to out/secret.png, a place that was never granted.
         fs::rename(c / "lib", c / "lib.old");
         fs::create_directory_symlink(c / "out", c / "lib");
       },
       [](const fs::path& c) { return std::vector{c / "lib" / "secret.png", c / "out" / "secret.png", c / "out" / "new.md"}; }},
      {"the folder above a granted folder replaced by a link",
       [&](const fs::path& c) {
         folder(c / "home" / "lib", "a.md");
         folder(c / "other" / "lib", "secret.png");
         return c / "home" / "lib";
       },
       [](const fs::path& c) {
         // The last component of the granted path is not touched here. Only its parent changes, so
         // looking at home/lib alone for a link would miss the swap.
         fs::rename(c / "home", c / "home.old");
         fs::create_directory_symlink(c / "other", c / "home");
       },
       [](const fs::path& c) { return std::vector{c / "home" / "lib" / "secret.png", c / "other" / "lib" / "secret.png"}; }},
      {"a granted link pointed at another folder",
       [&](const fs::path& c) {
         folder(c / "real", "a.md");
         folder(c / "out", "secret.png");
         fs::create_directory_symlink(c / "real", c / "lib");
         return c / "lib";
       },
       [](const fs::path& c) {
         // Removes the link itself, not the folder it leads to; creating a link fails while the
         // name is taken.
         fs::remove(c / "lib");
         fs::create_directory_symlink(c / "out", c / "lib");
       },
       [](const fs::path& c) { return std::vector{c / "lib" / "secret.png", c / "out" / "secret.png"}; }},
      {"a granted link replaced by a folder",
       [&](const fs::path& c) {
         folder(c / "real", "a.md");
         fs::create_directory_symlink(c / "real", c / "lib");
         return c / "lib";
       },
       [&](const fs::path& c) {
         fs::remove(c / "lib");
         // Now no link is left to notice: the granted name is an ordinary folder, but not the one
         // that stood behind the link at the grant. It has no second name, hence the single probe.
         folder(c / "lib", "secret.png");
       },
       [](const fs::path& c) { return std::vector{c / "lib" / "secret.png"}; }},
      {"a granted file replaced by a link to another file",
       [&](const fs::path& c) {
         // The one case that grants a file: the name must not carry its grant over to the file the
         // new link leads to.
         folder(c, "pinned.md");
         folder(c / "out", "secret.png");
         return c / "pinned.md";
       },
       [](const fs::path& c) {
         fs::remove(c / "pinned.md");
         fs::create_symlink(c / "out" / "secret.png", c / "pinned.md");
       },
       [](const fs::path& c) { return std::vector{c / "pinned.md", c / "out" / "secret.png"}; }},
  };
  int n = 0;
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.name);
    // Each case works in its own folder, case-0 to case-4, so no swap or record reaches the next
    // one.
    fs::path c = root / ("case-" + std::to_string(n++));
    std::string record = (c / "record" / "path-grants.json").string();
    fs::path granted = swap.made(c);
    {
      // The block ends the first grants object and its scope before others are built from the same
      // record, as the end of a run would.
      PersistentPathGrants kept(record);
      AppFsScope run{tables, app_data.string(), kept};
      ASSERT_TRUE(kept.grant(p(granted)).ok());
      // Must pass before the swap; otherwise the refusals below would prove nothing.
      EXPECT_TRUE(run.check(p(granted)).ok());
      swap.swap(c);
      for (const auto& probe : swap.probes(c)) EXPECT_FALSE(run.check(p(probe)).ok()) << probe << " for the rest of the run";
    }
    // A restart, and the page granting its sources again at its start.
    PersistentPathGrants kept(record);
    AppFsScope next{tables, app_data.string(), kept};
    // A plain grant of a known path succeeds but does not move to the new place, so the probes
    // stay refused.
    ASSERT_TRUE(kept.grant(p(granted)).ok());
    for (const auto& probe : swap.probes(c)) EXPECT_FALSE(next.check(p(probe)).ok()) << probe << " after a restart";
    // The person adds the path again: it stands for what is there now.
    ASSERT_TRUE(kept.grant(p(granted), Regrant::kTakeCurrent).ok());
    // The first probe goes through the granted name, which is what the renewed grant has to open.
    EXPECT_TRUE(next.check(p(swap.probes(c).front())).ok()) << "once added again";
    // A third grants object reads the record afresh, which shows that the renewed grant was saved
    // and not just held in memory. The temporary lives until the end of the whole expression, so
    // it outlasts the check.
    EXPECT_TRUE(AppFsScope(tables, app_data.string(), PersistentPathGrants(record)).check(p(swap.probes(c).front())).ok())
        << "once added again, also after a restart";
  }
}

TEST_F(ScopeFixture, AFolderGrantedThroughALinkStaysOpenWhileTheLinkLeadsThere) {
  fs::create_directory_symlink(root / "Notes", root / "Library");
  ASSERT_TRUE(grants.grant(p(root / "Library")).ok());
  EXPECT_TRUE(inside(root / "Library" / "deep" / "a.md"));
  EXPECT_TRUE(inside(root / "Notes" / "deep" / "a.md"));
  fs::remove(root / "Library");
  fs::create_directory_symlink(root / "Elsewhere", root / "Library");
  EXPECT_FALSE(inside(root / "Library" / "secret.md"));
  // Elsewhere has no folder "deep". The path once led to an admitted file, and that earlier answer
  // must not be reused.
  EXPECT_FALSE(inside(root / "Library" / "deep" / "a.md"));
  EXPECT_TRUE(inside(root / "Notes" / "deep" / "a.md")) << "the folder granted, where it is";
}

TEST_F(ScopeFixture, APathGrantedAgainIsLookedAtAgain) {
  ASSERT_TRUE(grants.grant(p(root / "Later")).ok());
  fs::create_directories(root / "Later" / "sub");
  EXPECT_FALSE(inside(root / "Later" / "sub")) << "granted as a single file while it did not exist";
  // Unlike after a swap, a plain grant is enough: nothing existed at the first one, so no other
  // place is being replaced.
  ASSERT_TRUE(grants.grant(p(root / "Later")).ok());
  EXPECT_TRUE(inside(root / "Later" / "sub"));
}

TEST_F(ScopeFixture, RefusesPathsWithANulOrTooLongWithTheirOwnTexts) {
  ASSERT_TRUE(grants.grant(p(root / "Notes")).ok());
  // The explicit length 7 keeps the NUL and the "x" after it; without it the string would end at
  // "/a.md".
  EXPECT_EQ(scope.check(p(root / "Notes") + std::string("/a.md\0x", 7)).error(),
            "invalid path: path contains a NUL character");
  std::string deep = p(root / "Notes");
  while (deep.size() < 4096) deep += "/a";
  // The loop adds two bytes at a time and stops at 4096 or 4097, so this path has at least 4098.
  EXPECT_EQ(scope.check(deep + "/a").error(), "invalid path: path is longer than 4096 bytes");
  // A missing path as long as allowed is resolved one component at a time.
  deep.resize(4096);
  // Exactly 4096 bytes still pass: the limit is inclusive.
  EXPECT_TRUE(scope.check(deep).ok());
}

TEST_F(ScopeFixture, PickedPathsJoinTheScopeForThisRun) {
  // The flag tells a folder, open with its contents, from a single file. No grant is made here,
  // and Notes stays closed.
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
  // Unescaped, the star in "/a*b" would match "/axxb" and open another folder than the one named.
  EXPECT_FALSE(glob_match(glob_escape("/a*b") + "/**", "/axxb/e"));
}

}  // namespace
}  // namespace tarnel
