#include "core/shell/dispatcher.h"

#include <string>

#include "core/bridge/command_args.h"

namespace tarnel {
namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Result<Json> null_or_error(const Status& status) {
  if (!status) return Error{status.error()};
  return Json(nullptr);
}

// The three commands of one secret store, under the given name prefix.
void register_secret_commands(CommandRegistry& registry, const std::string& prefix, SecretStore* store) {
  registry.add(prefix + "set", [store, name = prefix + "set"](const Json& args) -> Result<Json> {
    auto service = read_string_arg(args, "service", name);
    if (!service) return Error{service.error()};
    auto account = read_string_arg(args, "account", name);
    if (!account) return Error{account.error()};
    auto secret = read_string_arg(args, "secret", name);
    if (!secret) return Error{secret.error()};
    return null_or_error(store->set(*service, *account, *secret));
  });
  registry.add(prefix + "get", [store, name = prefix + "get"](const Json& args) -> Result<Json> {
    auto service = read_string_arg(args, "service", name);
    if (!service) return Error{service.error()};
    auto account = read_string_arg(args, "account", name);
    if (!account) return Error{account.error()};
    auto value = store->get(*service, *account);
    if (!value) return Error{value.error()};
    return optional_text(*value);
  });
  registry.add(prefix + "delete", [store, name = prefix + "delete"](const Json& args) -> Result<Json> {
    auto service = read_string_arg(args, "service", name);
    if (!service) return Error{service.error()};
    auto account = read_string_arg(args, "account", name);
    if (!account) return Error{account.error()};
    return null_or_error(store->remove(*service, *account));
  });
}

}  // namespace

void register_shell_commands(CommandRegistry& registry, ShellCore& core, const ShellServices& services) {
  registry.add("allow_paths", [grants = services.grants](const Json& args) -> Result<Json> {
    auto paths = read_path_list(args, "paths", "allow_paths");
    if (!paths) return Error{paths.error()};
    return null_or_error(grant_scope(*grants, *paths));
  });

  registry.add("move_to_trash", [trash = services.trash, scope = services.scope](const Json& args) -> Result<Json> {
    auto path = read_path_arg(args, "path", "move_to_trash");
    if (!path) return Error{path.error()};
    // The page may move only what it may delete.
    if (scope == nullptr) return Error{"forbidden path: " + *path};
    if (auto inside = scope->check(*path); !inside) return Error{inside.error()};
    return null_or_error(trash->move_to_trash(*normalize_absolute_path(*path)));
  });

  registry.add("take_pending_open_files", [&core](const Json&) -> Result<Json> {
    Json out = Json::array();
    for (auto& path : core.take_pending_open_files()) out.push_back(std::move(path));
    return out;
  });

  registry.add("frontend_ready", [&core](const Json&) -> Result<Json> {
    Json out = Json::array();
    for (const auto& action : core.frontend_ready()) out.push_back(action.to_json());
    return out;
  });

  registry.add("confirm_quit", [&core](const Json&) -> Result<Json> {
    core.confirm_quit();
    return Json(nullptr);
  });

  registry.add("set_tray_state", [&core, tray = services.tray](const Json& args) -> Result<Json> {
    constexpr std::string_view kName = "set_tray_state";
    auto raw = require_arg(args, "state", kName);
    if (!raw) return Error{raw.error()};
    auto payload = TrayStatePayload::deserialize(**raw);
    if (!payload) return Error{arg_error("state", kName, payload.error())};
    // Stored before the rebuild, so a failed rebuild still leaves the newest
    // payload for the next start of the menu.
    core.state().tray.with([&payload](TrayStatePayload& stored) { stored = *payload; });
    return null_or_error(tray->rebuild(*payload));
  });

  registry.add("focus_main_window", [&core](const Json&) -> Result<Json> {
    return null_or_error(core.show_main_window());
  });

  register_secret_commands(registry, "keychain_", services.keychain);
  register_secret_commands(registry, "credentials_file_", services.credentials_file);

  registry.add("resolve_library_attachment",
               [resolve = services.resolve_attachment](const Json& args) -> Result<Json> {
                 constexpr std::string_view kName = "resolve_library_attachment";
                 AttachmentRequest request;
                 auto root = read_path_arg(args, "root", kName);
                 if (!root) return Error{root.error()};
                 auto note = read_path_arg(args, "notePath", kName);
                 if (!note) return Error{note.error()};
                 auto requested = read_path_arg(args, "requestedPath", kName);
                 if (!requested) return Error{requested.error()};
                 auto indexed = read_path_list(args, "indexedPaths", kName);
                 if (!indexed) return Error{indexed.error()};
                 request.root = std::move(*root);
                 request.note_path = std::move(*note);
                 request.requested_path = std::move(*requested);
                 request.indexed_paths = std::move(*indexed);
                 auto found = resolve(request);
                 if (!found) return Error{found.error()};
                 return optional_text(*found);
               });
}

}  // namespace tarnel
