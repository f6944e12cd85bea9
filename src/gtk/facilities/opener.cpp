// The opener facility: URLs in the user's default application, and files
// shown in the file manager.
//
//   open_url {url}            web and contact URLs, and files inside the grants that
//                             would not run (core/scope/opener_target.h)
//   reveal_item_in_dir {path} the file selected in its folder (org.freedesktop.FileManager1
//                             ShowItems); without a file manager service, the folder is opened
#include <gio/gio.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "core/facilities/command_args.h"
#include "core/fs/fs_ops.h"
#include "core/scope/path_grants.h"
#include "gtk/facilities/facility_parts.h"
#include "gtk/gobject_ptr.h"

namespace tarnel {
namespace {

// Carries the page's reply across the asynchronous launch. launch_default hands it over as user
// data and on_launched takes it back, so it must be allocated once for each launch.
struct PendingLaunch {
  Reply reply;
};

void on_launched(GObject* /*source*/, GAsyncResult* result, gpointer user_data) {
  // Ownership comes back here, so the pending launch is freed on either return below.
  auto pending = take_user_data<PendingLaunch>(user_data);
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    pending->reply(Json(nullptr));
    return;
  }
  pending->reply(Error{error != nullptr ? error->message : "could not open"});
}

// Cancelling does not drop the reply: GIO still calls on_launched, with a cancelled error, and the
// page gets that message.
void launch_default(const std::string& uri, GCancellable* cancellable, Reply reply) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, cancellable, on_launched,
      give_user_data(std::make_unique<PendingLaunch>(PendingLaunch{std::move(reply)})));
}

// What on_shown needs to answer, or to fall back to opening the folder. It holds its own reference
// to the cancellable because cancel_window_work replaces the context's one while the D-Bus call
// may still be in flight; the fallback launch then stays tied to the window that asked.
struct PendingReveal {
  std::string folder_uri;
  GObjectPtr<GCancellable> cancellable;
  Reply reply;
};

void on_shown(GObject* source, GAsyncResult* result, gpointer user_data) {
  auto pending = take_user_data<PendingReveal>(user_data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (answer != nullptr) {
    pending->reply(Json(nullptr));
    return;
  }
  // A cancelled call means the window went, so no folder is opened for it. Other errors, the
  // call's timeout included, go on to the folder launch, which takes over the reply.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    pending->reply(Error{error->message});
    return;
  }
  // No file manager answers the standard interface: open the folder.
  launch_default(pending->folder_uri, pending->cancellable.get(), std::move(pending->reply));
}

std::string file_uri(const std::string& path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

}  // namespace

// A kUrl target is launched as it stands; other kinds are taken as a path and converted first.
void launch_opener_target(const OpenerTarget& target, GCancellable* cancellable, Reply reply) {
  if (target.kind == OpenerTarget::Kind::kUrl) return launch_default(target.value, cancellable, std::move(reply));
  std::string uri = file_uri(target.value);
  if (uri.empty()) return reply(Error{"cannot open " + target.value});
  launch_default(uri, cancellable, std::move(reply));
}

void register_opener_commands(CommandRegistry& registry, FacilityContext& ctx) {
  FacilityContext* c = &ctx;
  registry.add_async("plugin:opener|open_url", [c](const Json& args, Reply reply) {
    auto read = read_opener_open_url_args(args);
    if (!read) return reply(Error{read.error()});
    const std::string* url = &read->url;
    // Without the host's hook every URL is refused.
    if (!c->host.opener_target) return reply(Error{"Not allowed to open url " + *url});
    auto target = c->host.opener_target(*url);
    if (!target) return reply(Error{target.error()});
    launch_opener_target(*target, c->window_work(), std::move(reply));
  });

  registry.add_async("plugin:opener|reveal_item_in_dir", [c](const Json& args, Reply reply) {
    auto read = read_opener_reveal_item_in_dir_args(args);
    if (!read) return reply(Error{read.error()});
    const std::string* raw = &read->path;
    // The scope is asked before lstat, so a refused path gets the scope's error whether or not the
    // file exists.
    if (auto inside = c->scope->check(*raw); !inside) return reply(Error{inside.error()});
    auto path = normalize_absolute_path(*raw);
    if (!path) return reply(Error{"forbidden path: " + *raw});
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone can still be revealed.
    if (::lstat(path->c_str(), &st) != 0) return reply(Error{fs::os_error("reveal", *path, errno)});
    GCharPtr folder(g_path_get_dirname(path->c_str()));
    std::string item = file_uri(*path);
    std::string folder_uri = file_uri(folder.get());
    if (item.empty() || folder_uri.empty()) return reply(Error{"cannot reveal " + *path});

    GDBusConnection* bus = c->host.application != nullptr
                               ? g_application_get_dbus_connection(G_APPLICATION(c->host.application))
                               : nullptr;
    if (bus == nullptr) return launch_default(folder_uri, c->window_work(), std::move(reply));
    // The "^as" format needs the null terminator. g_variant_new copies the strings, so these
    // locals may go before the call ends.
    const char* items[] = {item.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, c->window_work(), on_shown,
                           give_user_data(std::make_unique<PendingReveal>(
                               PendingReveal{folder_uri, ref_object(c->window_work()), std::move(reply)})));
  });
}

}  // namespace tarnel
