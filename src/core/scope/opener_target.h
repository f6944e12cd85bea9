// What the system's opener may be handed. Links and attachments come from
// notes and the page, so both are hostile: only web and contact addresses
// and local files inside the grants go out, and never a file the desktop
// would run rather than open.
#pragma once

#include <cstdint>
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
///   file inside the grants that the desktop would open rather than run
///   (see `runs_when_opened`).
/// Anything else is refused with a one-line message naming it.
[[nodiscard]] Result<OpenerTarget> opener_target(std::string_view url, const PermissionTables& tables,
                                                 const PathGrants& grants);

/// Whether handing the file at `path` to the desktop's default handler runs it:
/// - a ".desktop" launcher (by name, any case), anywhere;
/// - a file whose content type is a program's (an executable or library, a
///   script, a launcher, a Windows program or installer, a Java archive),
///   anywhere;
/// - a file with an executable bit, where its file system keeps mode bits.
///   FAT, exFAT, NTFS and SMB mounts give every file the same bits, so there
///   the bits say nothing and the content type alone decides.
/// `content_type` is the one the desktop sees (`file_content_type`); an empty
/// one is unknown and counts as a program.
[[nodiscard]] bool runs_when_opened(std::string_view path, unsigned mode, std::string_view content_type,
                                    bool keeps_modes);

/// Whether a file system of this statfs type keeps each file's mode bits.
[[nodiscard]] bool keeps_mode_bits(std::uint32_t fs_type);

/// The content type the desktop gives the file at `path` (from its name and,
/// when that is not conclusive, its first bytes), or "" when it cannot be read.
[[nodiscard]] std::string file_content_type(const std::string& path);

}  // namespace tarnel
