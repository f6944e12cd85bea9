// Watching files and folders for the page (inotify). A watch covers one or
// more absolute paths: a folder (with every folder below it when recursive,
// including folders created later; symbolic links are never followed) or a
// single file (watched through its folder, so an atomic replace of the file
// is seen too). Changes are debounced per watch (see WatchBatch) and handed
// to the callback as absolute paths.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/fs/watch_batch.h"
#include "core/base/result.h"

namespace tarnel::fs {

/// The longest a watch waits after a change before it reports; longer
/// delays asked for are cut to this.
inline constexpr std::chrono::milliseconds kMaxWatchDelay{60'000};

struct WatchSpec {
  std::vector<std::string> paths;
  bool recursive = false;
  std::chrono::milliseconds delay{250};  ///< at most kMaxWatchDelay
};

class Watcher {
 public:
  /// Receives each watch's debounced paths, on the watcher's own thread,
  /// with no lock held.
  using Callback = std::function<void(std::uint32_t id, std::vector<std::string> paths)>;

  explicit Watcher(Callback on_change);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  /// Starts a watch and returns its id. Blocking (walks the folders); a
  /// path that does not exist fails the whole watch.
  Result<std::uint32_t> watch(const WatchSpec& spec);

  /// Ends a watch; paths collected but not yet handed on are dropped. An
  /// unknown id is ignored.
  void unwatch(std::uint32_t id);

 private:
  struct Subscriber {
    std::uint32_t id;
    std::string only_name;  ///< set for a single-file watch
  };
  struct Dir {
    std::string path;
    std::vector<Subscriber> subscribers;
  };
  struct Watch {
    WatchSpec spec;
    WatchBatch batch;
    std::vector<int> wds;
  };

  Status start_locked();
  Status add_dir_locked(const std::string& path, const Subscriber& sub);
  /// Adds `path` and the folders below it; with `found`, every entry met is
  /// also recorded there (the contents of a folder that just appeared).
  Status add_tree_locked(const std::string& path, std::uint32_t id, std::vector<std::string>* found);
  void drop_subscriber_locked(int wd, std::uint32_t id);
  void forget_subtree_locked(const std::string& path, std::uint32_t id);
  void handle_event_locked(int wd, std::uint32_t mask, const std::string& name, WatchBatch::Clock::time_point now);
  void run();

  Callback on_change_;
  std::mutex mutex_;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::uint32_t next_id_ = 1;
  std::unordered_map<int, Dir> dirs_;
  std::map<std::uint32_t, Watch> watches_;
};

}  // namespace tarnel::fs
