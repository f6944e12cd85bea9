// Answers requests of the local-file scheme (asset://localhost/<encoded
// absolute path>): only regular files inside the current grants, opened so
// that a link swapped in after the check cannot lead elsewhere.
#pragma once

#include <string>
#include <string_view>

#include "core/scope/path_grants.h"

namespace tarnel {

/// Served to library files so that a file can never run as a page.
inline constexpr std::string_view kLocalFilePolicy =
    "default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'; sandbox";

struct LocalFileAnswer {
  enum class Kind { kServe, kForbidden, kNotFound };
  Kind kind = Kind::kNotFound;
  int fd = -1;  ///< open read-only when serving; the caller owns it
  std::string path;  ///< canonical path
  std::string content_type;
  long long size = 0;
};

/// Resolves `raw_path` (still percent-encoded) against the grants.
LocalFileAnswer resolve_local_file_request(const PathGrants& grants, std::string_view raw_path);

}  // namespace tarnel
