// The GTK facilities' pieces, shared between their files.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/facilities/global_shortcuts.h"
#include "core/facilities/websocket_client.h"
#include "gtk/facilities/facilities.h"
#include "gtk/gobject_ptr.h"

namespace tarnel {

/// Carries work from any thread to the main loop; everything posted
/// before one turn of the loop runs in that turn, in order.
class MainThreadQueue {
 public:
  MainThreadQueue() = default;
  ~MainThreadQueue();
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  void post(std::function<void()> fn);

 private:
  static gboolean drain(gpointer self);
  static gboolean give_back_memory(gpointer self);
  std::mutex mutex_;
  std::vector<std::function<void()>> pending_;
  bool scheduled_ = false;
  guint give_back_source_ = 0;  // main thread only
};

/// Shared by the GTK facilities for the life of the process.
struct FacilityContext {
  FsScope* scope = nullptr;
  EventSink* events = nullptr;
  FacilityHost host;
  MainThreadQueue main_thread;
  /// The page's sockets; they go with the page that opened them.
  std::unique_ptr<WebSocketClient> websockets;
  /// The page's system-wide hot keys; they go with the page that registered
  /// them. The table is declared after its backend, so it goes first.
  std::unique_ptr<HotKeyBackend> hot_key_backend;
  std::unique_ptr<GlobalShortcutTable> hot_keys;

  /// For the asynchronous calls made for the page (launching, the file
  /// manager): cancelled when the window goes, since their answers would
  /// reach no page, and replaced for the next window.
  [[nodiscard]] GCancellable* window_work() const { return window_work_.get(); }
  void cancel_window_work() {
    g_cancellable_cancel(window_work_.get());
    window_work_.reset(g_cancellable_new());
  }

 private:
  GObjectPtr<GCancellable> window_work_{g_cancellable_new()};
};

void register_dialog_commands(CommandRegistry& registry, FacilityContext& ctx);
void register_opener_commands(CommandRegistry& registry, FacilityContext& ctx);
void register_window_commands(CommandRegistry& registry, FacilityContext& ctx);
void register_global_shortcut_commands(CommandRegistry& registry, FacilityContext& ctx);
/// Follows `window` (resize events) and its web view (file drops).
void follow_window(FacilityContext& ctx, GtkWindow* window);
void attach_file_drops(FacilityContext& ctx, WebKitWebView* view);
/// Drops the page's sockets whenever `view` starts loading a page.
void attach_page_sockets(FacilityContext& ctx, WebKitWebView* view);

}  // namespace tarnel
