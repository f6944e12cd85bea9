// The limits a path from the page must keep before anything is done with it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel {

/// The longest path a command takes, in bytes (the system's own limit).
inline constexpr std::size_t kMaxPathBytes = 4096;

/// Why `path` cannot name a file, or nothing: a NUL would cut it short for
/// the system (another file than the one named), and a path longer than
/// `kMaxPathBytes` is refused before any work is done on it.
inline std::optional<std::string> path_text_fault(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::string("path contains a NUL character");
  if (path.size() > kMaxPathBytes) return "path is longer than " + std::to_string(kMaxPathBytes) + " bytes";
  return std::nullopt;
}

}  // namespace tarnel
