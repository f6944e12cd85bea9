// The update facility ("plugin:updater|…") and the process facility's
// restart ("plugin:process|restart").
//
//   updater|check {}                       -> UpdateMetadata {rid, currentVersion,
//        version, date?, body?} when the feed offers a newer version, else null
//   updater|download_and_install {rid, onEvent} -> null once the package is
//        downloaded, verified and installed over the program; the download's
//        reports go out as kUpdaterDownloadEvent {channel: onEvent, message}
//   process|restart {}                     -> replaces the process with the
//        program file it was started from; answers only when that fails,
//        and then this process runs on as before
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "core/bridge/registry.h"
#include "core/facilities/update_feed.h"

namespace tarnel {

/// The updater's build settings and the running program.
struct UpdaterHost {
  std::vector<std::string> endpoints;
  std::string pubkey;  ///< base64 of a minisign public-key file
  std::string current_version;
  updater::FeedTarget target;
  /// The file to replace: the program as it was started.
  std::string program_path;
};

/// Call first thing in the process: keeps the program's file (resolved from
/// /proc/self/exe) and its arguments, which a restart executes again.
void remember_program(int argc, char** argv);
/// The program file kept by remember_program.
const std::string& remembered_program();

/// The feed target of this build: "linux" and the processor it was built
/// for, with the package kind the build marked.
updater::FeedTarget this_feed_target();

/// Registers check and download_and_install; their network work runs on
/// threads of its own and answers on the main thread. `events` must
/// outlive the registry's use.
void register_updater_commands(CommandRegistry& registry, EventSink& events, UpdaterHost host);

/// Registers restart: the remembered program is checked, the name
/// `application` owns on the session bus is given up and the program is
/// executed with its arguments. When that fails the name is taken back and
/// the program an update replaced is put back (see update_program.h).
void register_process_commands(CommandRegistry& registry, GApplication* application);

}  // namespace tarnel
