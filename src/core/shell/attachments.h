// Resolving an attachment reference of a note to a file inside its library
// folder: a library-relative path, or a bare name looked up beside the note
// and then among the folder's files. Nothing that could leave the folder
// is accepted, and the answer is always a canonical path inside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/shell/shell_services.h"

namespace tarnel {

inline constexpr std::string_view kAttachmentNotRelative = "Attachment paths must be relative to the active library.";
inline constexpr std::string_view kAttachmentTraversal =
    "Attachment traversal outside the active library is not allowed.";
inline constexpr std::string_view kAttachmentOutside = "Attachment resolves outside the active library.";

/// `text` unchanged when it is a safe relative path; otherwise the
/// not-relative or traversal error.
Result<std::string> safe_relative_path(std::string_view text);

/// The relative paths to try for `request`, in order (the note's folder
/// first for a bare name, then index entries with the same file name, fewest
/// components first). Fails as `safe_relative_path` does.
Result<std::vector<std::string>> attachment_candidates(const AttachmentRequest& request);

/// The command: the canonical absolute path of the first candidate that is
/// a regular file, nothing when none is, or an error text.
Result<std::optional<std::string>> resolve_library_attachment(const AttachmentRequest& request);

/// Full Unicode lower case, independent of the locale (final sigma
/// included); used to compare file names.
std::string unicode_lower(std::string_view text);

}  // namespace tarnel
