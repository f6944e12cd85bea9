#include "core/fs/fs_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <system_error>

#include "core/fs/text_codec.h"

namespace tarnel::fs {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Closes now and reports the close's error (a write-back failure shows
  /// up here on some file systems).
  int close() {
    int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

Error err(std::string_view verb, std::string_view path, int e) { return Error{os_error(verb, path, e)}; }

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

// Flushes a folder's entry list, so a rename inside it survives a crash.
void sync_dir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

int rename_noreplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS) return e;
  // A file system without RENAME_NOREPLACE: link() refuses an existing
  // target atomically for files; folders fall back to a check first.
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
      int u = errno;
      ::unlink(to.c_str());
      return u;
    }
    return 0;
  }
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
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

// `exact_mode` sets the permission bits whatever the umask and the
// replaced file's own bits; otherwise a new file gets `create_mode` under
// the umask and a replaced one keeps its bits.
Status write_atomic(const std::string& path, std::string_view data, std::optional<mode_t> create_mode,
                    std::optional<mode_t> exact_mode = std::nullopt) {
  // Replace the file a link points to, not the link itself.
  std::string target = path;
  struct stat st {};
  bool existed = ::lstat(path.c_str(), &st) == 0;
  if (existed && S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return err("write", path, errno);
    target = real.get();
    existed = ::stat(target.c_str(), &st) == 0;
  }
  if (existed && S_ISDIR(st.st_mode)) return err("write", path, EISDIR);

  std::string temp = target + ".tarnel-" + random_suffix() + ".tmp";
  // A new file gets the usual permissions (the umask applies); a replaced
  // one keeps its own.
  mode_t open_mode = exact_mode ? *exact_mode : existed ? 0600 : create_mode.value_or(0666);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, open_mode));
  if (!fd) return err("write", path, errno);
  auto fail = [&](int e) -> Status {
    ::unlink(temp.c_str());
    return err("write", path, e);
  };
  if (exact_mode) {
    if (::fchmod(fd.get(), *exact_mode) != 0) return fail(errno);
  } else if (existed && ::fchmod(fd.get(), st.st_mode & 07777) != 0) {
    return fail(errno);
  }
  if (int e = write_all(fd.get(), data); e != 0) return fail(e);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (int e = fd.close(); e != 0) return fail(e);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  sync_dir(parent_of(target));
  return ok_status();
}

}  // namespace

std::string os_error_text(int e) {
  return std::system_category().message(e) + " (os error " + std::to_string(e) + ")";
}

std::string os_error(std::string_view verb, std::string_view path, int e) {
  return "failed to " + std::string(verb) + " " + std::string(path) + ": " + os_error_text(e);
}

Result<std::vector<DirEntry>> read_dir(const std::string& path) {
  DirPtr dir(::opendir(path.c_str()));
  if (!dir) return err("read directory", path, errno);
  std::vector<DirEntry> out;
  errno = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirEntry item;
    item.name = std::string(name);
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
    }
    item.is_symlink = type == DT_LNK;
    item.is_directory = type == DT_DIR;
    item.is_file = type == DT_REG;
    out.push_back(std::move(item));
    errno = 0;
  }
  if (errno != 0) return err("read directory", path, errno);
  return out;
}

Result<FileInfo> stat_path(const std::string& path, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return err("stat", path, errno);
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
  info.readonly = (st.st_mode & 0222) == 0;
  return info;
}

Result<bool> exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  int e = errno;
  if (e == ENOENT || e == ENOTDIR || e == ELOOP) return false;
  return err("check", path, e);
}

Status make_dir(const std::string& path, bool recursive, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return ok_status();
  int e = errno;
  if (!recursive) return err("create directory", path, e);
  struct stat st {};
  if (e == EEXIST) {
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ok_status();
    return err("create directory", path, EEXIST);
  }
  if (e != ENOENT) return err("create directory", path, e);
  std::string parent = parent_of(path);
  if (parent == path) return err("create directory", path, e);
  if (auto made = make_dir(parent, true, mode); !made) return made;
  if (::mkdir(path.c_str(), mode) == 0) return ok_status();
  e = errno;
  // Another writer may have made it in between.
  if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ok_status();
  return err("create directory", path, e);
}

Status remove_path(const std::string& path, bool recursive) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return err("remove", path, errno);
  if (!S_ISDIR(st.st_mode)) {
    return ::unlink(path.c_str()) == 0 ? ok_status() : Status(err("remove", path, errno));
  }
  if (!recursive) return ::rmdir(path.c_str()) == 0 ? ok_status() : Status(err("remove", path, errno));
  if (int e = remove_tree_at(AT_FDCWD, path.c_str()); e != 0) return err("remove", path, e);
  return ok_status();
}

Status rename_path(const std::string& from, const std::string& to) {
  auto fail = [&](int e) { return Error{"failed to rename " + from + " to " + to + ": " +
                                        std::system_category().message(e) + " (os error " + std::to_string(e) + ")"}; };
  struct stat src {};
  if (::lstat(from.c_str(), &src) != 0) return fail(errno);
  if (from == to) return ok_status();
  int e = rename_noreplace(from, to);
  if (e == 0) return ok_status();
  if (e != EEXIST && e != ENOTEMPTY) return fail(e);
  // The target exists. On a case-insensitive volume a change of letter case
  // finds the file itself there: only then may the rename go ahead, in two
  // steps through a free name, since renaming onto the same entry is a
  // no-op for the kernel.
  struct stat dst {};
  if (::lstat(to.c_str(), &dst) != 0 || dst.st_dev != src.st_dev || dst.st_ino != src.st_ino ||
      !equal_ignoring_case(from, to)) {
    return fail(EEXIST);
  }
  std::string temp = parent_of(to) + "/.tarnel-rename-" + random_suffix();
  if (int t = rename_noreplace(from, temp); t != 0) return fail(t);
  if (int t = rename_noreplace(temp, to); t != 0) {
    (void)::rename(temp.c_str(), from.c_str());
    return fail(t);
  }
  return ok_status();
}

Result<std::string> read_bytes(const std::string& path, std::optional<std::uint64_t> max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return err("read", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err("read", path, errno);
  if (S_ISDIR(st.st_mode)) return err("read", path, EISDIR);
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

namespace {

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
  return write_atomic(path, content, std::nullopt, mode);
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

Status write_bytes(const std::string& path, std::string_view data, WriteMode mode, std::optional<mode_t> create_mode) {
  if (mode == WriteMode::kAtomic) return write_atomic(path, data, create_mode);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (mode == WriteMode::kCreateNew) flags |= O_EXCL;
  if (mode == WriteMode::kTruncate) flags |= O_TRUNC;
  if (mode == WriteMode::kAppend) flags |= O_APPEND;
  Fd fd(::open(path.c_str(), flags, create_mode.value_or(0666)));
  if (!fd) return err("write", path, errno);
  int e = write_all(fd.get(), data);
  if (e == 0) e = fd.close();
  if (e != 0) {
    // A file this call created is not left half written.
    if (mode == WriteMode::kCreateNew) ::unlink(path.c_str());
    return err("write", path, e);
  }
  return ok_status();
}

}  // namespace tarnel::fs
