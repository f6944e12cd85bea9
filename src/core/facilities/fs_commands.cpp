#include "core/facilities/fs_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/facilities/facility_args.h"
#include "core/fs/fs_ops.h"
#include "core/fs/text_codec.h"
#include "core/scope/path_grants.h"

namespace tarnel {
namespace {

/// `raw` as a path inside the scope, in its normalised form. Only the text
/// is compared here: the file operations check where the path really leads
/// on the descriptors they work through.
Result<std::string> admitted_path(const FsScope& scope, const std::string& raw) {
  auto normal = normalize_absolute_path(raw);
  if (!normal || !scope.admits(*normal)) return Error{"forbidden path: " + raw};
  return *normal;
}

Result<std::string> scoped_path(const FsScope& scope, const Json& args, std::string_view key,
                                std::string_view command) {
  auto raw = read_path_arg(args, key, command);
  if (!raw) return Error{raw.error()};
  return admitted_path(scope, *raw);
}

Json to_json(const fs::FileInfo& info) {
  return Json{{"isFile", info.is_file},   {"isDirectory", info.is_directory},
              {"isSymlink", info.is_symlink}, {"size", info.size},
              {"mtime", info.mtime_ms},   {"atime", info.atime_ms},
              {"ctime", info.ctime_ms},   {"mode", info.mode},
              {"dev", info.dev},          {"ino", info.ino},
              {"nlink", info.nlink},      {"readonly", info.readonly}};
}

struct WriteRequest {
  std::string path;
  fs::WriteMode mode = fs::WriteMode::kTruncate;
  std::optional<mode_t> create_mode;
};

Result<WriteRequest> read_write_request(const FsScope& scope, const Json& args, std::string_view command) {
  WriteRequest out;
  auto path = scoped_path(scope, args, "path", command);
  if (!path) return Error{path.error()};
  out.path = std::move(*path);
  auto options = read_options_arg(args, "options", command);
  if (!options) return Error{options.error()};
  auto create_new = read_optional_bool(*options, "createNew", "options", command);
  if (!create_new) return Error{create_new.error()};
  auto append = read_optional_bool(*options, "append", "options", command);
  if (!append) return Error{append.error()};
  auto atomic = read_optional_bool(*options, "atomic", "options", command);
  if (!atomic) return Error{atomic.error()};
  auto mode = read_optional_uint(*options, "mode", "options", command);
  if (!mode) return Error{mode.error()};
  int chosen = (create_new->value_or(false) ? 1 : 0) + (append->value_or(false) ? 1 : 0) +
               (atomic->value_or(false) ? 1 : 0);
  if (chosen > 1) {
    return Error{arg_error("options", command, "createNew, append and atomic exclude each other")};
  }
  if (create_new->value_or(false)) out.mode = fs::WriteMode::kCreateNew;
  if (append->value_or(false)) out.mode = fs::WriteMode::kAppend;
  if (atomic->value_or(false)) out.mode = fs::WriteMode::kAtomic;
  if (*mode) {
    if (**mode > 07777) return Error{arg_error("options", command, "mode must be a permission value up to 0o7777")};
    out.create_mode = static_cast<mode_t>(**mode);
  }
  return out;
}

Result<std::optional<std::uint64_t>> read_max_bytes(const Json& args, std::string_view command) {
  auto options = read_options_arg(args, "options", command);
  if (!options) return Error{options.error()};
  return read_optional_uint(*options, "maxBytes", "options", command);
}

using Body = std::function<Result<Json>(const Json& args)>;

}  // namespace

void register_fs_commands(CommandRegistry& registry, FsScope& scope, TaskRunner& runner, fs::Watcher& watcher) {
  auto add = [&registry, &runner](std::string_view command, Body body) {
    registry.add_async("plugin:fs|" + std::string(command),
                       [&runner, body = std::move(body)](const Json& args, Reply reply) {
                         runner.run([body, args]() { return body(args); }, std::move(reply));
                       });
  };

  add("read_dir", [&scope](const Json& args) -> Result<Json> {
    auto path = scoped_path(scope, args, "path", "read_dir");
    if (!path) return Error{path.error()};
    auto entries = fs::read_dir(scope, *path);
    if (!entries) return Error{entries.error()};
    Json out = Json::array();
    for (const auto& e : *entries) {
      out.push_back(
          Json{{"name", e.name}, {"isDirectory", e.is_directory}, {"isFile", e.is_file}, {"isSymlink", e.is_symlink}});
    }
    return out;
  });

  add("mkdir", [&scope](const Json& args) -> Result<Json> {
    auto path = scoped_path(scope, args, "path", "mkdir");
    if (!path) return Error{path.error()};
    auto options = read_options_arg(args, "options", "mkdir");
    if (!options) return Error{options.error()};
    auto recursive = read_optional_bool(*options, "recursive", "options", "mkdir");
    if (!recursive) return Error{recursive.error()};
    auto mode = read_optional_uint(*options, "mode", "options", "mkdir");
    if (!mode) return Error{mode.error()};
    if (*mode && **mode > 07777) return Error{arg_error("options", "mkdir", "mode must be a permission value up to 0o7777")};
    auto made = fs::make_dir(scope, *path, recursive->value_or(false), static_cast<mode_t>(mode->value_or(0777)));
    if (!made) return Error{made.error()};
    return Json(nullptr);
  });

  add("remove", [&scope](const Json& args) -> Result<Json> {
    auto path = scoped_path(scope, args, "path", "remove");
    if (!path) return Error{path.error()};
    auto options = read_options_arg(args, "options", "remove");
    if (!options) return Error{options.error()};
    auto recursive = read_optional_bool(*options, "recursive", "options", "remove");
    if (!recursive) return Error{recursive.error()};
    auto removed = fs::remove_path(scope, *path, recursive->value_or(false));
    if (!removed) return Error{removed.error()};
    return Json(nullptr);
  });

  add("rename", [&scope](const Json& args) -> Result<Json> {
    auto from = scoped_path(scope, args, "oldPath", "rename");
    if (!from) return Error{from.error()};
    auto to = scoped_path(scope, args, "newPath", "rename");
    if (!to) return Error{to.error()};
    auto renamed = fs::rename_path(scope, *from, *to);
    if (!renamed) return Error{renamed.error()};
    return Json(nullptr);
  });

  // Commands that also take a batch ({paths} instead of {path}): listing and
  // indexing thousands of notes at start-up would otherwise pay a bridge
  // round trip per file. Each path is checked and answered on its own.
  using One = std::function<Result<Json>(const std::string& path, const Json& args)>;
  auto batchable = [&add, &scope](std::string_view command, One one) {
    add(command, [&scope, command, one](const Json& args) -> Result<Json> {
      auto checked = [&](const std::string& raw) -> Result<Json> {
        auto path = admitted_path(scope, raw);
        if (!path) return Error{path.error()};
        return one(*path, args);
      };
      if (args.is_object() && args.contains("paths") && !args.contains("path")) {
        auto paths = read_path_list(args, "paths", command);
        if (!paths) return Error{paths.error()};
        fs::SameFolderBatch batch;
        Json out = Json::array();
        for (const auto& raw : *paths) {
          auto r = checked(raw);
          out.push_back(r ? std::move(*r) : Json{{"error", r.error()}});
        }
        return out;
      }
      auto raw = read_path_arg(args, "path", command);
      if (!raw) return Error{raw.error()};
      return checked(*raw);
    });
  };

  batchable("stat", [&scope](const std::string& path, const Json&) -> Result<Json> {
    auto info = fs::stat_path(scope, path);
    if (!info) return Error{info.error()};
    return to_json(*info);
  });

  batchable("exists", [&scope](const std::string& path, const Json&) -> Result<Json> {
    auto found = fs::exists(scope, path);
    if (!found) return Error{found.error()};
    return Json(*found);
  });

  auto read = [&scope](std::string_view command, bool text) {
    return [&scope, command, text](const std::string& path, const Json& args) -> Result<Json> {
      auto max = read_max_bytes(args, command);
      if (!max) return Error{max.error()};
      auto bytes = fs::read_bytes(scope, path, *max);
      if (!bytes) return Error{bytes.error()};
      if (!text) return Json(fs::base64_encode(*bytes));
      if (*max) return Json(fs::decode_utf8_lossy(*bytes));
      if (!fs::is_valid_utf8(*bytes)) return Error{"failed to read " + path + ": stream did not contain valid UTF-8"};
      return Json(std::move(*bytes));
    };
  };
  batchable("read_file", read("read_file", false));
  batchable("read_text_file", read("read_text_file", true));

  auto write = [&scope](std::string_view command, bool text) {
    return [&scope, command, text](const Json& args) -> Result<Json> {
      auto request = read_write_request(scope, args, command);
      if (!request) return Error{request.error()};
      auto data = read_string_arg(args, "data", command);
      if (!data) return Error{data.error()};
      std::string bytes;
      if (text) {
        bytes = std::move(*data);
      } else {
        auto decoded = fs::base64_decode(*data);
        if (!decoded) return Error{arg_error("data", command, "invalid base64")};
        bytes = std::move(*decoded);
      }
      auto written = fs::write_bytes(scope, request->path, bytes, request->mode, request->create_mode);
      if (!written) return Error{written.error()};
      return Json(nullptr);
    };
  };
  add("write_file", write("write_file", false));
  add("write_text_file", write("write_text_file", true));

  add("watch", [&scope, &watcher](const Json& args) -> Result<Json> {
    auto raw = read_path_list(args, "paths", "watch");
    if (!raw) return Error{raw.error()};
    fs::WatchSpec spec;
    for (const auto& path : *raw) {
      if (auto inside = scope.check(path); !inside) return Error{inside.error()};
      auto normal = normalize_absolute_path(path);
      if (!normal) return Error{"forbidden path: " + path};
      spec.paths.push_back(std::move(*normal));
    }
    auto options = read_options_arg(args, "options", "watch");
    if (!options) return Error{options.error()};
    auto recursive = read_optional_bool(*options, "recursive", "options", "watch");
    if (!recursive) return Error{recursive.error()};
    auto delay = read_optional_uint(*options, "delayMs", "options", "watch");
    if (!delay) return Error{delay.error()};
    spec.recursive = recursive->value_or(false);
    spec.delay = std::chrono::milliseconds(
        std::min<std::uint64_t>(delay->value_or(250), static_cast<std::uint64_t>(fs::kMaxWatchDelay.count())));
    auto id = watcher.watch(spec);
    if (!id) return Error{id.error()};
    return Json(*id);
  });

  add("unwatch", [&watcher](const Json& args) -> Result<Json> {
    if (!args.is_object() || !args.contains("id")) {
      return Error{arg_error("id", "unwatch", "command unwatch missing required key id")};
    }
    auto id = read_optional_uint(args, "id", "id", "unwatch");
    if (!id || !*id || **id > UINT32_MAX) {
      return Error{arg_error("id", "unwatch", invalid_type(args["id"], "a watch id"))};
    }
    watcher.unwatch(static_cast<std::uint32_t>(**id));
    return Json(nullptr);
  });
}

}  // namespace tarnel
