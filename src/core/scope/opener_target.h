// What the system's opener may be handed. Links and attachments come from
// notes and the page, so both are hostile: only web and contact addresses
// and local files inside the grants go out, and never a file the desktop
// would run rather than open.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/scope/path_grants.h"
#include "core/scope/permission_tables.h"

namespace tarnel {

struct OpenerTarget {
  enum class Kind { kUrl, kFile };
  Kind kind = Kind::kUrl;
  /// The URL as given (kUrl), or the canonical path of the file (kFile).
  std::string value;
};

/// Decides what `url` opens:
/// - an address the opener's scope allows (http, https, mailto, tel) as it is;
/// - a local file, named by a "file:" URL or by the local-file scheme
///   (asset://localhost/<encoded path>), when its canonical path is a regular
///   file inside the grants, has no executable bit and is not a ".desktop"
///   launcher.
/// Anything else is refused with a one-line message naming it.
[[nodiscard]] Result<OpenerTarget> opener_target(std::string_view url, const PermissionTables& tables,
                                                 const PathGrants& grants);

}  // namespace tarnel
