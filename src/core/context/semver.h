// Semantic versions: parsing and precedence, shared by the application
// context and the updater's version comparison.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  ///< dot-separated pre-release identifiers
  std::string build;             ///< build metadata; ignored by comparison

  /// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; nothing when malformed.
  static std::optional<SemVer> parse(std::string_view text);

  [[nodiscard]] std::string to_string() const;

  /// Precedence order: build metadata never matters, a pre-release sorts
  /// before its release, identifiers compare numerically when both are
  /// numeric and otherwise by ASCII order.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return std::is_eq(a <=> b); }
};

}  // namespace tarnel
