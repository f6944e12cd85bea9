/*
 * Decodes percent escapes, repairs UTF-8 and cuts URLs into path and origin by plain text search.
 * Decoding yields raw bytes; percent_decode_utf8 passes them on through sanitize_utf8, while
 * file_url_to_path returns them unrepaired. uri_raw_path and uri_origin look for "://" and then
 * for the first delimiter after it.
 */
#include "core/base/uri.h"

#include <cctype>

#include "core/base/utf8.h"

namespace tarnel {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_sequence_length(bytes, i);
    // One bad byte gives one U+FFFD and reading resumes at the next byte, so a sequence cut short
    // can yield several.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the percent sign; otherwise the sign is copied as it
    // is. "%41" becomes "A" and "%4" stays "%4".
    if (text[i] == '%' && i + 2 < text.size()) {
      int h = hex_value(text[i + 1]);
      int l = hex_value(text[i + 2]);
      if (h >= 0 && l >= 0) {
        raw.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  return raw;
}

std::string percent_decode_utf8(std::string_view text) { return sanitize_utf8(percent_decode(text)); }

std::optional<std::string> file_url_to_path(std::string_view url) {
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  if (url.size() < 5 || lower(url.substr(0, 5)) != "file:") return std::nullopt;
  std::string_view rest = url.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string host = lower(rest.substr(0, slash));
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest.remove_prefix(slash);
  }
  // Cut before decoding, so an encoded %3F stays part of the file name. Without a delimiter substr
  // gets npos and keeps everything.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  std::string path = percent_decode(rest);
  // A NUL cannot be part of a path.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::string_view uri_raw_path(std::string_view uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto rest = uri.substr(scheme_end + 3);
  auto path_start = rest.find_first_of("/?#");
  if (path_start == std::string_view::npos || rest[path_start] != '/') return {};
  auto path = rest.substr(path_start);
  return path.substr(0, path.find_first_of("?#"));
}

std::string uri_origin(std::string_view uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto rest = uri.substr(scheme_end + 3);
  auto host_end = rest.find_first_of("/?#");
  std::string origin;
  for (char c : uri.substr(0, scheme_end)) origin.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  origin += "://";
  origin += rest.substr(0, host_end);
  return origin;
}

}  // namespace tarnel
