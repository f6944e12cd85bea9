// The global-shortcut facility's logic: accelerator texts read into the
// native form the hot-key backend grabs, the hot keys the page holds, and
// its commands. The backend (keybinder on X11, or none) is behind
// `HotKeyBackend`, so this runs without a display.
//
//   register {shortcut}       -> null     (fails: unreadable text, unknown key
//                                          code, already held, backend refusal)
//   is_registered {shortcut}  -> boolean
//   unregister {shortcut}     -> null     (a hot key not held is no error)
//   event "tarnel://global-shortcut" {shortcut, state: "Pressed"} per press
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/bridge/registry.h"

namespace tarnel {

/// Reads "Control+Alt+Shift+Super+<code>" (modifiers in any order, the key
/// code of a keyboard event last) into GTK's accelerator form
/// ("<Control><Alt>j"). Every part must be known: an unknown modifier word or
/// key code is an error naming it.
[[nodiscard]] Result<std::string> native_accelerator(std::string_view text);

/// Grabs system-wide hot keys in GTK's accelerator form.
class HotKeyBackend {
 public:
  virtual ~HotKeyBackend() = default;
  /// Grabs `native`; `on_press` runs on the main thread at each press until
  /// it is released. Fails with a text for the page.
  virtual Status grab(const std::string& native, std::function<void()> on_press) = 0;
  virtual void release(const std::string& native) = 0;
};

/// The page's hot keys. Main thread only.
class GlobalShortcutTable {
 public:
  using PressHandler = std::function<void(const std::string& shortcut)>;
  GlobalShortcutTable(HotKeyBackend& backend, PressHandler on_press);
  ~GlobalShortcutTable();
  GlobalShortcutTable(const GlobalShortcutTable&) = delete;
  GlobalShortcutTable& operator=(const GlobalShortcutTable&) = delete;

  Status register_shortcut(const std::string& text);
  [[nodiscard]] Result<bool> is_registered(const std::string& text) const;
  Status unregister(const std::string& text);
  /// Releases every hot key: the page that registered them is gone.
  void drop_all();
  [[nodiscard]] std::size_t size() const { return held_.size(); }

  /// Adds "plugin:global-shortcut|…"; the table must outlive `registry`'s use.
  void register_commands(CommandRegistry& registry);

 private:
  HotKeyBackend& backend_;
  PressHandler on_press_;
  /// Native form -> the text it was registered with.
  std::map<std::string, std::string> held_;
};

/// The pressed event's payload.
[[nodiscard]] Json global_shortcut_pressed(const std::string& shortcut);

}  // namespace tarnel
