// The main window's life cycle and the quit handshake.
#include <utility>

#include "core/shell/shell_core.h"

namespace tarnel {

bool ShellCore::handle_window_event(std::string_view label, WindowEvent event) {
  if (label != "main") return false;
  switch (event) {
    case WindowEvent::kCloseRequested:
      // The application lives on in its status item: closing only hides.
      platform_.hide_main_window();
      return true;
    case WindowEvent::kDestroyed:
      state_.lifecycle.with([](FrontendLifecycle& l) { l.ready = false; });
      return false;
    case WindowEvent::kOther:
      return false;
  }
  return false;
}

Status ShellCore::show_main_window() {
  if (!platform_.main_window_exists()) {
    // Cleared first, so that a failure below still leaves the page counted
    // as not ready and menu actions queue for the rebuilt page.
    state_.lifecycle.with([](FrontendLifecycle& l) { l.ready = false; });
    const WindowDefinition* definition = context_ == nullptr ? nullptr : context_->find_window("main");
    if (definition == nullptr) return Error{std::string(kMissingWindowDefinition)};
    WindowDefinition copy = *definition;
    if (auto built = platform_.build_main_window(copy); !built) return built;
  }
  if (auto status = platform_.show_main_window(); !status) return status;
  if (auto status = platform_.unminimize_main_window(); !status) return status;
  return platform_.focus_main_window();
}

std::vector<MenuAction> ShellCore::frontend_ready() {
  auto [actions, restart_reason] = state_.lifecycle.with([](FrontendLifecycle& l) {
    l.ready = true;
    return std::pair(std::exchange(l.pending_actions, {}), std::exchange(l.restart_reason, std::nullopt));
  });
  platform_.write_error_line(kReadyMarker);
  // The page listens before it reports ready, so this reaches it. The
  // shell's state was kept; what the page had not saved was in the process.
  if (restart_reason) platform_.emit(kWebProcessRestartedEvent, Json{{"reason", *restart_reason}});
  return std::move(actions);
}

void ShellCore::handle_page_restarted(std::string reason) {
  state_.lifecycle.with([&](FrontendLifecycle& l) {
    l.ready = false;
    l.restart_reason = std::move(reason);
  });
}

void ShellCore::confirm_quit() {
  state_.lifecycle.with([](FrontendLifecycle& l) { l.quit_confirmed = true; });
  handle_exit_request(0);
}

void ShellCore::request_application_quit() {
  bool window = platform_.main_window_exists();
  bool ask = state_.lifecycle.with([window](FrontendLifecycle& l) {
    if (!window) l.ready = false;
    return window && l.ready;
  });
  if (ask) {
    platform_.emit(kRequestQuitEvent, nullptr);
    return;
  }
  state_.lifecycle.with([](FrontendLifecycle& l) { l.quit_confirmed = true; });
  handle_exit_request(0);
}

void ShellCore::handle_exit_request(int code) {
  bool window = platform_.main_window_exists();
  bool hold = state_.lifecycle.with([window](FrontendLifecycle& l) {
    bool confirmed = std::exchange(l.quit_confirmed, false);
    if (confirmed) return false;
    if (!window) {
      l.ready = false;
      return false;
    }
    return l.ready;
  });
  if (!hold) {
    platform_.terminate(code);
    return;
  }
  platform_.emit(kRequestQuitEvent, nullptr);
}

}  // namespace tarnel
