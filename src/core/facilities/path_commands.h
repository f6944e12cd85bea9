// The page's path and application facilities: "plugin:path|…" (the
// application's and the user's folders, and the lexical path helpers) and
// "plugin:app|…" (name, version, identifier, host name). Answered on the main thread:
// nothing here touches the disk.
//
//   path|resolve_directory {directory, path?} -> absolute folder (joined with `path` when given);
//                          directory: "appData", "appLocalData", "appConfig", "appCache", "appLog",
//                          "home", "data", "config", "cache", "document", "download", "desktop",
//                          "picture", "temp"
//   path|join      {paths}        -> the parts joined with "/" (an absolute part starts anew)
//   path|normalize {path}         -> "." and ".." applied, repeated "/" collapsed
//   path|resolve   {paths}        -> join, then normalize; relative to the working folder
//   path|basename  {path, ext?}   path|dirname {path}   path|extname {path}   path|is_absolute {path}
//   app|name, app|version, app|identifier, app|host_name -> text
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/registry.h"

namespace tarnel {

/// The absolute folder a `directory` name stands for; nothing for an
/// unknown name.
using DirectoryResolver = std::function<std::optional<std::string>(std::string_view directory)>;

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

void register_path_commands(CommandRegistry& registry, const DirectoryResolver& directories);
void register_app_commands(CommandRegistry& registry, const AppInfo& info);

namespace path {

std::string join(const std::vector<std::string>& parts);
/// Lexical normalisation that keeps a relative path relative ("" gives ".").
std::string normalize(std::string_view path);
/// The last component ("" for "/"); `ext` is removed when the name ends
/// with it and is longer.
std::string basename(std::string_view path, std::string_view ext = {});
/// Everything before the last component ("." when there is none).
std::string dirname(std::string_view path);
/// From the last "." of the last component (none for a leading dot).
std::string extname(std::string_view path);

}  // namespace path
}  // namespace tarnel
