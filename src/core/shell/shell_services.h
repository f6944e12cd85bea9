// The services behind the shell's own commands that reach outside the
// process: the Trash, the keychain, the development credentials file, the
// status item's menu and attachment lookup. Each has a platform adapter and
// an in-memory fake for tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/scope/fs_scope.h"
#include "core/scope/path_grants.h"
#include "core/shell/shell_commands.h"
#include "core/shell/tray_payload.h"

namespace tarnel {

class Trash {
 public:
  virtual ~Trash() = default;
  /// Moves the file to the user's Trash, restorable from there; never deletes.
  virtual Status move_to_trash(const std::string& path) = 0;
};

/// Secrets addressed by service and account.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Status set(const std::string& service, const std::string& account, const std::string& secret) = 0;
  /// Nothing when there is no such item.
  virtual Result<std::optional<std::string>> get(const std::string& service, const std::string& account) = 0;
  /// Succeeds also when there is no such item.
  virtual Status remove(const std::string& service, const std::string& account) = 0;
};

class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
  /// Builds the status item's menu from `payload` and attaches it.
  virtual Status rebuild(const TrayStatePayload& payload) = 0;
};

struct AttachmentRequest {
  std::string root;
  std::string note_path;
  std::string requested_path;
  std::vector<std::string> indexed_paths;
};

using AttachmentResolver = std::function<Result<std::optional<std::string>>(const AttachmentRequest&)>;

/// Everything the command dispatcher needs besides the shell core.
struct ShellServices {
  PathGrants* grants = nullptr;
  /// The page's file-system scope: "move_to_trash" reaches nothing outside it.
  const FsScope* scope = nullptr;
  Trash* trash = nullptr;
  SecretStore* keychain = nullptr;
  /// Where the keychain's calls run: the system's secret service may take a
  /// while to start or wait on the person unlocking it, and the window must
  /// keep painting and taking input meanwhile. One call at a time, in the
  /// order they came, so a read sees every write before it.
  ShellWorker keychain_worker;
  SecretStore* credentials_file = nullptr;
  TrayMenu* tray = nullptr;
  AttachmentResolver resolve_attachment;
};

}  // namespace tarnel
