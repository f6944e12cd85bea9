/*
 * Answers the page's path and application commands. The helpers in path work on text alone and
 * never ask the disk whether a path exists; extname builds on basename, and resolve chains join
 * and normalize. Only resolve looks at the process's state, by taking the working folder for a
 * relative path. The handlers read their arguments first and return a reading error unchanged.
 */
#include "core/facilities/path_commands.h"

#include <unistd.h>

#include <array>
#include <memory>

#include "core/facilities/command_args.h"

namespace tarnel {
namespace path {
namespace {

// Stops at one character, so "/" and "///" both stay "/" and the root is not lost.
std::string_view trim_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

// Empty parts add no slash, and an absolute part discards what came before: {"a", "", "b"} gives
// "a/b" and {"a", "/b", "c"} gives "/b/c". Dots are left as they are; removing them is normalize's
// work.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (part.front() == '/') {
      out = part;
    } else if (out.empty() || out.back() == '/') {
      out += part;
    } else {
      out += "/" + part;
    }
  }
  return out;
}

// Keeps the segments as a stack of views into p, so p must stay alive until the text is built.
// "/a/./b/../c" pushes a and b, pops b, pushes c and gives "/a/c".
std::string normalize(std::string_view p) {
  bool absolute = !p.empty() && p.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // nothing
    } else if (seg == "..") {
      // A ".." cancels the name before it, but not another "..", so "../../x" stays as it is. At
      // the root of an absolute path there is nothing to climb to and it is dropped: "/../a" gives
      // "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(seg);
      }
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += "/";
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string basename(std::string_view p, std::string_view ext) {
  p = trim_trailing_slashes(p);
  if (p == "/") return "";
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // The name must be longer than ext, so basename(".txt", ".txt") stays ".txt" instead of becoming
  // empty.
  if (!ext.empty() && name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext) {
    name.remove_suffix(ext.size());
  }
  return std::string(name);
}

std::string dirname(std::string_view p) {
  p = trim_trailing_slashes(p);
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  // Trims again because several slashes may precede the last component: "/a//b" is cut to "/a/"
  // and then to "/a".
  return std::string(trim_trailing_slashes(p.substr(0, slash)));
}

std::string extname(std::string_view p) {
  std::string name = basename(p);
  auto dot = name.rfind('.');
  // "archive.tar.gz" gives ".gz", while ".profile" gives nothing because its only dot is the first
  // character.
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

}  // namespace path

namespace {

std::string current_dir() {
  // With a null buffer getcwd allocates the text itself, so it must be released with free. If the
  // call fails, "/" still gives resolve an absolute base.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string("/");
}

}  // namespace

void register_path_commands(CommandRegistry& registry, const DirectoryResolver& directories) {
  // The handler keeps its own copy of the resolver, so the caller's may go away after
  // registration.
  registry.add("plugin:path|resolve_directory", [directories](const Json& raw) -> Result<Json> {
    auto args = read_path_resolve_directory_args(raw);
    if (!args) return Error{args.error()};
    auto dir = directories(args->directory);
    if (!dir) return Error{"unknown directory: " + args->directory};
    if (!args->path || args->path->empty()) return Json(*dir);
    return Json(path::join({*dir, *args->path}));
  });
  registry.add("plugin:path|join", [](const Json& raw) -> Result<Json> {
    auto args = read_path_join_args(raw);
    if (!args) return Error{args.error()};
    return Json(path::join(args->paths));
  });
  registry.add("plugin:path|resolve", [](const Json& raw) -> Result<Json> {
    auto args = read_path_resolve_args(raw);
    if (!args) return Error{args.error()};
    std::string joined = path::join(args->paths);
    // With no usable parts this gives the working folder plus "/", and normalize then removes the
    // trailing slash.
    if (joined.empty() || joined.front() != '/') joined = current_dir() + "/" + joined;
    return Json(path::normalize(joined));
  });
  // Registers commands that differ only in their reader and in one function of the path. reader is
  // auto because each command may have its own argument type; it only needs a path member. Both
  // are copied into the handler, while registry is used only during this call.
  auto unary = [&registry](std::string_view command, auto reader, const std::function<Json(const std::string&)>& fn) {
    registry.add("plugin:path|" + std::string(command), [reader, fn](const Json& raw) -> Result<Json> {
      auto args = reader(raw);
      if (!args) return Error{args.error()};
      return fn(args->path);
    });
  };
  unary("normalize", read_path_normalize_args, [](const std::string& p) { return Json(path::normalize(p)); });
  unary("dirname", read_path_dirname_args, [](const std::string& p) { return Json(path::dirname(p)); });
  unary("extname", read_path_extname_args, [](const std::string& p) { return Json(path::extname(p)); });
  unary("is_absolute", read_path_is_absolute_args, [](const std::string& p) { return Json(!p.empty() && p.front() == '/'); });
  registry.add("plugin:path|basename", [](const Json& raw) -> Result<Json> {
    auto args = read_path_basename_args(raw);
    if (!args) return Error{args.error()};
    return Json(path::basename(args->path, args->ext.value_or("")));
  });
}

void register_app_commands(CommandRegistry& registry, const AppInfo& info) {
  registry.add("plugin:app|name", [info](const Json&) -> Result<Json> { return Json(info.name); });
  registry.add("plugin:app|version", [info](const Json&) -> Result<Json> { return Json(info.version); });
  registry.add("plugin:app|identifier", [info](const Json&) -> Result<Json> { return Json(info.identifier); });
  // The name this computer goes by on its network: what a device of the
  // sync account is called until the person names it.
  registry.add("plugin:app|host_name", [](const Json&) -> Result<Json> {
    std::array<char, 256> name{};
    // One byte less than the buffer is offered, so the zeroed last byte always ends the text, even
    // if a long name is cut. A failure answers an empty text, not an error.
    if (gethostname(name.data(), name.size() - 1) != 0) return Json("");
    return Json(std::string(name.data()));
  });
}

}  // namespace tarnel
