#include "core/shell/dispatcher.h"

#include <memory>
#include <string>

#include "core/scope/path_grants.h"
#include "core/shell/shell_commands.h"

namespace tarnel {
namespace {

class ShellCommands final : public ShellCommandHandlers {
 public:
  ShellCommands(ShellCore& core, ShellServices services) : core_(core), services_(std::move(services)) {}

  Status allow_paths(AllowPathsArgs args) override {
    // The page grants its sources again at every start: only a path the
    // person chose in this run (a dialog, a drop) is granted for what is
    // there now, so a folder swapped for a link since keeps leading nowhere.
    const FsScope* scope = services_.scope;
    return grant_scope(*services_.grants, args.paths,
                       [scope](const std::string& path) { return scope != nullptr && scope->chosen(path); });
  }

  Status move_to_trash(MoveToTrashArgs args) override {
    // The page may move only what it may delete.
    if (services_.scope == nullptr) return Error{"forbidden path: " + args.path};
    if (auto inside = services_.scope->check(args.path); !inside) return Error{inside.error()};
    return services_.trash->move_to_trash(*normalize_absolute_path(args.path));
  }

  Result<std::vector<std::string>> take_pending_open_files() override { return core_.take_pending_open_files(); }

  Result<std::vector<MenuAction>> frontend_ready() override { return core_.frontend_ready(); }

  Status confirm_quit() override {
    core_.confirm_quit();
    return ok_status();
  }

  Status set_tray_state(SetTrayStateArgs args) override {
    // Stored before the rebuild, so a failed rebuild still leaves the newest
    // payload for the next start of the menu.
    core_.state().tray.with([&args](TrayStatePayload& stored) { stored = args.state; });
    return services_.tray->rebuild(args.state);
  }

  Status focus_main_window() override { return core_.show_main_window(); }

  // The keychain's three run on its worker thread: they touch nothing but
  // the keychain.
  Status keychain_set(KeychainSetArgs args) override {
    return services_.keychain->set(args.service, args.account, args.secret);
  }
  Result<std::optional<std::string>> keychain_get(KeychainGetArgs args) override {
    return services_.keychain->get(args.service, args.account);
  }
  Status keychain_delete(KeychainDeleteArgs args) override {
    return services_.keychain->remove(args.service, args.account);
  }

  Status credentials_file_set(CredentialsFileSetArgs args) override {
    return services_.credentials_file->set(args.service, args.account, args.secret);
  }
  Result<std::optional<std::string>> credentials_file_get(CredentialsFileGetArgs args) override {
    return services_.credentials_file->get(args.service, args.account);
  }
  Status credentials_file_delete(CredentialsFileDeleteArgs args) override {
    return services_.credentials_file->remove(args.service, args.account);
  }

  Result<std::optional<std::string>> resolve_library_attachment(ResolveLibraryAttachmentArgs args) override {
    AttachmentRequest request;
    request.root = std::move(args.root);
    request.note_path = std::move(args.notePath);
    request.requested_path = std::move(args.requestedPath);
    request.indexed_paths = std::move(args.indexedPaths);
    return services_.resolve_attachment(request);
  }

 private:
  ShellCore& core_;
  ShellServices services_;
};

}  // namespace

void register_shell_commands(CommandRegistry& registry, ShellCore& core, const ShellServices& services) {
  register_shell_commands(registry, std::make_shared<ShellCommands>(core, services), services.keychain_worker);
}

}  // namespace tarnel
