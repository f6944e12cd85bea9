// The global-shortcut facility's GTK side: hot keys grabbed through
// keybinder on an X11 display. Under Wayland, or in a build without
// keybinder, every registration fails with the reason and the rest of the
// shell is unaffected. The page's hot keys are released when the main view
// starts loading another page (reload, a restarted web process): see
// facilities.cpp.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/bridge/event_names.h"
#include "core/facilities/global_shortcuts.h"
#include "gtk/facilities/facility_parts.h"

// Last: Xlib defines `Status` as a macro, which would hide the shell's own.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#undef Status
#endif
#ifdef TARNEL_HAVE_KEYBINDER
#include <keybinder.h>
#endif

namespace tarnel {
namespace {

class UnavailableHotKeys final : public HotKeyBackend {
 public:
  explicit UnavailableHotKeys(std::string reason) : reason_(std::move(reason)) {}
  Status grab(const std::string& /*native*/, std::function<void()> /*on_press*/) override { return Error{reason_}; }
  void release(const std::string& /*native*/) override {}

 private:
  std::string reason_;
};

#ifdef TARNEL_HAVE_KEYBINDER
class KeybinderHotKeys final : public HotKeyBackend {
 public:
  KeybinderHotKeys() { keybinder_init(); }

  Status grab(const std::string& native, std::function<void()> on_press) override {
    auto* handler = new std::function<void()>(std::move(on_press));
    if (keybinder_bind_full(native.c_str(), &KeybinderHotKeys::pressed, handler, &KeybinderHotKeys::free_handler) ==
        FALSE) {
      // keybinder keeps nothing of a failed bind.
      delete handler;
      return Error{"the keys are taken by another application or have no key on this keyboard"};
    }
    return ok_status();
  }

  void release(const std::string& native) override { keybinder_unbind_all(native.c_str()); }

 private:
  static void pressed(const char* /*keystring*/, void* data) { (*static_cast<std::function<void()>*>(data))(); }
  static void free_handler(void* data) { delete static_cast<std::function<void()>*>(data); }
};
#endif

std::unique_ptr<HotKeyBackend> hot_key_backend([[maybe_unused]] bool as_without_x11) {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (as_without_x11 || display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return std::make_unique<UnavailableHotKeys>("global shortcuts need an X11 session");
  }
#ifdef TARNEL_HAVE_KEYBINDER
  return std::make_unique<KeybinderHotKeys>();
#else
  return std::make_unique<UnavailableHotKeys>("this build has no global-shortcut support");
#endif
#else
  return std::make_unique<UnavailableHotKeys>("global shortcuts need an X11 session");
#endif
}

// The display is known only once GTK has started, after the commands are
// registered: the backend is chosen at the first registration.
class DisplayHotKeys final : public HotKeyBackend {
 public:
  explicit DisplayHotKeys(bool as_without_x11) : as_without_x11_(as_without_x11) {}

  Status grab(const std::string& native, std::function<void()> on_press) override {
    if (!chosen_) chosen_ = hot_key_backend(as_without_x11_);
    return chosen_->grab(native, std::move(on_press));
  }
  void release(const std::string& native) override {
    if (chosen_) chosen_->release(native);
  }

 private:
  bool as_without_x11_;
  std::unique_ptr<HotKeyBackend> chosen_;
};

// The real-app tests run on X11 only: with the test hooks on,
// TARNEL_TEST_NO_X11=1 makes the hot keys behave as in a Wayland session.
bool test_without_x11(const FacilityContext& ctx) {
  const char* setting = g_getenv("TARNEL_TEST_NO_X11");
  return ctx.host.test_hooks && setting != nullptr && std::string_view(setting) == "1";
}

}  // namespace

void register_global_shortcut_commands(CommandRegistry& registry, FacilityContext& ctx) {
  ctx.hot_key_backend = std::make_unique<DisplayHotKeys>(test_without_x11(ctx));
  FacilityContext* c = &ctx;
  ctx.hot_keys = std::make_unique<GlobalShortcutTable>(*ctx.hot_key_backend, [c](const std::string& shortcut) {
    c->events->emit(kGlobalShortcutEvent, global_shortcut_pressed(shortcut));
  });
  ctx.hot_keys->register_commands(registry);
}

}  // namespace tarnel
