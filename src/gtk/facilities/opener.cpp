// The opener facility: URLs in the user's default application, and files
// shown in the file manager.
//
//   open_url {url}            only URLs inside the opener's scope ("Not allowed to open url <url>")
//   reveal_item_in_dir {path} the file selected in its folder (org.freedesktop.FileManager1
//                             ShowItems); without a file manager service, the folder is opened
#include <gio/gio.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "core/bridge/command_args.h"
#include "core/fs/fs_ops.h"
#include "core/scope/path_grants.h"
#include "gtk/facilities/facility_parts.h"
#include "gtk/gobject_ptr.h"

namespace tarnel {
namespace {

struct PendingLaunch {
  Reply reply;
};

void on_launched(GObject* /*source*/, GAsyncResult* result, gpointer user_data) {
  std::unique_ptr<PendingLaunch> pending(static_cast<PendingLaunch*>(user_data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    pending->reply(Json(nullptr));
    return;
  }
  std::string message = error != nullptr ? error->message : "could not open";
  g_clear_error(&error);
  pending->reply(Error{message});
}

void launch_default(const std::string& uri, Reply reply) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched,
                                          new PendingLaunch{std::move(reply)});
}

struct PendingReveal {
  std::string folder_uri;
  Reply reply;
};

void on_shown(GObject* source, GAsyncResult* result, gpointer user_data) {
  std::unique_ptr<PendingReveal> pending(static_cast<PendingReveal*>(user_data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (answer != nullptr) {
    g_variant_unref(answer);
    pending->reply(Json(nullptr));
    return;
  }
  g_clear_error(&error);
  // No file manager answers the standard interface: open the folder.
  launch_default(pending->folder_uri, std::move(pending->reply));
}

std::string file_uri(const std::string& path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

}  // namespace

void register_opener_commands(CommandRegistry& registry, FacilityContext& ctx) {
  FacilityContext* c = &ctx;
  registry.add_async("plugin:opener|open_url", [c](const Json& args, Reply reply) {
    auto url = read_string_arg(args, "url", "open_url");
    if (!url) return reply(Error{url.error()});
    if (!c->host.check_open_url) return reply(Error{"Not allowed to open url " + *url});
    if (auto allowed = c->host.check_open_url(*url); !allowed) return reply(Error{allowed.error()});
    launch_default(*url, std::move(reply));
  });

  registry.add_async("plugin:opener|reveal_item_in_dir", [c](const Json& args, Reply reply) {
    auto raw = read_path_arg(args, "path", "reveal_item_in_dir");
    if (!raw) return reply(Error{raw.error()});
    if (auto inside = c->scope->check(*raw); !inside) return reply(Error{inside.error()});
    auto path = normalize_absolute_path(*raw);
    if (!path) return reply(Error{"forbidden path: " + *raw});
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0) return reply(Error{fs::os_error("reveal", *path, errno)});
    GCharPtr folder(g_path_get_dirname(path->c_str()));
    std::string item = file_uri(*path);
    std::string folder_uri = file_uri(folder.get());
    if (item.empty() || folder_uri.empty()) return reply(Error{"cannot reveal " + *path});

    GDBusConnection* bus = c->host.application != nullptr
                               ? g_application_get_dbus_connection(G_APPLICATION(c->host.application))
                               : nullptr;
    if (bus == nullptr) return launch_default(folder_uri, std::move(reply));
    const char* items[] = {item.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_shown,
                           new PendingReveal{folder_uri, std::move(reply)});
  });
}

}  // namespace tarnel
