/*
 * Checks the batching of changes against made-up times, and the watcher itself against real files
 * in a temporary folder. The watcher hands its reports to a callback that stores them under a
 * mutex and wakes the waiting test. A test changes files, waits for the number of reports it
 * expects, and where silence matters sleeps well past the delay and counts again. In each test the
 * Reports object is declared before the watcher, so it is still there while the watcher is being
 * destroyed.
 */
#include "core/fs/watcher.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "temp_dir.h"

namespace tarnel::fs {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

TEST(WatchBatch, HandsOnOnceTheTreeIsQuietOrAfterTheLongestWait) {
  WatchBatch batch(250ms);
  // A fixed point on the clock's scale, so the test never sleeps and the exact millisecond of each
  // deadline can be checked.
  auto t0 = WatchBatch::Clock::time_point{} + 1h;
  EXPECT_FALSE(batch.deadline());
  batch.add("/n/b.md", t0);
  batch.add("/n/a.md", t0 + 100ms);
  batch.add("/n/b.md", t0 + 200ms);
  // Each change starts the 250 ms of quiet again: the last one at 200 ms makes the batch due at
  // 450 ms, so 449 is too early. The paths come out sorted, and b.md once though it was added
  // twice.
  EXPECT_TRUE(batch.take_if_due(t0 + 449ms).empty());
  EXPECT_EQ(batch.take_if_due(t0 + 450ms), (std::vector<std::string>{"/n/a.md", "/n/b.md"}));
  EXPECT_FALSE(batch.deadline());

  // Changes every 100 ms never leave 250 ms of quiet: reported after 1 s.
  for (int i = 0; i <= 12; ++i) batch.add("/n/busy.md", t0 + 2s + i * 100ms);
  // The last change is at 3.2 s, so quiet alone would end at 3.45 s. The limit of 1 s counted from
  // the first change, at 2 s, comes sooner.
  EXPECT_EQ(*batch.deadline(), t0 + 3s);
}

// Collects what a watcher reports, with the time of each report.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  // Grows in step with `at`, so one index gives a report and its time.
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> seen;
  std::vector<std::chrono::steady_clock::time_point> at;

  Watcher::Callback callback() {
    // The callback holds a pointer to this object, which therefore has to outlive the watcher and
    // stay at its address.
    return [this](std::uint32_t id, std::vector<std::string> paths) {
      std::lock_guard lock(mutex);
      seen.emplace_back(id, std::move(paths));
      at.push_back(std::chrono::steady_clock::now());
      changed.notify_all();
    };
  }
  // The count is the total since the start, not the number of further reports, so a report that
  // came before the call is not missed.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 3s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return seen.size() >= count; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

bool contains(const std::vector<std::string>& paths, const std::string& p) {
  return std::find(paths.begin(), paths.end(), p) != paths.end();
}

// Root may read any folder; for as long as it lives this takes that power
// from the calling thread, so a folder without read permission stays shut
// to the test as it is to a person.
class WithoutReadOverride {
 public:
  WithoutReadOverride() {
    syscall(SYS_capget, &header_, saved_.data());
    auto dropped = saved_;
    // Both capabilities have numbers below 32 and so sit in the first of the two data blocks. Only
    // the effective set is cleared: the permitted set stays, which lets the destructor raise them
    // again. For a user who has neither, nothing changes.
    dropped[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, dropped.data());
  }
  ~WithoutReadOverride() { syscall(SYS_capset, &header_, saved_.data()); }
  WithoutReadOverride(const WithoutReadOverride&) = delete;
  WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;
  WithoutReadOverride(WithoutReadOverride&&) = delete;
  WithoutReadOverride& operator=(WithoutReadOverride&&) = delete;

 private:
  // Process id 0 means the calling thread, so other threads keep their rights.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, 2> saved_{};
};

TEST(Watcher, ReportsAFileInANewSubfolderOnceAfterTheDelay) {
  TempDir t;
  std::filesystem::create_directories(t / "lib/old");
  Reports reports;
  Watcher watcher(reports.callback());
  auto id = watcher.watch({{t / "lib"}, true, 150ms});
  ASSERT_TRUE(id) << id.error();

  std::filesystem::create_directories(t / "lib/new/deeper");
  // The file may exist before the watcher has got round to its new folder, and it must be reported
  // all the same.
  write_file(t / "lib/new/deeper/note.md", "x");
  auto written = std::chrono::steady_clock::now();
  ASSERT_TRUE(reports.wait_for(1));
  // Longer than the 150 ms delay, so a second report about the same changes would have arrived by
  // now.
  std::this_thread::sleep_for(400ms);
  ASSERT_EQ(reports.count(), 1U);
  EXPECT_EQ(reports.seen[0].first, *id);
  EXPECT_TRUE(contains(reports.seen[0].second, t / "lib/new/deeper/note.md"));
  EXPECT_TRUE(contains(reports.seen[0].second, t / "lib/new"));
  // The delay may have begun slightly before `written` was taken, so 10 ms of slack are allowed.
  EXPECT_GE(reports.at[0] - written, 140ms);

  // The new folder is watched from now on.
  write_file(t / "lib/new/deeper/second.md", "y");
  ASSERT_TRUE(reports.wait_for(2));
  EXPECT_EQ(reports.seen[1].second, std::vector<std::string>{t / "lib/new/deeper/second.md"});
}

TEST(Watcher, WatchesASingleFileThroughAtomicReplacesAndStopsOnUnwatch) {
  TempDir t;
  write_file(t / "pinned.md", "v1");
  write_file(t / "neighbour.md", "n");
  Reports reports;
  Watcher watcher(reports.callback());
  auto id = watcher.watch({{t / "pinned.md"}, false, 50ms});
  ASSERT_TRUE(id) << id.error();

  write_file(t / "neighbour.md", "changed");
  write_file(t / "pinned.md.tmp", "v2");
  // The rename puts a different file under the watched name, so the watch has to follow the name.
  // Neither the neighbour nor the .tmp file may appear in the report.
  std::filesystem::rename(t / "pinned.md.tmp", t / "pinned.md");
  ASSERT_TRUE(reports.wait_for(1));
  EXPECT_EQ(reports.seen[0].second, std::vector<std::string>{t / "pinned.md"});

  watcher.unwatch(*id);
  write_file(t / "pinned.md", "v3");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(reports.count(), 1U);
}

TEST(Watcher, ForgetsFoldersMovedOutAndRefusesMissingPaths) {
  TempDir t;
  std::filesystem::create_directories(t / "lib/sub");
  std::filesystem::create_directories(t / "away");
  Reports reports;
  Watcher watcher(reports.callback());
  ASSERT_TRUE(watcher.watch({{t / "lib"}, true, 50ms}));
  std::filesystem::rename(t / "lib/sub", t / "away/sub");
  ASSERT_TRUE(reports.wait_for(1));
  // The folder is reported under the path it had inside the watched tree.
  EXPECT_EQ(reports.seen[0].second, std::vector<std::string>{t / "lib/sub"});
  // A watch still attached to the moved folder would now report this file under a path that no
  // longer exists.
  write_file(t / "away/sub/x.md", "x");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(reports.count(), 1U);

  // One missing path fails the whole call, even though the other exists.
  EXPECT_EQ(watcher.watch({{t / "lib", t / "nope"}, true, 50ms}).error(),
            "failed to watch " + (t / "nope") + ": No such file or directory (os error 2)");
}

TEST(Watcher, WatchesTheRestOfATreeHoldingAFolderItMayNotRead) {
  TempDir t;
  std::filesystem::create_directories(t / "lib/locked/inside");
  std::filesystem::permissions(t / "lib/locked", std::filesystem::perms::none);
  Reports reports;
  Watcher watcher(reports.callback());
  {
    WithoutReadOverride unprivileged;
    auto id = watcher.watch({{t / "lib"}, true, 50ms});
    // Opened again before the ASSERT, which leaves the test on failure and would otherwise leave
    // the folder locked.
    std::filesystem::permissions(t / "lib/locked", std::filesystem::perms::owner_all);
    ASSERT_TRUE(id) << id.error();
  }
  write_file(t / "lib/note.md", "changed outside");
  ASSERT_TRUE(reports.wait_for(1));
  EXPECT_TRUE(contains(reports.seen[0].second, t / "lib/note.md"));
}

TEST(Watcher, LeavesOutNamesThatAreNotUtf8) {
  TempDir t;
  Reports reports;
  Watcher watcher(reports.callback());
  ASSERT_TRUE(watcher.watch({{t.path()}, false, 50ms}));
  // The byte FF occurs nowhere in UTF-8. This file is written first, so if it were passed on it
  // would be in the first report.
  write_file(t / "bad\xFF.md", "x");
  write_file(t / "good.md", "y");
  ASSERT_TRUE(reports.wait_for(1));
  EXPECT_EQ(reports.seen[0].second, std::vector<std::string>{t / "good.md"});
}

TEST(Watcher, AWatchAskingForAnEndlessDelayHoldsUpNoOtherWatch) {
  TempDir t;
  std::filesystem::create_directories(t / "a");
  std::filesystem::create_directories(t / "b");
  Reports reports;
  Watcher watcher(reports.callback());
  // Steady clock times are usually counted in nanoseconds, where adding this delay to the present
  // would overflow. The change in `a` is made first, and yet the first report has to be the one
  // for `b`.
  ASSERT_TRUE(watcher.watch({{t / "a"}, false, std::chrono::milliseconds::max()}));
  auto quick = watcher.watch({{t / "b"}, false, 50ms});
  ASSERT_TRUE(quick);
  write_file(t / "a/x.md", "x");
  write_file(t / "b/y.md", "y");
  ASSERT_TRUE(reports.wait_for(1));
  EXPECT_EQ(reports.seen[0].first, *quick);
}

}  // namespace
}  // namespace tarnel::fs
