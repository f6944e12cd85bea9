#include "core/fs/fs_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <system_error>
#include <utility>

#include "core/fs/fd.h"
#include "core/fs/text_codec.h"

namespace tarnel::fs {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// A listing of the folder `dir_fd` names, on a descriptor of its own so the
// caller's descriptor stays open; null when it cannot be listed.
DirPtr list_folder(int dir_fd) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DirPtr dir(::fdopendir(fd));
  if (!dir) ::close(fd);
  return dir;
}

// Failure codes of the steps below: an errno value, or one of these.
constexpr int kOutside = -1;       // the place lies outside the scope
constexpr int kNotRegular = -2;    // a FIFO, socket or device where a file was expected
constexpr int kSeveralLinks = -3;  // a regular file with more than one hard link
constexpr int kReadOnlyFile = -4;  // a file its owner or another program made read-only

std::string reason_for(int e) {
  switch (e) {
    case kNotRegular: return "not a regular file";
    case kSeveralLinks: return "the file has more than one hard link";
    case kReadOnlyFile: return "the file is read-only";
    default: return std::system_category().message(e) + " (os error " + std::to_string(e) + ")";
  }
}

Error err(std::string_view verb, std::string_view path, int e) {
  if (e == kOutside) return Error{"forbidden path: " + std::string(path)};
  return Error{"failed to " + std::string(verb) + " " + std::string(path) + ": " + reason_for(e)};
}

double millis(const struct timespec& ts) {
  // Whole milliseconds, as the page's times are.
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec / 1000000);  // NOLINT(bugprone-integer-division)
}

std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string random_suffix() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[17];
  (void)std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
  return buf;
}

int write_all_at(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return 0;
}

// The folder that holds an entry, opened, and the entry's name in it.
struct Place {
  int dir = -1;  ///< the folder's descriptor, owned by `owned`
  Fd owned;
  std::string name;
};

// The folder the last entry of a batch lay in, opened and resolved, while a
// `SameFolderBatch` lives on this thread: a listing's entries mostly share
// their folder, which is then opened and resolved once.
struct FolderMemo {
  bool active = false;
  std::string parent;
  std::string real;
  Fd dir;
};
// One per worker thread, never shared; its members do not throw when made.
thread_local FolderMemo folder_memo;  // NOLINT(cert-err58-cpp,cppcoreguidelines-avoid-non-const-global-variables)

// Opens the folder that holds `path`'s last entry and checks the entry
// against the scope as seen from where that folder really is now: every
// link on the way has been resolved by the kernel, and all later work goes
// through the descriptor, so nothing swapped in afterwards changes where.
int locate(const FsScope& scope, const std::string& path, Place& place) {
  std::string parent = path == "/" ? "/" : parent_of(path);
  place.name = path == "/" ? "." : path.substr(path.rfind('/') + 1);
  FolderMemo& memo = folder_memo;
  std::string real;
  if (memo.active && memo.dir && memo.parent == parent) {
    // A copy of the descriptor: the memo may move on while this is in use.
    place.owned = Fd(::fcntl(memo.dir.get(), F_DUPFD_CLOEXEC, 0));
    if (!place.owned) return errno;
    place.dir = place.owned.get();
    real = memo.real;
  } else {
    place.owned = Fd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!place.owned) return errno;
    place.dir = place.owned.get();
    real = descriptor_path(place.dir);
    if (memo.active) {
      memo.parent = parent;
      memo.real = real;
      memo.dir = Fd(::fcntl(place.dir, F_DUPFD_CLOEXEC, 0));
    }
  }
  if (real.empty() || real.front() != '/') return kOutside;
  std::string where = path == "/" ? real : (real == "/" ? "" : real) + "/" + place.name;
  return scope.admits(where) ? 0 : kOutside;
}

// The place a link at the end of `path` leads to, checked like any other.
int locate_target(const FsScope& scope, const std::string& path, Place& place) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return errno;
  return locate(scope, real.get(), place);
}

bool is_link_at(const Place& place) {
  struct stat st {};
  return ::fstatat(place.dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Opens the entry at `path` (a link at its end followed, to a place inside
// the scope); `flags` never follow a link by themselves.
int open_entry(const FsScope& scope, const std::string& path, int flags, Fd& out, mode_t mode = 0) {
  Place place;
  if (int e = locate(scope, path, place); e != 0) return e;
  flags |= O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = ::openat(place.dir, place.name.c_str(), flags, mode);
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && is_link_at(place)) {
    if (int e = locate_target(scope, path, place); e != 0) return e;
    fd = ::openat(place.dir, place.name.c_str(), flags, mode);
  }
  if (fd < 0) return errno;
  out = Fd(fd);
  return 0;
}

// `fd` opened for reading or writing in place: a regular file with no
// other name.
int check_plain_file(int fd, struct stat& st) {
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return kNotRegular;
  // (O_NONBLOCK changes nothing for a regular file, so it may stay.)
  if (st.st_nlink > 1) return kSeveralLinks;
  return 0;
}

int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS) return e;
  // A file system without RENAME_NOREPLACE: link() refuses an existing
  // target atomically for files; folders fall back to a check first.
  struct stat st {};
  if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
    if (::unlinkat(from_dir, from, 0) != 0) {
      int u = errno;
      ::unlinkat(to_dir, to, 0);
      return u;
    }
    return 0;
  }
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

int remove_tree_at(int parent, const char* name) {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name, 0) == 0 ? 0 : errno;
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DirPtr dir(::fdopendir(fd));
  if (!dir) {
    int e = errno;
    ::close(fd);
    return e;
  }
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view n = entry->d_name;
    if (n == "." || n == "..") continue;
    if (int e = remove_tree_at(::dirfd(dir.get()), entry->d_name); e != 0) return e;
  }
  dir.reset();
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

constexpr std::string_view kTempMark = ".tarnel-";
constexpr std::string_view kTempEnd = ".tmp";
constexpr std::size_t kSuffixLength = 16;
constexpr std::string_view kRenameMark = ".tarnel-rename-";

bool is_hex_suffix(std::string_view text) {
  return text.size() == kSuffixLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Temporaries of `name` that a process which died left behind. A writer
// holds a lock on its temporary from before it has a name until after the
// rename, so one that can be locked here has nobody writing it.
void remove_stale_temporaries(int dir_fd, const std::string& name) {
  std::string stem = temporary_name(name, std::string(kSuffixLength, '0'));
  stem.resize(stem.size() - kSuffixLength - kTempEnd.size());
  DirPtr dir = list_folder(dir_fd);
  if (!dir) return;
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view n = entry->d_name;
    if (n.size() != stem.size() + kSuffixLength + kTempEnd.size() || n.substr(0, stem.size()) != stem ||
        n.substr(n.size() - kTempEnd.size()) != kTempEnd || !is_hex_suffix(n.substr(stem.size(), kSuffixLength))) {
      continue;
    }
    Fd temp(::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!temp || ::fstat(temp.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::flock(temp.get(), LOCK_EX | LOCK_NB) == 0) stale.emplace_back(n);
  }
  for (const auto& n : stale) ::unlinkat(dir_fd, n.c_str(), 0);
}

// How long an empty rename folder is taken to belong to a rename under way.
constexpr time_t kFreshRenameSeconds = 60;

bool is_rename_folder(std::string_view name) {
  return name.size() == kRenameMark.size() + kSuffixLength && name.starts_with(kRenameMark) &&
         is_hex_suffix(name.substr(kRenameMark.size()));
}

// What finishing interrupted renames changed in a folder's listing.
struct FinishedRenames {
  std::vector<std::string> restored;  // names moved back into the folder
  std::vector<std::string> removed;   // rename folders that are gone
};

// Folders through which a change of letter case moves a note (`found`, as
// the caller's listing of `dir_fd` saw them), left behind when the app was
// killed between the two steps. One nobody holds a lock on is finished: its
// entries go back into the folder under their own names, unless that name
// has been taken since, in which case the entry stays where it is rather
// than replace anything.
FinishedRenames finish_interrupted_renames(int dir_fd, const std::vector<std::string>& found) {
  FinishedRenames out;
  for (const auto& name : found) {
    Fd hold(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!hold || ::flock(hold.get(), LOCK_EX | LOCK_NB) != 0) continue;
    int inner_fd = ::openat(hold.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (inner_fd < 0) continue;
    DirPtr inner(::fdopendir(inner_fd));
    if (!inner) {
      ::close(inner_fd);
      continue;
    }
    std::vector<std::string> entries;
    while (dirent* entry = ::readdir(inner.get())) {
      std::string_view n = entry->d_name;
      if (n != "." && n != "..") entries.emplace_back(n);
    }
    inner.reset();
    // A rename makes its folder before it can lock it: a new, empty one may
    // be about to receive its note, and is left to it.
    struct stat made {};
    if (entries.empty() && (::fstat(hold.get(), &made) != 0 || ::time(nullptr) - made.st_mtime < kFreshRenameSeconds)) {
      continue;
    }
    for (const auto& entry : entries) {
      if (rename_noreplace_at(hold.get(), entry.c_str(), dir_fd, entry.c_str()) == 0) out.restored.push_back(entry);
    }
    // Fails while anything is still inside, which keeps it.
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0) out.removed.push_back(name);
  }
  return out;
}

// A new file in `dir_fd` for an atomic replace, locked, and the name it
// has: an unnamed file that is named only once its bytes are written where
// the file system allows that, else a named one.
int create_temporary(int dir_fd, const std::string& name, mode_t mode, Fd& out, std::string& temp_name) {
  int fd = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0) {
    out = Fd(fd);
    temp_name.clear();
    ::flock(fd, LOCK_EX);
    return 0;
  }
  temp_name = temporary_name(name, random_suffix());
  fd = ::openat(dir_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  out = Fd(fd);
  ::flock(fd, LOCK_EX);
  return 0;
}

// Whether this process may not write the file `name` in `dir` (a link at
// the name is not followed). Replacing a file needs only its folder's
// permission, so a file made read-only on purpose would be replaced anyway;
// the kernel's own check (groups, access lists, root's override) is asked
// about the very file found, through a descriptor of it, with the
// process's effective rights.
bool may_not_write(int dir, const std::string& name) {
  Fd file(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string proc = "/proc/self/fd/" + std::to_string(file.get());
  if (::faccessat(AT_FDCWD, proc.c_str(), W_OK, AT_EACCESS) == 0) return false;
  // A read-only disk or anything else fails the replace itself, in its own words.
  return errno == EACCES || errno == EPERM;
}

// `exact_mode` sets the permission bits whatever the umask and the
// replaced file's own bits; otherwise a new file gets `create_mode` under
// the umask and a replaced one keeps its bits.
Status write_atomic(const FsScope& scope, const std::string& path, std::string_view data,
                    std::optional<mode_t> create_mode, std::optional<mode_t> exact_mode = std::nullopt) {
  Place place;
  if (int e = locate(scope, path, place); e != 0) return err("write", path, e);
  struct stat st {};
  bool existed = ::fstatat(place.dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  // Replace the file a link points to, not the link itself.
  if (existed && S_ISLNK(st.st_mode)) {
    if (int e = locate_target(scope, path, place); e != 0) return err("write", path, e);
    existed = ::fstatat(place.dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && S_ISLNK(st.st_mode)) return err("write", path, ELOOP);
  }
  if (existed && S_ISDIR(st.st_mode)) return err("write", path, EISDIR);
  int dir = place.dir;
  // The shell's own files (an exact mode) are its to replace.
  if (existed && !exact_mode && may_not_write(dir, place.name)) return err("write", path, kReadOnlyFile);
  remove_stale_temporaries(dir, place.name);

  // A new file gets the usual permissions (the umask applies); a replaced
  // one keeps its own.
  mode_t open_mode = exact_mode ? *exact_mode : existed ? 0600 : create_mode.value_or(0666);
  Fd fd;
  std::string temp;
  if (int e = create_temporary(dir, place.name, open_mode, fd, temp); e != 0) return err("write", path, e);
  auto fail = [&](int e) -> Status {
    if (!temp.empty()) ::unlinkat(dir, temp.c_str(), 0);
    return err("write", path, e);
  };
  if (exact_mode) {
    if (::fchmod(fd.get(), *exact_mode) != 0) return fail(errno);
  } else if (existed && ::fchmod(fd.get(), st.st_mode & 07777) != 0) {
    return fail(errno);
  }
  if (int e = write_all(fd.get(), data); e != 0) return fail(e);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (temp.empty()) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
    temp = temporary_name(place.name, random_suffix());
    if (::linkat(AT_FDCWD, proc.c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      int e = errno;
      temp.clear();
      return fail(e);
    }
  }
  if (::renameat(dir, temp.c_str(), dir, place.name.c_str()) != 0) return fail(errno);
  // The lock goes with the descriptor, after the temporary name is gone.
  if (int e = fd.close(); e != 0) return err("write", path, e);
  // The folder's entry list is flushed too, so the rename survives a crash
  // (`dir` is a path-only descriptor, which cannot be flushed itself).
  if (Fd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); listing) ::fsync(listing.get());
  return ok_status();
}

// Writes over a file in place: the bytes beyond the old end first, so that
// a full disk fails before anything old is overwritten or cut off.
int overwrite_in_place(int fd, std::string_view data, off_t old_size) {
  auto size = static_cast<off_t>(data.size());
  if (size > old_size) {
    if (int e = write_all_at(fd, data.substr(static_cast<std::size_t>(old_size)), old_size); e != 0) {
      if (::ftruncate(fd, old_size) != 0) return errno;
      return e;
    }
  }
  if (int e = write_all_at(fd, data.substr(0, static_cast<std::size_t>(std::min(size, old_size))), 0); e != 0) {
    return e;
  }
  if (size < old_size && ::ftruncate(fd, size) != 0) return errno;
  return 0;
}

}  // namespace

std::string os_error(std::string_view verb, std::string_view path, int e) { return err(verb, path, e).message; }

std::string os_error_text(int e) { return reason_for(e); }

SameFolderBatch::SameFolderBatch() { folder_memo.active = true; }

SameFolderBatch::~SameFolderBatch() {
  folder_memo.active = false;
  folder_memo.dir = Fd();
  folder_memo.parent.clear();
}

std::string descriptor_path(int fd) {
  std::array<char, PATH_MAX + 1> buffer{};
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buffer.data(), PATH_MAX);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

std::string temporary_name(std::string_view name, std::string_view suffix) {
  constexpr std::size_t kNameMax = 255;
  std::size_t extra = kTempMark.size() + suffix.size() + kTempEnd.size();
  std::string stem(name);
  if (stem.size() + extra > kNameMax) {
    // Keep the start (cut where a character begins) and tell long names
    // that share it apart by a hash of the whole name.
    std::uint64_t hash = 14695981039346656037ULL;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    char tag[10];
    (void)std::snprintf(tag, sizeof tag, "~%08llx", static_cast<unsigned long long>(hash & 0xffffffffULL));
    std::size_t keep = kNameMax - extra - (sizeof tag - 1);
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
    stem += tag;
  }
  return stem + std::string(kTempMark) + std::string(suffix) + std::string(kTempEnd);
}

Result<std::vector<DirEntry>> read_dir(const FsScope& scope, const std::string& path, std::size_t* skipped_names) {
  Fd fd;
  if (int e = open_entry(scope, path, O_RDONLY | O_DIRECTORY, fd); e != 0) return err("read directory", path, e);
  DirPtr dir(::fdopendir(fd.get()));
  if (!dir) return err("read directory", path, errno);
  fd.release();  // the listing owns it now
  const int dir_fd = ::dirfd(dir.get());
  auto entry_of = [dir_fd](std::string_view name, unsigned char type) {
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
    }
    DirEntry item;
    item.name = std::string(name);
    item.is_symlink = type == DT_LNK;
    item.is_directory = type == DT_DIR;
    item.is_file = type == DT_REG;
    return item;
  };
  std::vector<DirEntry> out;
  std::vector<std::string> renames;
  std::size_t skipped = 0;
  errno = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!is_valid_utf8(name)) {
      ++skipped;
      errno = 0;
      continue;
    }
    if (is_rename_folder(name)) renames.emplace_back(name);
    out.push_back(entry_of(name, entry->d_type));
    errno = 0;
  }
  if (errno != 0) return err("read directory", path, errno);
  if (skipped_names != nullptr) *skipped_names = skipped;
  if (!renames.empty()) {
    // The listing already read is brought up to date with what finishing
    // the renames moved, rather than read again.
    FinishedRenames done = finish_interrupted_renames(dir_fd, renames);
    std::erase_if(out, [&done](const DirEntry& item) { return std::ranges::find(done.removed, item.name) != done.removed.end(); });
    for (const auto& name : done.restored) {
      bool listed = std::ranges::any_of(out, [&name](const DirEntry& item) { return item.name == name; });
      if (!listed && is_valid_utf8(name)) out.push_back(entry_of(name, DT_UNKNOWN));
    }
  }
  return out;
}

Result<FileInfo> stat_path(const FsScope& scope, const std::string& path, bool follow) {
  Place place;
  if (int e = locate(scope, path, place); e != 0) return err("stat", path, e);
  struct stat st {};
  if (::fstatat(place.dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return err("stat", path, errno);
  if (follow && S_ISLNK(st.st_mode)) {
    if (int e = locate_target(scope, path, place); e != 0) return err("stat", path, e);
    if (::fstatat(place.dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return err("stat", path, errno);
    if (S_ISLNK(st.st_mode)) return err("stat", path, ELOOP);
  }
  FileInfo info;
  info.is_file = S_ISREG(st.st_mode);
  info.is_directory = S_ISDIR(st.st_mode);
  info.is_symlink = S_ISLNK(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtime_ms = millis(st.st_mtim);
  info.atime_ms = millis(st.st_atim);
  info.ctime_ms = millis(st.st_ctim);
  info.mode = st.st_mode;
  info.dev = st.st_dev;
  info.ino = st.st_ino;
  info.nlink = st.st_nlink;
  // A file by the kernel's own check, as the atomic replace refuses it (a
  // rename or a move to the Trash of it needs only its folder's permission).
  info.readonly = S_ISREG(st.st_mode) ? may_not_write(place.dir, place.name) : (st.st_mode & 0222) == 0;
  return info;
}

Result<bool> exists(const FsScope& scope, const std::string& path) {
  Place place;
  int e = locate(scope, path, place);
  struct stat st {};
  if (e == 0 && ::fstatat(place.dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) e = errno;
  if (e == 0 && S_ISLNK(st.st_mode)) {
    // A link counts when what it leads to exists (inside the scope); a
    // dangling or looping one is absent.
    e = locate_target(scope, path, place);
    if (e == 0 && ::fstatat(place.dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) e = errno;
  }
  if (e == 0) return true;
  if (e == ENOENT || e == ENOTDIR || e == ELOOP) return false;
  return err("check", path, e);
}

Status make_dir(const FsScope& scope, const std::string& path, bool recursive, mode_t mode) {
  Place place;
  int e = locate(scope, path, place);
  if (e == 0 && ::mkdirat(place.dir, place.name.c_str(), mode) == 0) return ok_status();
  if (e == 0) e = errno;
  if (!recursive || e == kOutside) return err("create directory", path, e);
  struct stat st {};
  if (e == EEXIST) {
    if (::fstatat(place.dir, place.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) return ok_status();
    return err("create directory", path, EEXIST);
  }
  if (e != ENOENT) return err("create directory", path, e);
  std::string parent = parent_of(path);
  if (parent == path) return err("create directory", path, e);
  if (auto made = make_dir(scope, parent, true, mode); !made) return made;
  if (e = locate(scope, path, place); e != 0) return err("create directory", path, e);
  if (::mkdirat(place.dir, place.name.c_str(), mode) == 0) return ok_status();
  e = errno;
  // Another writer may have made it in between.
  if (e == EEXIST && ::fstatat(place.dir, place.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
    return ok_status();
  }
  return err("create directory", path, e);
}

Status remove_path(const FsScope& scope, const std::string& path, bool recursive) {
  Place place;
  if (int e = locate(scope, path, place); e != 0) return err("remove", path, e);
  int dir = place.dir;
  const char* name = place.name.c_str();
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return err("remove", path, errno);
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name, 0) == 0 ? ok_status() : Status(err("remove", path, errno));
  if (!recursive) {
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 ? ok_status() : Status(err("remove", path, errno));
  }
  if (int e = remove_tree_at(dir, name); e != 0) return err("remove", path, e);
  return ok_status();
}

Status rename_path(const FsScope& scope, const std::string& from, const std::string& to) {
  auto fail = [&](int e) {
    return Error{"failed to rename " + from + " to " + to + ": " + reason_for(e)};
  };
  Place source;
  Place target;
  if (int e = locate(scope, from, source); e != 0) return e == kOutside ? err("rename", from, e) : fail(e);
  struct stat src {};
  if (::fstatat(source.dir, source.name.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
  if (from == to) return ok_status();
  if (int e = locate(scope, to, target); e != 0) return e == kOutside ? err("rename", to, e) : fail(e);
  int e = rename_noreplace_at(source.dir, source.name.c_str(), target.dir, target.name.c_str());
  if (e == 0) return ok_status();
  if (e != EEXIST && e != ENOTEMPTY) return fail(e);
  // The target exists. On a case-insensitive volume a change of letter case
  // finds the file itself there: only then may the rename go ahead, in two
  // steps through a free name, since renaming onto the same entry is a
  // no-op for the kernel.
  struct stat dst {};
  if (::fstatat(target.dir, target.name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) != 0 ||
      dst.st_dev != src.st_dev || dst.st_ino != src.st_ino || !equal_ignoring_case(from, to)) {
    return fail(EEXIST);
  }
  // The free name is a locked folder of our own beside the note, so a rename
  // cut short by a crash leaves the note under its full new name, which
  // the next listing of the folder moves back into place.
  std::string temp = std::string(kRenameMark) + random_suffix();
  if (::mkdirat(target.dir, temp.c_str(), 0700) != 0) return fail(errno);
  Fd hold(::openat(target.dir, temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!hold || ::flock(hold.get(), LOCK_EX) != 0) {
    int t = errno;
    ::unlinkat(target.dir, temp.c_str(), AT_REMOVEDIR);
    return fail(t);
  }
  if (int t = rename_noreplace_at(source.dir, source.name.c_str(), hold.get(), target.name.c_str()); t != 0) {
    ::unlinkat(target.dir, temp.c_str(), AT_REMOVEDIR);
    return fail(t);
  }
  int t = rename_noreplace_at(hold.get(), target.name.c_str(), target.dir, target.name.c_str());
  if (t != 0) (void)::renameat(hold.get(), target.name.c_str(), source.dir, source.name.c_str());
  ::unlinkat(target.dir, temp.c_str(), AT_REMOVEDIR);
  return t == 0 ? ok_status() : Status(fail(t));
}

Result<std::string> read_bytes(const FsScope& scope, const std::string& path, std::optional<std::uint64_t> max_bytes) {
  Fd fd;
  if (int e = open_entry(scope, path, O_RDONLY | O_NONBLOCK, fd); e != 0) return err("read", path, e);
  struct stat st {};
  if (int e = check_plain_file(fd.get(), st); e != 0) return err("read", path, e);
  std::uint64_t limit = max_bytes.value_or(UINT64_MAX);
  // The size is a hint only: the file may grow or shrink while we read.
  std::string out;
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(st.st_size) + 1)));
  std::size_t got = 0;
  while (got < limit) {
    if (got == out.size()) out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, out.size() * 2 + 4096)));
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err("read", path, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

Status write_bytes(const FsScope& scope, const std::string& path, std::string_view data, WriteMode mode,
                   std::optional<mode_t> create_mode) {
  if (mode == WriteMode::kAtomic) return write_atomic(scope, path, data, create_mode);
  mode_t create = create_mode.value_or(0666);
  if (mode == WriteMode::kCreateNew) {
    Place place;
    if (int e = locate(scope, path, place); e != 0) return err("write", path, e);
    Fd fd(::openat(place.dir, place.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create));
    if (!fd) return err("write", path, errno);
    int e = write_all(fd.get(), data);
    if (e == 0) e = fd.close();
    if (e != 0) {
      // A file this call created is not left half written.
      ::unlinkat(place.dir, place.name.c_str(), 0);
      return err("write", path, e);
    }
    return ok_status();
  }
  int flags = O_WRONLY | O_CREAT | O_NONBLOCK | (mode == WriteMode::kAppend ? O_APPEND : 0);
  Fd fd;
  if (int e = open_entry(scope, path, flags, fd, create); e != 0) return err("write", path, e);
  struct stat st {};
  if (int e = check_plain_file(fd.get(), st); e != 0) return err("write", path, e);
  int e = 0;
  if (mode == WriteMode::kAppend) {
    e = write_all(fd.get(), data);
    // Whatever part of the bytes made it is taken back.
    if (e != 0 && ::ftruncate(fd.get(), st.st_size) != 0) e = errno;
  } else {
    e = overwrite_in_place(fd.get(), data, st.st_size);
  }
  if (e == 0) e = fd.close();
  if (e != 0) return err("write", path, e);
  return ok_status();
}

namespace {

// The shell's own files live where the shell puts them, not where the page
// may reach.
class OwnFiles final : public FsScope {
 public:
  [[nodiscard]] Status check(std::string_view /*path*/) const override { return ok_status(); }
  [[nodiscard]] bool admits(std::string_view /*path*/) const override { return true; }
  void allow_picked(std::string_view /*path*/, bool /*recursive*/) override {}
};

Status make_parents(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return ok_status();
  std::string dir = path.substr(0, slash);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return ok_status();
  if (auto parent = make_parents(dir); !parent) return parent;
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return Error{"failed to create " + dir + ": " + os_error_text(errno)};
  return ok_status();
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view content, mode_t mode) {
  if (auto parents = make_parents(path); !parents) return parents;
  static const OwnFiles own;
  return write_atomic(own, path, content, std::nullopt, mode);
}

Result<std::optional<std::string>> read_whole_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return err("read", path, errno);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace tarnel::fs
