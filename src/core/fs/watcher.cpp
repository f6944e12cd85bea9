/*
 * Watches files and folders through one inotify descriptor and reports changed paths in batches to
 * a callback. watch() and unwatch() run on the caller's thread and edit two linked tables, the
 * watched folders by descriptor and the watches by id, while run() on its own thread reads the
 * events, files them into each watch's batch and hands over the batches that are due. The mutex
 * guards both tables, and the methods ending in _locked expect it to be held. A folder's entry and
 * its subscribers' descriptor lists have to change together.
 */
#include "core/fs/watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/fs/fs_ops.h"
#include "core/fs/text_codec.h"

namespace tarnel::fs {
namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW make adding fail if the path has meanwhile become a file or a
// link.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR |
                                IN_EXCL_UNLINK;

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// The separator check keeps "/a/bc" from counting as inside "/a/b".
bool is_within(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          (root == "/" || path[root.size()] == '/'));
}

}  // namespace

Watcher::Watcher(Callback on_change) : on_change_(std::move(on_change)) {}

// Must not run on the watcher's own thread, for instance from the callback, because a thread
// cannot join itself. Batches still waiting are dropped.
Watcher::~Watcher() {
  {
    std::lock_guard lock(mutex_);
    if (wake_fd_ >= 0) {
      std::uint64_t one = 1;
      (void)!::write(wake_fd_, &one, sizeof one);
    }
  }
  // Joined without the mutex, which run() may need to finish its round, and before the descriptors
  // it polls are closed.
  if (thread_.joinable()) thread_.join();
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

Status Watcher::start_locked() {
  // An open inotify descriptor means the thread is already running; the eventfd failure below
  // resets it so that a later watch() can try again.
  if (inotify_fd_ >= 0) return ok_status();
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) return Error{os_error("watch", "(inotify)", errno)};
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    // Saved first, since close() may overwrite errno.
    int e = errno;
    ::close(inotify_fd_);
    inotify_fd_ = -1;
    return Error{os_error("watch", "(eventfd)", e)};
  }
  thread_ = std::thread([this] { run(); });
  return ok_status();
}

// `sub.id` must already be in `watches_`. The kernel returns the same descriptor for a folder it
// already watches, so several subscribers share one entry.
Status Watcher::add_dir_locked(const std::string& path, const Subscriber& sub) {
  int wd = ::inotify_add_watch(inotify_fd_, path.c_str(), kMask);
  if (wd < 0) return Error{os_error("watch", path, errno)};
  Dir& dir = dirs_[wd];
  // The same folder reached under another name keeps its first one.
  if (dir.path.empty()) dir.path = path;
  bool known = std::any_of(dir.subscribers.begin(), dir.subscribers.end(), [&](const Subscriber& s) {
    return s.id == sub.id && s.only_name == sub.only_name;
  });
  if (!known) dir.subscribers.push_back(sub);
  // Listed once per watch, even when two watched files lie in the same folder.
  auto& wds = watches_.at(sub.id).wds;
  if (std::find(wds.begin(), wds.end(), wd) == wds.end()) wds.push_back(wd);
  return ok_status();
}

namespace {

// The watched paths were checked against the scope when the watch began;
// the walk below them only lists names and never follows a link.
class WatchedTree final : public FsScope {
 public:
  [[nodiscard]] Status check(std::string_view /*path*/) const override { return ok_status(); }
  [[nodiscard]] bool admits(std::string_view /*path*/) const override { return true; }
  void allow_picked(std::string_view /*path*/, bool /*recursive*/) override {}
};

}  // namespace

Status Watcher::add_tree_locked(const std::string& path, std::uint32_t id, std::vector<std::string>* found) {
  // The watch is placed before the listing, so an entry created in between shows up as an event,
  // in the listing or in both, but is not missed.
  if (auto added = add_dir_locked(path, Subscriber{id, {}}); !added) return added;
  static WatchedTree tree;
  auto entries = read_dir(tree, path);
  // A folder that vanished while we walked is no error: its removal is
  // reported by its parent.
  if (!entries) return ok_status();
  for (const auto& entry : *entries) {
    std::string child = join(path, entry.name);
    if (found != nullptr) found->push_back(child);
    if (entry.is_directory && !entry.is_symlink) {
      // With `found` set, the call comes from an event and failures below are passed over. On the
      // first walk, a failure on a folder that is still readable, such as reaching the system's
      // watch limit, fails the whole watch.
      auto sub = add_tree_locked(child, id, found);
      // A folder inside that may not be read lists no notes, and the page
      // says so; the rest of the tree is watched all the same.
      if (!sub && found == nullptr && ::faccessat(AT_FDCWD, child.c_str(), R_OK, AT_EACCESS) == 0) return sub;
    }
  }
  return ok_status();
}

Result<std::uint32_t> Watcher::watch(const WatchSpec& spec) {
  std::lock_guard lock(mutex_);
  if (auto started = start_locked(); !started) return Error{started.error()};
  std::uint32_t id = next_id_++;
  // Registered before any folder is added, because add_dir_locked looks the id up.
  watches_.emplace(id, Watch{spec, WatchBatch(std::clamp(spec.delay, std::chrono::milliseconds(0), kMaxWatchDelay)), {}});
  // Undoes a half-built watch, so a failed call leaves no subscriber behind.
  auto fail = [&](std::string message) -> Result<std::uint32_t> {
    for (int wd : std::vector<int>(watches_.at(id).wds)) drop_subscriber_locked(wd, id);
    watches_.erase(id);
    return Error{std::move(message)};
  };
  for (const auto& path : spec.paths) {
    struct stat st {};
    // lstat, so a symbolic link is watched as an entry of its parent and not as the folder it
    // points to.
    if (::lstat(path.c_str(), &st) != 0) return fail(os_error("watch", path, errno));
    if (S_ISDIR(st.st_mode)) {
      auto added = spec.recursive ? add_tree_locked(path, id, nullptr) : add_dir_locked(path, Subscriber{id, {}});
      if (!added) return fail(added.error());
    } else {
      // A file is watched by name in its parent, which still works after a rename puts another
      // file in its place. "/a/b.txt" gives "/a" and "b.txt"; "/b.txt" gives "/".
      auto slash = path.rfind('/');
      std::string parent = slash == 0 ? "/" : path.substr(0, slash);
      if (auto added = add_dir_locked(parent, Subscriber{id, path.substr(slash + 1)}); !added) {
        return fail(added.error());
      }
    }
  }
  return id;
}

// Leaves the watch's own `wds` to the caller. The kernel answers the removal with IN_IGNORED,
// which then finds no entry and is skipped.
void Watcher::drop_subscriber_locked(int wd, std::uint32_t id) {
  auto it = dirs_.find(wd);
  if (it == dirs_.end()) return;
  auto& subs = it->second.subscribers;
  subs.erase(std::remove_if(subs.begin(), subs.end(), [&](const Subscriber& s) { return s.id == id; }), subs.end());
  if (subs.empty()) {
    ::inotify_rm_watch(inotify_fd_, wd);
    dirs_.erase(it);
  }
}

// Unknown ids are ignored. A batch that run() has already taken out may still reach the callback
// after this returns.
void Watcher::unwatch(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = watches_.find(id);
  if (it == watches_.end()) return;
  for (int wd : it->second.wds) drop_subscriber_locked(wd, id);
  watches_.erase(it);
}

// A kernel watch follows the folder itself, so one moved away would go on reporting under its old
// path.
void Watcher::forget_subtree_locked(const std::string& path, std::uint32_t id) {
  auto& wds = watches_.at(id).wds;
  // Gathered first, since erasing from `wds` would upset the loop over it.
  std::vector<int> gone;
  for (int wd : wds) {
    auto it = dirs_.find(wd);
    if (it != dirs_.end() && is_within(it->second.path, path)) gone.push_back(wd);
  }
  for (int wd : gone) {
    drop_subscriber_locked(wd, id);
    wds.erase(std::remove(wds.begin(), wds.end(), wd), wds.end());
  }
}

void Watcher::handle_event_locked(int wd, std::uint32_t mask, const std::string& name,
                                  WatchBatch::Clock::time_point now) {
  // Comes first because an overflow event carries no valid descriptor.
  if ((mask & IN_Q_OVERFLOW) != 0) {
    // Events were lost: report every watched path as changed.
    for (auto& [id, w] : watches_) {
      for (const auto& p : w.spec.paths) w.batch.add(p, now);
    }
    return;
  }
  auto it = dirs_.find(wd);
  if (it == dirs_.end()) return;
  // The kernel has already dropped this watch, for example because the folder was deleted, so only
  // the tables are cleaned.
  if ((mask & IN_IGNORED) != 0) {
    for (const auto& sub : it->second.subscribers) {
      auto w = watches_.find(sub.id);
      if (w == watches_.end()) continue;
      auto& wds = w->second.wds;
      wds.erase(std::remove(wds.begin(), wds.end(), wd), wds.end());
    }
    dirs_.erase(it);
    return;
  }
  // A name that is not UTF-8 is left out, as listings leave it out: the page
  // could neither show nor use it.
  if (!is_valid_utf8(name)) return;
  std::string dir_path = it->second.path;
  std::string full = name.empty() ? dir_path : join(dir_path, name);
  bool dir_appeared = (mask & IN_ISDIR) != 0 && (mask & (IN_CREATE | IN_MOVED_TO)) != 0;
  bool dir_left = (mask & IN_ISDIR) != 0 && (mask & IN_MOVED_FROM) != 0;
  // Copied: adding folders below may rehash `dirs_`.
  std::vector<Subscriber> subs = it->second.subscribers;
  for (const auto& sub : subs) {
    // Events about the folder itself have an empty name and so do not reach subscribers to a
    // single file.
    if (!sub.only_name.empty() && sub.only_name != name) continue;
    auto w = watches_.find(sub.id);
    if (w == watches_.end()) continue;
    w->second.batch.add(full, now);
    if (!w->second.spec.recursive || !sub.only_name.empty()) continue;
    // A rename inside the tree arrives as a move out and then a move in; dropping the old entries
    // first lets the second add them under the new path.
    if (dir_left) forget_subtree_locked(full, sub.id);
    if (dir_appeared) {
      // Whatever was created inside before its watch was in place would
      // otherwise go unreported.
      std::vector<std::string> found;
      (void)add_tree_locked(full, sub.id, &found);
      for (auto& p : found) w->second.batch.add(std::move(p), now);
    }
  }
}

void Watcher::run() {
  alignas(struct inotify_event) char buf[64 * 1024];
  for (;;) {
    // -1 lets poll() sleep until an event when no batch is waiting. Batches are filled only on
    // this thread, so the timeout cannot grow stale during the poll.
    int timeout = -1;
    {
      std::lock_guard lock(mutex_);
      auto now = WatchBatch::Clock::now();
      for (auto& [id, w] : watches_) {
        if (auto due = w.batch.deadline()) {
          // Rounded up: 0.4 ms cut to 0 would make the loop spin until the batch is due. Overdue
          // batches give 0.
          auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
          int wait = static_cast<int>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max()));
          timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
      }
    }
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) return;
    if (n > 0 && (fds[1].revents & POLLIN) != 0) return;

    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> ready;
    {
      std::lock_guard lock(mutex_);
      auto now = WatchBatch::Clock::now();
      if (n > 0 && (fds[0].revents & POLLIN) != 0) {
        // The descriptor does not block, so reading goes on until the queue is empty.
        for (;;) {
          ssize_t len = ::read(inotify_fd_, buf, sizeof buf);
          if (len <= 0) break;
          for (char* p = buf; p < buf + len;) {
            auto* ev = reinterpret_cast<struct inotify_event*>(p);
            // `len` counts the NUL padding after the name, so the text is cut at the first NUL
            // while the step to the next event uses the full length.
            std::string name = ev->len > 0 ? std::string(ev->name, strnlen(ev->name, ev->len)) : std::string();
            handle_event_locked(ev->wd, ev->mask, name, now);
            p += sizeof(struct inotify_event) + ev->len;
          }
        }
      }
      for (auto& [id, w] : watches_) {
        auto paths = w.batch.take_if_due(now);
        if (!paths.empty()) ready.emplace_back(id, std::move(paths));
      }
    }
    // Called without the mutex, so the callback may itself call watch() or unwatch().
    for (auto& [id, paths] : ready) on_change_(id, std::move(paths));
  }
}

}  // namespace tarnel::fs
