#include "gtk/facilities/facilities.h"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>
#include <thread>

#include "core/facilities/task_runner.h"
#include "core/facilities/fs_commands.h"
#include "core/fs/watcher.h"
#include "gtk/facilities/facility_parts.h"

namespace tarnel {

void MainThreadQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(fn));
  if (scheduled_) return;
  scheduled_ = true;
  // One idle source per batch: with thousands of replies in flight, a
  // source per reply would cost more than the replies.
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadQueue::drain, this, nullptr);
}

gboolean MainThreadQueue::drain(gpointer self) {
  auto* queue = static_cast<MainThreadQueue*>(self);
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mutex_);
    batch.swap(queue->pending_);
    queue->scheduled_ = false;
  }
  for (auto& fn : batch) fn();
  // Each worker thread that answered a burst of calls (a large listing, a
  // folder's metadata) keeps the memory it used in its own allocator arena.
  // Once the calls have been quiet for a while it goes back to the system.
  if (queue->give_back_source_ != 0) g_source_remove(queue->give_back_source_);
  queue->give_back_source_ = g_timeout_add_seconds(2, &MainThreadQueue::give_back_memory, queue);
  return G_SOURCE_REMOVE;
}

gboolean MainThreadQueue::give_back_memory(gpointer self) {
  static_cast<MainThreadQueue*>(self)->give_back_source_ = 0;
#if defined(__GLIBC__)
  // Trimming walks every arena: off the main thread, so typing never waits on it.
  g_thread_unref(g_thread_new(
      "tarnel-trim",
      [](gpointer) -> gpointer {
        malloc_trim(0);
        return nullptr;
      },
      nullptr));
#endif
  return G_SOURCE_REMOVE;
}

MainThreadQueue::~MainThreadQueue() {
  if (give_back_source_ != 0) g_source_remove(give_back_source_);
}

struct Facilities {
  FacilityContext ctx;
  std::unique_ptr<ThreadPoolRunner> runner;
  std::unique_ptr<fs::Watcher> watcher;
};

void FacilitiesDeleter::operator()(Facilities* facilities) const { std::default_delete<Facilities>()(facilities); }

namespace {

std::optional<std::string> user_dir(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  if (dir == nullptr) return std::nullopt;
  return std::string(dir);
}

std::optional<std::string> resolve_directory(const FacilityHost& host, std::string_view name) {
  auto under = [](const char* base, const std::string& id) { return std::string(base) + "/" + id; };
  const std::string& id = host.app.identifier;
  if (name == "appData" || name == "appLocalData") return host.app_data_dir;
  if (name == "appConfig") return under(g_get_user_config_dir(), id);
  if (name == "appCache") return under(g_get_user_cache_dir(), id);
  if (name == "appLog") return under(g_get_user_data_dir(), id) + "/logs";
  if (name == "home") return std::string(g_get_home_dir());
  if (name == "data") return std::string(g_get_user_data_dir());
  if (name == "config") return std::string(g_get_user_config_dir());
  if (name == "cache") return std::string(g_get_user_cache_dir());
  if (name == "temp") return std::string(g_get_tmp_dir());
  if (name == "document") return user_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return user_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "desktop") return user_dir(G_USER_DIRECTORY_DESKTOP);
  if (name == "picture") return user_dir(G_USER_DIRECTORY_PICTURES);
  return std::nullopt;
}

void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer user_data) {
  // A page that is replaced (reload, a restarted web process) can no
  // longer hear its sockets or its hot keys, and the new page does not know
  // them.
  if (event != WEBKIT_LOAD_STARTED) return;
  auto* ctx = static_cast<FacilityContext*>(user_data);
  if (ctx->websockets) ctx->websockets->drop_all();
  if (ctx->hot_keys) ctx->hot_keys->drop_all();
}

void on_window_added(GtkApplication* /*app*/, GtkWindow* window, gpointer user_data) {
  follow_window(*static_cast<FacilityContext*>(user_data), window);
}

}  // namespace

void attach_page_sockets(FacilityContext& ctx, WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &ctx);
}

FacilitiesPtr register_facilities(CommandRegistry& registry, FsScope& scope, EventSink& events, FacilityHost host) {
  FacilitiesPtr facilities(std::make_unique<Facilities>().release());
  Facilities& f = *facilities;
  f.ctx.scope = &scope;
  f.ctx.events = &events;
  f.ctx.host = std::move(host);
  FacilityContext* ctx = &f.ctx;

  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2U, 8U);
  f.runner = std::make_unique<ThreadPoolRunner>(
      threads, [ctx](std::function<void()> fn) { ctx->main_thread.post(std::move(fn)); },
      /*serialize_results=*/true);
  f.watcher = std::make_unique<fs::Watcher>([ctx](std::uint32_t id, std::vector<std::string> paths) {
    ctx->main_thread.post([ctx, id, paths = std::move(paths)]() {
      ctx->events->emit(kFsWatchEvent, Json{{"id", id}, {"paths", paths}});
    });
  });

  register_fs_commands(registry, scope, *f.runner, *f.watcher);
  register_path_commands(registry, [ctx](std::string_view name) { return resolve_directory(ctx->host, name); });
  register_app_commands(registry, ctx->host.app);
  register_dialog_commands(registry, *ctx);
  register_opener_commands(registry, *ctx);
  register_window_commands(registry, *ctx);
  register_global_shortcut_commands(registry, *ctx);
  ctx->websockets = std::make_unique<WebSocketClient>(
      WebSocketPolicy{ctx->host.service_origin, ctx->host.test_hooks, kDefaultMaxWebSocketPayload}, events);
  ctx->websockets->register_commands(registry);

  if (ctx->host.application != nullptr) {
    g_signal_connect(ctx->host.application, "window-added", G_CALLBACK(on_window_added), ctx);
    for (GList* w = gtk_application_get_windows(ctx->host.application); w != nullptr; w = w->next) {
      follow_window(*ctx, GTK_WINDOW(w->data));
    }
  }
  return facilities;
}

}  // namespace tarnel
