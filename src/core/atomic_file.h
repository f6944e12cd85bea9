// Replacing a small file in one step: nobody ever sees it half written, and
// a failure leaves the old content and no temporary file behind.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tarnel {

/// Writes `content` to a new temporary sibling created with `mode` (so the
/// data is never readable by others, not even for a moment), flushes it to
/// disk and renames it over `path`. Missing parent folders are created.
/// Errors carry the system's message.
Status write_file_atomically(const std::string& path, std::string_view content, mode_t mode);

/// The whole file; nothing when it does not exist; the system's message for
/// any other failure.
Result<std::optional<std::string>> read_whole_file(const std::string& path);

/// "<description> (os error <n>)" for an errno value.
std::string os_error_text(int error);

}  // namespace tarnel
