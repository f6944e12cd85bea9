#include "core/schemes/local_file_scheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/schemes/page_scheme.h"
#include "core/base/uri.h"
#include "core/fs/fs_ops.h"

namespace tarnel {
LocalFileAnswer resolve_local_file_request(const PathGrants& grants, std::string_view raw_path) {
  using Kind = LocalFileAnswer::Kind;
  LocalFileAnswer answer;
  if (raw_path.empty() || raw_path.front() != '/') {
    answer.kind = Kind::kForbidden;
    return answer;
  }
  std::string path = percent_decode_utf8(raw_path.substr(1));
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    answer.kind = Kind::kForbidden;
    return answer;
  }

  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) {
    answer.kind = Kind::kNotFound;
    return answer;
  }
  std::string canonical = real.get();
  if (!grants.allows(canonical)) {
    answer.kind = Kind::kForbidden;
    return answer;
  }

  int fd = open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    answer.kind = errno == ELOOP ? Kind::kForbidden : Kind::kNotFound;
    return answer;
  }
  struct stat st {};
  // Check again what was actually opened: a path component replaced by a
  // link between the check and the open must not widen the grant.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    answer.kind = Kind::kNotFound;
    return answer;
  }
  std::string opened = fs::descriptor_path(fd);
  // A file with another hard link may be that link's outside file: the
  // names cannot be told apart, so neither is served.
  if (opened != canonical || !grants.allows(opened) || st.st_nlink > 1) {
    close(fd);
    answer.kind = Kind::kForbidden;
    return answer;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  answer.kind = Kind::kServe;
  answer.fd = fd;
  answer.path = canonical;
  answer.content_type = content_type_for(canonical);
  answer.size = static_cast<long long>(st.st_size);
  return answer;
}

}  // namespace tarnel
