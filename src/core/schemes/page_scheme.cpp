/*
 * Maps a request path to an embedded file and builds the response around it. The decoded path is
 * tried under several keys, then the main page stands in, and only when that is missing too does
 * the answer become a 404. The key that finally matched, not the requested path, decides the
 * content type and whether a policy header is added.
 */
#include "core/schemes/page_scheme.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/base/uri.h"

namespace tarnel {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

// Names are compared exactly, case included; the first match wins, and the pointer is valid only
// while the headers stay unchanged.
const std::string* SchemeResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return &v;
  }
  return nullptr;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html"},         {".htm", "text/html"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"},    {".css", "text/css"},           {".json", "application/json"},
      {".wasm", "application/wasm"},  {".png", "image/png"},          {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},        {".gif", "image/gif"},          {".webp", "image/webp"},
      {".avif", "image/avif"},        {".svg", "image/svg+xml"},      {".ico", "image/x-icon"},
      {".bmp", "image/bmp"},          {".woff2", "font/woff2"},       {".woff", "font/woff"},
      {".ttf", "font/ttf"},           {".otf", "font/otf"},           {".txt", "text/plain"},
      {".pdf", "application/pdf"},
  }};
  // Without a slash, npos + 1 wraps to 0 and the whole path is the name. Lowering the case lets
  // "Photo.JPG" match ".jpg".
  std::string name = lower(path.substr(path.find_last_of('/') + 1));
  for (const auto& [ext, type] : kTypes) {
    if (ends_with(name, ext)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string asset_key_of(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    // "a//./b" becomes "/a/b". A ".." is kept as an ordinary component, since keys are only
    // compared as text.
    if (!part.empty() && part != ".") {
      key += "/";
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

SchemeResponse resolve_page_request(const AssetTable& assets, const ContentSecurityPolicy& csp,
                                    std::string_view raw_path) {
  std::string path = percent_decode_utf8(raw_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  SchemeResponse response;
  std::string served_key;
  std::optional<std::vector<std::uint8_t>> body;
  // "/docs" tries "/docs", "/docs.html" and "/docs/index.html" in turn. For "/" the path is empty
  // by now, and the third candidate yields "/index.html", so the root need not count as a
  // fallback. An entry that fails to decompress is passed over like a missing one.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    served_key = asset_key_of(candidate);
    body = assets.get(served_key);
    if (body) break;
  }
  if (!body) {
    // Client-side routes survive a reload: unknown paths get the page.
    response.fallback_for = path;
    served_key = "/index.html";
    body = assets.get(served_key);
  }
  if (!body) {
    response.status = 404;
    response.content_type = "text/plain";
    return response;
  }

  response.body = std::move(*body);
  // Taken from the served key, so a route such as "/settings" answered with the page is still sent
  // as text/html.
  response.content_type = content_type_for(served_key);
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
  if (ends_with(served_key, ".html")) {
    // The policy carries the inline-script hashes of the very page being served, so a fallback
    // gets those of "/index.html".
    response.headers.emplace_back("Content-Security-Policy",
                                  csp.with_script_hashes(assets.script_hashes_for(served_key)).to_string());
  }
  return response;
}

}  // namespace tarnel
