// Answers requests of the page scheme (tarnel://localhost/…) from the asset
// table: path decoding, the ".html" and "/index.html" fallbacks, the page as
// the answer for unknown paths, content types and the policy header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context/app_context.h"
#include "core/schemes/asset_table.h"

namespace tarnel {

inline constexpr std::string_view kPageOrigin = "tarnel://localhost";

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers;
  /// Set when an unknown path was answered with the page itself.
  std::string fallback_for;

  [[nodiscard]] const std::string* header(std::string_view name) const;
};

/// The media type of a file name by its extension.
std::string content_type_for(std::string_view path);

/// The table key of a decoded request path: components joined by "/" after
/// one leading "/", empty and "." components dropped.
std::string asset_key_of(std::string_view path);

/// Resolves `raw_path` (still percent-encoded) against the table.
SchemeResponse resolve_page_request(const AssetTable& assets, const ContentSecurityPolicy& csp,
                                    std::string_view raw_path);

}  // namespace tarnel
