#include "core/scope/opener_target.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/base/uri.h"

namespace tarnel {
namespace {

constexpr std::string_view kLocalFileOrigin = "asset://localhost/";

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return starts_with_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

/// The raw path a local-file URL names; nothing when `url` names no local file.
std::optional<std::string> local_path(std::string_view url) {
  if (starts_with_ignoring_case(url, "file:")) return file_url_to_path(url);
  if (!starts_with_ignoring_case(url, kLocalFileOrigin)) return std::nullopt;
  std::string_view encoded = url.substr(kLocalFileOrigin.size());
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::string path = percent_decode(encoded);
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::string();
  return path;
}

}  // namespace

Result<OpenerTarget> opener_target(std::string_view url, const PermissionTables& tables, const PathGrants& grants) {
  auto path = local_path(url);
  if (!path) {
    if (auto allowed = tables.check_open_url(url); !allowed) return Error{allowed.error()};
    return OpenerTarget{OpenerTarget::Kind::kUrl, std::string(url)};
  }
  if (path->empty()) return Error{"Not allowed to open url " + std::string(url)};

  auto outside = [&] { return Error{"Not allowed to open " + *path + ": it is outside the library"}; };
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path->c_str(), nullptr), &std::free);
  if (!real) {
    // Whether a path outside the grants exists is none of the page's business.
    auto lexical = normalize_absolute_path(*path);
    if (!lexical || !grants.allows(*lexical)) return outside();
    return Error{"Cannot open " + *path + ": it does not exist"};
  }
  std::string canonical = real.get();
  if (!grants.allows(canonical)) return outside();
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0) return Error{"Cannot open " + *path + ": it does not exist"};
  if (!S_ISREG(st.st_mode)) return Error{"Not allowed to open " + *path + ": it is not a file"};
  // The default handler of an executable or a launcher runs it.
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || ends_with_ignoring_case(canonical, ".desktop")) {
    return Error{"Not allowed to open " + *path + ": it is a program"};
  }
  return OpenerTarget{OpenerTarget::Kind::kFile, canonical};
}

}  // namespace tarnel
