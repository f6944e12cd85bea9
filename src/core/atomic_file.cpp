/*
 * Writes a file through a temporary sibling and a rename, and reads a file whole. The write keeps
 * a fixed order: parent folders, exclusive creation, exact mode, content, fsync, close, rename. A
 * step that fails after creation removes the temporary file before it reports, and failed system
 * calls come back as an Error ending in the text from os_error_text.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace tarnel {

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

namespace {

// Recurses towards the root until a folder exists, then creates the missing ones on the way back:
// for a/b/c.txt it makes a, then a/b. EEXIST counts as success, since another process may create
// the folder between stat and mkdir.
Status make_parents(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return ok_status();
  std::string dir = path.substr(0, slash);
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return ok_status();
  if (auto parent = make_parents(dir); !parent) return parent;
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return Error{"failed to create " + dir + ": " + os_error_text(errno)};
  }
  return ok_status();
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view content, mode_t mode) {
  if (auto parents = make_parents(path); !parents) return parents;
  std::random_device random;
  std::string temp;
  int fd = -1;
  // O_EXCL refuses a name already taken, so only EEXIST earns another random suffix, up to 16
  // tries; other errors end the loop with errno intact.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = path + ".tmp-" + std::to_string(random());
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Error{"failed to write " + path + ": " + os_error_text(errno)};
  auto fail = [&](int error) -> Status {
    close(fd);
    unlink(temp.c_str());
    return Error{"failed to write " + path + ": " + os_error_text(error)};
  };
  // The creation mode is filtered by the umask; set it exactly.
  if (fchmod(fd, mode) != 0) return fail(errno);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) return fail(errno);
  // Not through fail(), which would close the descriptor a second time. errno is saved first
  // because unlink may overwrite it.
  if (close(fd) != 0) {
    int error = errno;
    unlink(temp.c_str());
    return Error{"failed to write " + path + ": " + os_error_text(error)};
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    unlink(temp.c_str());
    return Error{"failed to write " + path + ": " + os_error_text(error)};
  }
  return ok_status();
}

Result<std::optional<std::string>> read_whole_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Error{"failed to read " + path + ": " + os_error_text(errno)};
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      return Error{"failed to read " + path + ": " + os_error_text(error)};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return std::optional<std::string>(std::move(out));
}

}  // namespace tarnel
