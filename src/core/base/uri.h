// Small URL helpers for the shell's schemes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnel {

/// Percent-decodes `text` into raw bytes (a file path need not be UTF-8).
std::string percent_decode(std::string_view text);

/// Percent-decodes `text`; the decoded bytes are read as UTF-8 and every
/// invalid sequence becomes U+FFFD.
std::string percent_decode_utf8(std::string_view text);

/// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

/// The path of an absolute URL ("scheme://host/path?query#fragment"), still
/// percent-encoded; empty when the URL has no path.
std::string_view uri_raw_path(std::string_view uri);

/// The local path of a "file:" URL ("file:///p", "file://localhost/p" or
/// "file:/p", scheme in any case), percent-decoded to raw bytes, without
/// query or fragment; nothing for another host, a relative path or a NUL.
std::optional<std::string> file_url_to_path(std::string_view url);

/// "scheme://host" of an absolute URL, lower-cased scheme; empty when absent.
std::string uri_origin(std::string_view uri);

}  // namespace tarnel
