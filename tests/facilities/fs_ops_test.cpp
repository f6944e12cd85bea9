#include "core/fs/fs_ops.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <map>

#include "core/fs/text_codec.h"
#include "temp_dir.h"
#include "test_scope.h"

namespace tarnel::fs {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The operations below are about what they do to files; where they may act
// is tested with a scope of its own.
const FsScope& everywhere() {
  static const testing::FolderScope all({"/"});
  return all;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Makes writes past `bytes` fail with EFBIG, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(FsReadDir, ReportsLinksAsLinksWithoutFollowingThem) {
  TempDir t;
  write_file(t / "a.md", "a");
  std::filesystem::create_directory(t / "sub");
  std::filesystem::create_symlink(t / "sub", t / "dirlink");
  std::filesystem::create_symlink(t / "a.md", t / "filelink.md");
  std::filesystem::create_symlink(t / "gone", t / "dangling");
  auto entries = read_dir(everywhere(), t.path());
  ASSERT_TRUE(entries) << entries.error();
  std::map<std::string, std::tuple<bool, bool, bool>> seen;
  for (const auto& e : *entries) seen[e.name] = {e.is_directory, e.is_file, e.is_symlink};
  EXPECT_EQ(seen.size(), 5U);
  EXPECT_EQ(seen["a.md"], std::make_tuple(false, true, false));
  EXPECT_EQ(seen["sub"], std::make_tuple(true, false, false));
  EXPECT_EQ(seen["dirlink"], std::make_tuple(false, false, true));
  EXPECT_EQ(seen["filelink.md"], std::make_tuple(false, false, true));
  EXPECT_EQ(seen["dangling"], std::make_tuple(false, false, true));
  EXPECT_EQ(read_dir(everywhere(), t / "missing").error(),
            "failed to read directory " + (t / "missing") + ": No such file or directory (os error 2)");
}

TEST(FsRename, NeverReplacesAnotherFile) {
  TempDir t;
  write_file(t / "Plan.md", "plan");
  write_file(t / "Other.md", "other");
  auto refused = rename_path(everywhere(), t / "Plan.md", t / "Other.md");
  EXPECT_EQ(refused.error(),
            "failed to rename " + (t / "Plan.md") + " to " + (t / "Other.md") + ": File exists (os error 17)");
  EXPECT_EQ(read_file(t / "Plan.md"), "plan");
  EXPECT_EQ(read_file(t / "Other.md"), "other");

  // Folders too: an existing empty folder is not replaced.
  std::filesystem::create_directory(t / "a");
  std::filesystem::create_directory(t / "b");
  EXPECT_FALSE(rename_path(everywhere(), t / "a", t / "b").ok());
  EXPECT_TRUE(testing::exists(t / "a"));
}

TEST(FsRename, AllowsChangesOfLetterCaseOnlyOntoTheSameFile) {
  TempDir t;
  write_file(t / "Plan.md", "plan");
  // The target is absent on a case-sensitive volume: an ordinary rename.
  ASSERT_TRUE(rename_path(everywhere(), t / "Plan.md", t / "plan.md").ok());
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"plan.md"});
  // Renaming a note to its own path changes nothing.
  EXPECT_TRUE(rename_path(everywhere(), t / "plan.md", t / "plan.md").ok());
  EXPECT_EQ(read_file(t / "plan.md"), "plan");

  // Two names of one file that differ only in case stand in for a
  // case-insensitive volume: the rename is attempted, finds a real second
  // entry, and puts everything back instead of replacing it.
  ASSERT_EQ(link((t / "plan.md").c_str(), (t / "PLAN.md").c_str()), 0);
  EXPECT_FALSE(rename_path(everywhere(), t / "plan.md", t / "PLAN.md").ok());
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"PLAN.md", "plan.md"}));

  // The same file under a name that is not a case variant is refused.
  ASSERT_EQ(link((t / "plan.md").c_str(), (t / "copy.md").c_str()), 0);
  EXPECT_FALSE(rename_path(everywhere(), t / "plan.md", t / "copy.md").ok());
  EXPECT_TRUE(testing::exists(t / "plan.md"));
}

TEST(FsRename, AChangeOfCaseCutShortByACrashIsFinishedByTheNextListing) {
  TempDir t;
  // What a kill between the two steps leaves: the note, under its new
  // name, in the rename's own folder. A rename still under way holds a lock
  // on its folder; one whose name was taken since is not forced back.
  for (const auto* hex : {"0123456789abcdef", "fedcba9876543210", "00000000000000aa", "00000000000000bb", "00000000000000cc"}) {
    std::filesystem::create_directory(t / (std::string(".tarnel-rename-") + hex));
  }
  // Empty: "bb" was just made by a rename about to lock it, "cc" by one a crash cut short long ago.
  const timespec long_ago[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (t / ".tarnel-rename-00000000000000cc").c_str(), long_ago, 0), 0);
  write_file(t / ".tarnel-rename-0123456789abcdef/Plan.md", "plan");
  write_file(t / ".tarnel-rename-fedcba9876543210/Busy.md", "busy");
  write_file(t / ".tarnel-rename-00000000000000aa/Taken.md", "old");
  write_file(t / "Taken.md", "new");
  int held = ::open((t / ".tarnel-rename-fedcba9876543210").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto listed = read_dir(everywhere(), t.path());
  ::close(held);
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> names;
  for (const auto& e : *listed) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".tarnel-rename-00000000000000aa", ".tarnel-rename-00000000000000bb",
                                             ".tarnel-rename-fedcba9876543210", "Plan.md", "Taken.md"}));
  EXPECT_EQ(read_file(t / "Plan.md"), "plan");
  EXPECT_EQ(read_file(t / "Taken.md"), "new");
  EXPECT_EQ(read_file(t / ".tarnel-rename-00000000000000aa/Taken.md"), "old");
  EXPECT_EQ(read_file(t / ".tarnel-rename-fedcba9876543210/Busy.md"), "busy");
}

TEST(FsRename, MovesIntoAnotherFolderAndReportsAMissingSource) {
  TempDir t;
  write_file(t / "a.md", "x");
  std::filesystem::create_directory(t / "sub");
  EXPECT_TRUE(rename_path(everywhere(), t / "a.md", t / "sub/a.md").ok());
  EXPECT_EQ(read_file(t / "sub/a.md"), "x");
  EXPECT_EQ(rename_path(everywhere(), t / "a.md", t / "b.md").error(),
            "failed to rename " + (t / "a.md") + " to " + (t / "b.md") + ": No such file or directory (os error 2)");
}

TEST(FsWrite, CreatesExclusivelyAndAppends) {
  TempDir t;
  write_file(t / "note.md", "kept");
  EXPECT_EQ(write_bytes(everywhere(), t / "note.md", "new", WriteMode::kCreateNew).error(),
            "failed to write " + (t / "note.md") + ": File exists (os error 17)");
  EXPECT_EQ(read_file(t / "note.md"), "kept");
  ASSERT_TRUE(write_bytes(everywhere(), t / "fresh.md", "", WriteMode::kCreateNew).ok());
  EXPECT_EQ(read_file(t / "fresh.md"), "");
  ASSERT_TRUE(write_bytes(everywhere(), t / "note.md", "+more", WriteMode::kAppend).ok());
  EXPECT_EQ(read_file(t / "note.md"), "kept+more");
  ASSERT_TRUE(write_bytes(everywhere(), t / "note.md", "short", WriteMode::kTruncate).ok());
  EXPECT_EQ(read_file(t / "note.md"), "short");
}

TEST(FsWrite, AtomicReplaceKeepsTheModeAndLeavesNoTemporaryFile) {
  TempDir t;
  write_file(t / "note.md", "old content that is longer");
  chmod((t / "note.md").c_str(), 0640);
  ASSERT_TRUE(write_bytes(everywhere(), t / "note.md", "\xEF\xBB\xBFnew", WriteMode::kAtomic).ok());
  EXPECT_EQ(read_file(t / "note.md"), "\xEF\xBB\xBFnew");
  struct stat st {};
  stat((t / "note.md").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640U);
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"note.md"});

  // Through a link, the file is replaced and the link stays a link.
  std::filesystem::create_symlink(t / "note.md", t / "alias.md");
  ASSERT_TRUE(write_bytes(everywhere(), t / "alias.md", "via link", WriteMode::kAtomic).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(t / "alias.md"));
  EXPECT_EQ(read_file(t / "note.md"), "via link");

  // A new file is created with the usual permissions.
  ASSERT_TRUE(write_bytes(everywhere(), t / "new.md", "n", WriteMode::kAtomic).ok());
  EXPECT_EQ(read_file(t / "new.md"), "n");
}

// Root may write any file; for as long as it lives this takes that power
// from the calling thread, so a read-only file is shut to the test as it is
// to a person.
class WithoutWriteOverride {
 public:
  WithoutWriteOverride() {
    syscall(SYS_capget, &header_, saved_.data());
    auto dropped = saved_;
    dropped[0].effective &= ~(1U << CAP_DAC_OVERRIDE);
    syscall(SYS_capset, &header_, dropped.data());
  }
  ~WithoutWriteOverride() { syscall(SYS_capset, &header_, saved_.data()); }
  WithoutWriteOverride(const WithoutWriteOverride&) = delete;
  WithoutWriteOverride& operator=(const WithoutWriteOverride&) = delete;
  WithoutWriteOverride(WithoutWriteOverride&&) = delete;
  WithoutWriteOverride& operator=(WithoutWriteOverride&&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, 2> saved_{};
};

mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(FsWrite, AtomicReplaceRefusesAFileTheUserMayNotWriteInAWritableFolder) {
  TempDir t;
  write_file(t / "locked.md", "kept");
  chmod((t / "locked.md").c_str(), 0444);
  std::filesystem::create_symlink(t / "locked.md", t / "alias.md");
  write_file(t / "open.md", "old");
  chmod((t / "open.md").c_str(), 0640);
  // Another user's file with write bits for its owner only: only the kernel's check tells.
  write_file(t / "theirs.md", "theirs");
  chmod((t / "theirs.md").c_str(), 0644);
  bool given_away = ::chown((t / "theirs.md").c_str(), 65534, 65534) == 0;
  WithoutWriteOverride as_a_person;
  for (const char* name : {"locked.md", "alias.md"}) {
    EXPECT_EQ(write_bytes(everywhere(), t / name, "typed", WriteMode::kAtomic).error(),
              "failed to write " + (t / name) + ": the file is read-only")
        << name;
  }
  EXPECT_EQ(read_file(t / "locked.md"), "kept");
  EXPECT_EQ(mode_of(t / "locked.md"), 0444U);
  // Its metadata says so by the same check, for those that may only move or delete it.
  EXPECT_TRUE(stat_path(everywhere(), t / "locked.md")->readonly);
  EXPECT_TRUE(stat_path(everywhere(), t / "alias.md")->readonly);
  EXPECT_FALSE(stat_path(everywhere(), t / "open.md")->readonly);
  if (given_away) {
    EXPECT_TRUE(stat_path(everywhere(), t / "theirs.md")->readonly);
  }
  // A file the user may write is still replaced, keeping its mode.
  ASSERT_TRUE(write_bytes(everywhere(), t / "open.md", "new", WriteMode::kAtomic).ok());
  EXPECT_EQ(read_file(t / "open.md"), "new");
  EXPECT_EQ(mode_of(t / "open.md"), 0640U);
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"alias.md", "locked.md", "open.md", "theirs.md"}));
}

TEST(FsWrite, FailedWritesLeaveTheTargetAndNoPartialFiles) {
  TempDir t;
  write_file(t / "note.md", "original");
  std::string big(64 * 1024, 'x');
  {
    FileSizeLimit limit(4096);
    auto atomic = write_bytes(everywhere(), t / "note.md", big, WriteMode::kAtomic);
    EXPECT_EQ(atomic.error(), "failed to write " + (t / "note.md") + ": File too large (os error 27)");
    auto created = write_bytes(everywhere(), t / "fresh.md", big, WriteMode::kCreateNew);
    EXPECT_FALSE(created.ok());
  }
  EXPECT_EQ(read_file(t / "note.md"), "original");
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"note.md"});
  // A folder is never replaced by a file.
  std::filesystem::create_directory(t / "dir.md");
  EXPECT_FALSE(write_bytes(everywhere(), t / "dir.md", "x", WriteMode::kAtomic).ok());
  EXPECT_TRUE(std::filesystem::is_directory(t / "dir.md"));
}

TEST(FsWrite, PlainWritesAndAppendsOnAFullDiskLeaveTheOldContent) {
  TempDir t;
  std::string old(3000, 'o');
  write_file(t / "note.md", old);
  write_file(t / "log.md", old);
  {
    FileSizeLimit limit(4096);
    EXPECT_EQ(write_bytes(everywhere(), t / "note.md", std::string(8000, 'n'), WriteMode::kTruncate).error(),
              "failed to write " + (t / "note.md") + ": File too large (os error 27)");
    EXPECT_FALSE(write_bytes(everywhere(), t / "log.md", std::string(2000, 'a'), WriteMode::kAppend).ok());
  }
  EXPECT_EQ(read_file(t / "note.md"), old);
  EXPECT_EQ(read_file(t / "log.md"), old);
  // Longer and shorter texts written in place come out exactly.
  ASSERT_TRUE(write_bytes(everywhere(), t / "note.md", "short", WriteMode::kTruncate).ok());
  EXPECT_EQ(read_file(t / "note.md"), "short");
  ASSERT_TRUE(write_bytes(everywhere(), t / "note.md", "longer text", WriteMode::kTruncate).ok());
  EXPECT_EQ(read_file(t / "note.md"), "longer text");
}

TEST(FsWrite, AtomicReplacesWorkForNamesUpToTheLongestTheSystemAllows) {
  TempDir t;
  // Names of 227-255 bytes, some ending in the middle of what would be cut.
  for (std::size_t length : {227U, 230U, 240U, 254U, 255U}) {
    std::string name = std::string(length - 5, 'n') + "\xC3\xA9.md";
    name = name.substr(name.size() - length);
    auto temp = temporary_name(name, "0123456789abcdef");
    EXPECT_LE(temp.size(), 255U) << length;
    EXPECT_TRUE(is_valid_utf8(temp.substr(0, temp.find(".tarnel-")))) << length;
    ASSERT_TRUE(write_bytes(everywhere(), t / name, "v1", WriteMode::kAtomic).ok()) << length;
    ASSERT_TRUE(write_bytes(everywhere(), t / name, "v2", WriteMode::kAtomic).ok()) << length;
    EXPECT_EQ(read_file(t / name), "v2");
  }
  EXPECT_NE(temporary_name(std::string(250, 'a') + "1", "0"), temporary_name(std::string(250, 'a') + "2", "0"));
  EXPECT_EQ(names_in(t.path()).size(), 5U) << "no temporaries left";
}

TEST(FsWrite, TemporariesThatADeadWriterLeftAreRemovedOnTheNextReplace) {
  TempDir t;
  write_file(t / "note.md", "v1");
  std::string stale = t / "note.md.tarnel-0123456789abcdef.tmp";
  std::string busy = t / "note.md.tarnel-fedcba9876543210.tmp";
  std::string neighbours = t / "other.md.tarnel-0123456789abcdef.tmp";
  for (const auto& f : {stale, busy, neighbours}) write_file(f, "partial");
  // A writer that is still alive holds a lock on its temporary.
  int held = ::open(busy.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_TRUE(write_bytes(everywhere(), t / "note.md", "v2", WriteMode::kAtomic).ok());
  ::close(held);
  EXPECT_EQ(read_file(t / "note.md"), "v2");
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"note.md", "note.md.tarnel-fedcba9876543210.tmp",
                                                          "other.md.tarnel-0123456789abcdef.tmp"}));
}

TEST(FsRead, ReadsWholeFilesAndPrefixes) {
  TempDir t;
  std::string text = "\xEF\xBB\xBF---\ntitle: x\n---\nbody";
  write_file(t / "n.md", text);
  EXPECT_EQ(*read_bytes(everywhere(), t / "n.md"), text);
  EXPECT_EQ(*read_bytes(everywhere(), t / "n.md", 6), text.substr(0, 6));
  EXPECT_EQ(*read_bytes(everywhere(), t / "n.md", 1 << 20), text);
  EXPECT_EQ(*read_bytes(everywhere(), t / "n.md", 0), "");
  std::string large(300 * 1024, 'z');
  write_file(t / "large.md", large);
  EXPECT_EQ(read_bytes(everywhere(), t / "large.md")->size(), large.size());
  EXPECT_EQ(read_bytes(everywhere(), t.path()).error(), "failed to read " + t.path() + ": Is a directory (os error 21)");
}

TEST(FsTree, MakesAndRemovesFoldersWithoutFollowingLinks) {
  TempDir t;
  ASSERT_TRUE(make_dir(everywhere(), t / "x/y/z", true).ok());
  EXPECT_TRUE(make_dir(everywhere(), t / "x/y/z", true).ok());
  EXPECT_FALSE(make_dir(everywhere(), t / "x/y/z", false).ok());
  write_file(t / "file", "f");
  EXPECT_FALSE(make_dir(everywhere(), t / "file/sub", true).ok());
  EXPECT_FALSE(make_dir(everywhere(), t / "file", true).ok());

  write_file(t / "outside/keep.md", "keep");
  std::filesystem::create_symlink(t / "outside", t / "x/y/link");
  write_file(t / "x/y/z/n.md", "n");
  EXPECT_FALSE(remove_path(everywhere(), t / "x", false).ok());
  ASSERT_TRUE(remove_path(everywhere(), t / "x", true).ok());
  EXPECT_FALSE(testing::exists(t / "x"));
  EXPECT_EQ(read_file(t / "outside/keep.md"), "keep");

  EXPECT_TRUE(remove_path(everywhere(), t / "file", false).ok());
  EXPECT_FALSE(remove_path(everywhere(), t / "file", false).ok());
}

TEST(FsStat, FollowsLinksAndReportsExistence) {
  TempDir t;
  write_file(t / "a.md", "12345");
  std::filesystem::create_symlink(t / "a.md", t / "l.md");
  std::filesystem::create_symlink(t / "gone", t / "dangling");
  auto info = stat_path(everywhere(), t / "l.md");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->is_file);
  EXPECT_EQ(info->size, 5U);
  EXPECT_GT(info->mtime_ms, 1.6e12);
  EXPECT_TRUE(stat_path(everywhere(), t / "l.md", false)->is_symlink);
  EXPECT_TRUE(*fs::exists(everywhere(), t / "a.md"));
  EXPECT_FALSE(*fs::exists(everywhere(), t / "dangling"));
  EXPECT_FALSE(*fs::exists(everywhere(), t / "a.md/inside"));
}

}  // namespace
}  // namespace tarnel::fs
