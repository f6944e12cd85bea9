#include "core/scope/opener_target.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cctype>
#include <climits>
#include <cstdint>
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

// File systems that give every file the same mode bits (from the mount's options).
constexpr std::uint32_t kMsdosMagic = 0x4d44;  // FAT (vfat, msdos)
constexpr std::uint32_t kExfatMagic = 0x2011BAB0;
constexpr std::uint32_t kNtfsMagic = 0x5346544e;  // the kernel's ntfs and ntfs3
// FUSE: ntfs-3g and exfat-fuse (fuseblk) and gvfs shares; one that keeps the bits (sshfs) loses
// nothing by it, since the content type decides there as well.
constexpr std::uint32_t kFuseMagic = 0x65735546;
constexpr std::uint32_t kSmbMagic = 0x517B;
constexpr std::uint32_t kSmb2Magic = 0xFE534D42;
constexpr std::uint32_t kCifsMagic = 0xFF534D42;

// Content types whose default handler runs the file: programs, scripts (every
// script type is a kind of application/x-executable), launchers, and the
// formats that Wine and Java register to run.
constexpr const char* kProgramTypes[] = {
    "application/x-executable",     "application/x-pie-executable", "application/x-sharedlib",
    "application/x-desktop",        "application/x-ms-dos-executable", "application/x-msi",
    "application/x-java-archive",
};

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

bool keeps_mode_bits(std::uint32_t fs_type) {
  switch (fs_type) {
    case kMsdosMagic:
    case kExfatMagic:
    case kNtfsMagic:
    case kFuseMagic:
    case kSmbMagic:
    case kSmb2Magic:
    case kCifsMagic:
      return false;
    default:
      return true;
  }
}

bool runs_when_opened(std::string_view path, unsigned mode, std::string_view content_type, bool keeps_modes) {
  if (ends_with_ignoring_case(path, ".desktop")) return true;
  if (content_type.empty()) return true;
  std::string type(content_type);
  for (const char* program : kProgramTypes) {
    if (g_content_type_is_a(type.c_str(), program)) return true;
  }
  return keeps_modes && (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::string file_content_type(const std::string& path) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autoptr(GFileInfo) info =
      g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  const char* type = info != nullptr ? g_file_info_get_content_type(info) : nullptr;
  return type != nullptr ? std::string(type) : std::string();
}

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
  struct statfs fs {};
  bool keeps_modes = ::statfs(canonical.c_str(), &fs) != 0 || keeps_mode_bits(static_cast<std::uint32_t>(fs.f_type));
  if (runs_when_opened(canonical, st.st_mode, file_content_type(canonical), keeps_modes)) {
    return Error{"Not allowed to open " + *path + ": it is a program"};
  }
  return OpenerTarget{OpenerTarget::Kind::kFile, canonical};
}

}  // namespace tarnel
