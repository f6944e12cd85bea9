/*
 * Registers the page's file commands and connects each to a file operation. A request passes
 * through three stages: a reader turns the JSON into typed arguments, the body checks the paths
 * against the scope and reads the options, and then the file operation runs. The whole chain is
 * handed to the task runner, together with the reply that takes its result. Commands that only
 * change something answer null on success. The stored handlers refer to the scope, the runner and
 * the watcher, so these three must outlive the registry's use.
 */
#include "core/facilities/fs_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/facilities/command_args.h"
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
  // Normalising comes before the scope test so that the text tested is the text the file operation
  // receives. The error quotes the path as the page sent it.
  auto normal = normalize_absolute_path(raw);
  if (!normal || !scope.admits(*normal)) return Error{"forbidden path: " + raw};
  return *normal;
}

Json to_json(const fs::FileInfo& info) {
  return Json{{"isFile", info.is_file},   {"isDirectory", info.is_directory},
              {"isSymlink", info.is_symlink}, {"size", info.size},
              {"mtime", info.mtime_ms},   {"atime", info.atime_ms},
              {"ctime", info.ctime_ms},   {"mode", info.mode},
              {"dev", info.dev},          {"ino", info.ino},
              {"nlink", info.nlink},      {"readonly", info.readonly}};
}

// `create_mode` stays empty when the page gives no mode, which keeps "not given" apart from a mode
// of 0.
struct WriteRequest {
  fs::WriteMode mode = fs::WriteMode::kTruncate;
  std::optional<mode_t> create_mode;
};

// Flags that are absent, null or false count the same, so empty options mean a truncating write
// with no explicit mode.
Result<WriteRequest> read_write_options(const Json& options, std::string_view command) {
  WriteRequest out;
  auto create_new = read_optional_bool(options, "createNew", "options", command);
  if (!create_new) return Error{create_new.error()};
  auto append = read_optional_bool(options, "append", "options", command);
  if (!append) return Error{append.error()};
  auto atomic = read_optional_bool(options, "atomic", "options", command);
  if (!atomic) return Error{atomic.error()};
  auto mode = read_optional_uint(options, "mode", "options", command);
  if (!mode) return Error{mode.error()};
  // Counts the flags that are true: append with atomic makes 2 and is refused, while createNew
  // true with append false makes 1 and passes. As at most one is left, the order of the three
  // assignments below does not matter.
  int chosen = (create_new->value_or(false) ? 1 : 0) + (append->value_or(false) ? 1 : 0) +
               (atomic->value_or(false) ? 1 : 0);
  if (chosen > 1) {
    return Error{arg_error("options", command, "createNew, append and atomic exclude each other")};
  }
  if (create_new->value_or(false)) out.mode = fs::WriteMode::kCreateNew;
  if (append->value_or(false)) out.mode = fs::WriteMode::kAppend;
  if (atomic->value_or(false)) out.mode = fs::WriteMode::kAtomic;
  if (*mode) {
    // JSON has no octal numbers, so 0644 arrives as 420 and the limit 07777 is 4095. The range is
    // checked before the cast, which could otherwise cut a large value down to a valid-looking
    // one.
    if (**mode > 07777) return Error{arg_error("options", command, "mode must be a permission value up to 0o7777")};
    out.create_mode = static_cast<mode_t>(**mode);
  }
  return out;
}

using Body = std::function<Result<Json>(Json args)>;

// Runs `body` on the arguments `reader` made of the request; a request it
// refuses is answered with its error. The request is handed over whole, so
// a note's text moves into the arguments rather than being copied.
template <typename Args, typename Body>
std::function<Result<Json>(Json)> reading(Result<Args> (*reader)(Json), Body body) {
  // The reader consumes the request, so the body sees nothing but the typed arguments. It does not
  // run at all when the reader fails.
  return [reader, body = std::move(body)](Json args) -> Result<Json> {
    auto read = reader(std::move(args));
    if (!read) return Error{read.error()};
    return body(std::move(*read));
  };
}

}  // namespace

void register_fs_commands(CommandRegistry& registry, FsScope& scope, TaskRunner& runner, fs::Watcher& watcher) {
  // Used during registration alone, so it may hold the registry by reference. The handler it
  // stores must not capture `add` or other locals of this function by reference, because it runs
  // after they are gone.
  auto add = [&registry, &runner](std::string_view command, Body body) {
    registry.add_async("plugin:fs|" + std::string(command),
                       [&runner, body = std::move(body)](Json args, Reply reply) {
                         // The job gets a copy of `body`, since the handler stays registered for
                         // later calls, but takes the arguments over by move. Without `mutable`
                         // the captured arguments would be const and the inner move would copy
                         // them.
                         runner.run([body, args = std::move(args)]() mutable { return body(std::move(args)); },
                                    std::move(reply));
                       });
  };

  add("read_dir", reading(read_fs_read_dir_args, [&scope](const FsReadDirArgs& args) -> Result<Json> {
        auto path = admitted_path(scope, args.path);
        if (!path) return Error{path.error()};
        auto count_skipped = read_optional_bool(args.options, "countSkipped", "options", "read_dir");
        if (!count_skipped) return Error{count_skipped.error()};
        std::size_t skipped = 0;
        // `skipped` is filled in by the listing, whether or not the page asked for the count.
        auto entries = fs::read_dir(scope, *path, &skipped);
        if (!entries) return Error{entries.error()};
        // Starting from an array makes an empty folder answer [] and not null.
        Json out = Json::array();
        for (const auto& e : *entries) {
          out.push_back(Json{
              {"name", e.name}, {"isDirectory", e.is_directory}, {"isFile", e.is_file}, {"isSymlink", e.is_symlink}});
        }
        // Asked for, the names left out are counted in one last entry with an empty name (no
        // entry of a folder has one), which is neither file, folder nor link.
        if (count_skipped->value_or(false)) {
          // Added even when the count is 0, so a page that asked for it finds the count in the
          // last entry.
          out.push_back(Json{{"name", ""},
                             {"isDirectory", false},
                             {"isFile", false},
                             {"isSymlink", false},
                             {"skippedNames", skipped}});
        }
        return out;
      }));

  add("mkdir", reading(read_fs_mkdir_args, [&scope](const FsMkdirArgs& args) -> Result<Json> {
        auto path = admitted_path(scope, args.path);
        if (!path) return Error{path.error()};
        auto recursive = read_optional_bool(args.options, "recursive", "options", "mkdir");
        if (!recursive) return Error{recursive.error()};
        auto mode = read_optional_uint(args.options, "mode", "options", "mkdir");
        if (!mode) return Error{mode.error()};
        // The mode is tested here, before the narrowing cast in the call below.
        if (*mode && **mode > 07777) {
          return Error{arg_error("options", "mkdir", "mode must be a permission value up to 0o7777")};
        }
        // By default one folder is made, with mode 0777; creating missing parents has to be asked
        // for through `recursive`.
        auto made = fs::make_dir(scope, *path, recursive->value_or(false), static_cast<mode_t>(mode->value_or(0777)));
        if (!made) return Error{made.error()};
        return Json(nullptr);
      }));

  add("remove", reading(read_fs_remove_args, [&scope](const FsRemoveArgs& args) -> Result<Json> {
        auto path = admitted_path(scope, args.path);
        if (!path) return Error{path.error()};
        auto recursive = read_optional_bool(args.options, "recursive", "options", "remove");
        if (!recursive) return Error{recursive.error()};
        // Removing recursively has to be asked for: an absent or null option is passed on as
        // false.
        auto removed = fs::remove_path(scope, *path, recursive->value_or(false));
        if (!removed) return Error{removed.error()};
        return Json(nullptr);
      }));

  add("rename", reading(read_fs_rename_args, [&scope](const FsRenameArgs& args) -> Result<Json> {
        auto from = admitted_path(scope, args.oldPath);
        if (!from) return Error{from.error()};
        // Both ends are checked before anything moves, so a file can be renamed neither into nor
        // out of the scope by its path text.
        auto to = admitted_path(scope, args.newPath);
        if (!to) return Error{to.error()};
        auto renamed = fs::rename_path(scope, *from, *to);
        if (!renamed) return Error{renamed.error()};
        return Json(nullptr);
      }));

  // Commands that also take a batch ({paths} instead of {path}): listing and
  // indexing thousands of notes at start-up would otherwise pay a bridge
  // round trip per file. Each path is checked and answered on its own.
  auto batchable = [&add, &scope](std::string_view command, auto reader, auto one) {
    // `one` is copied into the stored handler because it is a parameter of this helper and ends
    // with it. The reader is passed on by value as well.
    add(command, reading(reader, [&scope, one](const auto& args) -> Result<Json> {
          auto checked = [&](const std::string& raw) -> Result<Json> {
            auto path = admitted_path(scope, raw);
            if (!path) return Error{path.error()};
            return one(*path, args);
          };
          // For a single path an error fails the whole command, unlike in a batch.
          if (!args.paths) return checked(args.path);
          // Nothing below refers to this object, so any effect it has comes from its lifetime,
          // which spans the loop.
          fs::SameFolderBatch batch;
          Json out = Json::array();
          for (const auto& raw : *args.paths) {
            auto r = checked(raw);
            // A failed path takes its place in the list as {"error": …}, so answers match the
            // request by index. With a good first path and a forbidden second one, the command
            // succeeds and the second answer is {"error": "forbidden path: …"}. An empty batch
            // answers [].
            out.push_back(r ? std::move(*r) : Json{{"error", r.error()}});
          }
          return out;
        }));
  };

  batchable("stat", read_fs_stat_args, [&scope](const std::string& path, const FsStatArgs&) -> Result<Json> {
    auto info = fs::stat_path(scope, path);
    if (!info) return Error{info.error()};
    return to_json(*info);
  });

  // A missing file is an ordinary answer of false; an error means that the question could not be
  // settled.
  batchable("exists", read_fs_exists_args, [&scope](const std::string& path, const FsExistsArgs&) -> Result<Json> {
    auto found = fs::exists(scope, path);
    if (!found) return Error{found.error()};
    return Json(*found);
  });

  // Makes the body for both read commands. The stored body keeps `command` as a view, so callers
  // must pass text that lives as long as the handler; the string literals used below do.
  auto read = [&scope](std::string_view command, bool text) {
    return [&scope, command, text](const std::string& path, const auto& args) -> Result<Json> {
      auto max = read_optional_uint(args.options, "maxBytes", "options", command);
      if (!max) return Error{max.error()};
      auto bytes = fs::read_bytes(scope, path, *max);
      if (!bytes) return Error{bytes.error()};
      // JSON strings hold text, so raw bytes travel as base64.
      if (!text) return Json(fs::base64_encode(*bytes));
      // A limit can end the data inside a multi-byte character, as one byte of the two-byte "é"
      // would, so a limited read is decoded leniently. This applies whenever maxBytes is given,
      // even if the file is shorter than that.
      if (*max) return Json(fs::decode_utf8_lossy(*bytes));
      // A whole-file read refuses invalid UTF-8. If the bad bytes were replaced instead, a page
      // that saved the text back would change the file.
      if (!fs::is_valid_utf8(*bytes)) return Error{"failed to read " + path + ": stream did not contain valid UTF-8"};
      return Json(std::move(*bytes));
    };
  };
  batchable("read_file", read_fs_read_file_args, read("read_file", false));
  batchable("read_text_file", read_fs_read_text_file_args, read("read_text_file", true));

  auto write = [&scope](std::string_view command, bool text) {
    // The arguments are taken by value so that a text can be moved out of them. Path, options and
    // data are all checked before the write, so a refused request leaves the file untouched.
    return [&scope, command, text](auto args) -> Result<Json> {
      auto path = admitted_path(scope, args.path);
      if (!path) return Error{path.error()};
      auto request = read_write_options(args.options, command);
      if (!request) return Error{request.error()};
      std::string bytes;
      if (text) {
        bytes = std::move(args.data);
      } else {
        // Only write_file carries base64. The text command stores its string as it came.
        auto decoded = fs::base64_decode(args.data);
        if (!decoded) return Error{arg_error("data", command, "invalid base64")};
        bytes = std::move(*decoded);
      }
      auto written = fs::write_bytes(scope, *path, bytes, request->mode, request->create_mode);
      if (!written) return Error{written.error()};
      return Json(nullptr);
    };
  };
  add("write_file", reading(read_fs_write_file_args, write("write_file", false)));
  add("write_text_file", reading(read_fs_write_text_file_args, write("write_text_file", true)));

  add("watch", reading(read_fs_watch_args, [&scope, &watcher](const FsWatchArgs& args) -> Result<Json> {
        fs::WatchSpec spec;
        for (const auto& path : args.paths) {
          // One path outside the scope refuses the whole request. No watch has been started by
          // then, so there is nothing to undo.
          if (auto inside = scope.check(path); !inside) return Error{inside.error()};
          auto normal = normalize_absolute_path(path);
          if (!normal) return Error{"forbidden path: " + path};
          spec.paths.push_back(std::move(*normal));
        }
        auto recursive = read_optional_bool(args.options, "recursive", "options", "watch");
        if (!recursive) return Error{recursive.error()};
        auto delay = read_optional_uint(args.options, "delayMs", "options", "watch");
        if (!delay) return Error{delay.error()};
        spec.recursive = recursive->value_or(false);
        // The delay defaults to 250 ms and is capped at kMaxWatchDelay. The cap is applied while
        // the number is still unsigned: a value such as 2^63 would turn negative if it were
        // converted to milliseconds first.
        spec.delay = std::chrono::milliseconds(
            std::min<std::uint64_t>(delay->value_or(250), static_cast<std::uint64_t>(fs::kMaxWatchDelay.count())));
        auto id = watcher.watch(spec);
        if (!id) return Error{id.error()};
        // The page keeps this id and passes it to unwatch to end the watch.
        return Json(*id);
      }));

  add("unwatch", reading(read_fs_unwatch_args, [&watcher](const FsUnwatchArgs& args) -> Result<Json> {
        // No result of this call is looked at, so the page gets null for any id the reader
        // accepts.
        watcher.unwatch(args.id);
        return Json(nullptr);
      }));
}

}  // namespace tarnel
