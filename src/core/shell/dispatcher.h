// The shell's 14 commands, as the manifest (config/commands.json) lists
// them: their arguments are read by the generated registration, in the
// command's order, and the first that fails answers the call; the command
// runs only with all of them read. Names not listed are answered
// "Command <name> not found" by the registry.
#pragma once

#include "core/bridge/registry.h"
#include "core/shell/shell_core.h"
#include "core/shell/shell_services.h"

namespace tarnel {

/// Registers "allow_paths", "move_to_trash", "take_pending_open_files",
/// "frontend_ready", "confirm_quit", "set_tray_state", "focus_main_window",
/// the three "keychain_" and three "credentials_file_" commands and
/// "resolve_library_attachment". `core` and the services must outlive the
/// registry.
void register_shell_commands(CommandRegistry& registry, ShellCore& core, const ShellServices& services);

}  // namespace tarnel
