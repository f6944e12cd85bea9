/*
 * Turns shortcut texts into GTK accelerator strings and keeps the table of hot keys the page
 * holds. Registering, asking and unregistering first pass the text through native_accelerator, so
 * held_ is keyed by the native form and different spellings of one hot key meet in one entry. A
 * press comes back from the backend through the callback given to grab, which looks the entry up
 * and hands the registered text to on_press_. The command handlers read their arguments, call
 * these methods and pass errors on as text.
 */
#include "core/facilities/global_shortcuts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "core/facilities/command_args.h"

namespace tarnel {
namespace {

// Pairs the code of a keyboard event with the GDK key name; keysym_of compares both
// case-sensitively as plain text.
struct Named {
  std::string_view code;
  std::string_view keysym;
};

// Key codes whose GDK key name is not derived from the code itself.
constexpr std::array<Named, 40> kNamedKeys{{
    {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"Backquote", "grave"},
    {"Backslash", "backslash"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"Comma", "comma"},
    {"Equal", "equal"},
    {"Minus", "minus"},
    {"Period", "period"},
    {"Quote", "apostrophe"},
    {"Semicolon", "semicolon"},
    {"Slash", "slash"},
    {"Space", "space"},
    {"Enter", "Return"},
    {"Tab", "Tab"},
    {"Escape", "Escape"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"Pause", "Pause"},
    {"ScrollLock", "Scroll_Lock"},
    {"PrintScreen", "Print"},
    {"CapsLock", "Caps_Lock"},
    {"NumLock", "Num_Lock"},
    {"ContextMenu", "Menu"},
    {"NumpadAdd", "KP_Add"},
    {"NumpadSubtract", "KP_Subtract"},
    {"NumpadMultiply", "KP_Multiply"},
    {"NumpadDivide", "KP_Divide"},
    {"NumpadDecimal", "KP_Decimal"},
    {"NumpadEnter", "KP_Enter"},
    {"NumpadEqual", "KP_Equal"},
    {"IntlBackslash", "less"},
}};

// The empty check matters because all_of is true for an empty range. The cast keeps bytes above
// 127 from reaching isdigit as negative values, which is undefined.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::ranges::all_of(text, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// Tries the table first, then the patterns for letters, digits, numpad digits and function keys.
// The exact sizes in the patterns keep longer codes out: "KeyJ" gives "j" and "Numpad7" gives
// "KP_7", but "KeyJJ" gives nothing.
std::optional<std::string> keysym_of(std::string_view code) {
  for (const Named& named : kNamedKeys) {
    if (named.code == code) return std::string(named.keysym);
  }
  if (code.size() == 4 && code.starts_with("Key") && std::isupper(static_cast<unsigned char>(code[3])) != 0) {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(code[3]))));
  }
  if (code.size() == 6 && code.starts_with("Digit") && all_digits(code.substr(5))) return std::string(code.substr(5));
  if (code.size() == 7 && code.starts_with("Numpad") && all_digits(code.substr(6))) {
    return "KP_" + std::string(code.substr(6));
  }
  // At most two digits reach stoi, so it can neither throw nor overflow. "F24" passes through
  // unchanged; "F0" and "F25" are refused by the range.
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F' && all_digits(code.substr(1))) {
    int n = std::stoi(std::string(code.substr(1)));
    if (n >= 1 && n <= 24) return std::string(code);
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> native_accelerator(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The "<=" allows a last round for the text after the final "+". For "Control+KeyJ" (12
  // characters) the pieces end at 7 and 12, and start becomes 13, which ends the loop. Empty
  // pieces are skipped, so "Control++KeyJ" reads the same; "Control+" leaves "Control" alone,
  // which then fails as a key code.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    if (plus > start) parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  if (parts.empty()) return Error{"Empty shortcut: \"" + std::string(text) + "\""};
  // GTK's order, whatever the text's.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kModifiers{
      {{"Control", "<Control>"}, {"Alt", "<Alt>"}, {"Shift", "<Shift>"}, {"Super", "<Super>"}}};
  // One flag per modifier, so a repeated modifier counts once and the output order comes from
  // kModifiers. This makes the result usable as a key: "Alt+Control+KeyJ" and "Control+Alt+KeyJ"
  // both become "<Control><Alt>j".
  std::array<bool, 4> held{};
  // Stops before the last part, which is read as the key code below.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    bool known = false;
    for (std::size_t m = 0; m < kModifiers.size(); ++m) {
      if (parts[i] == kModifiers[m].first) {
        held.at(m) = true;
        known = true;
      }
    }
    if (!known) return Error{"Unknown modifier \"" + std::string(parts[i]) + "\" in shortcut " + std::string(text)};
  }
  auto keysym = keysym_of(parts.back());
  if (!keysym) return Error{"Unknown key code \"" + std::string(parts.back()) + "\" in shortcut " + std::string(text)};
  std::string native;
  for (std::size_t m = 0; m < kModifiers.size(); ++m) {
    if (held.at(m)) native += kModifiers.at(m).second;
  }
  return native + *keysym;
}

Json global_shortcut_pressed(const std::string& shortcut) {
  return Json{{"shortcut", shortcut}, {"state", "Pressed"}};
}

GlobalShortcutTable::GlobalShortcutTable(HotKeyBackend& backend, PressHandler on_press)
    : backend_(backend), on_press_(std::move(on_press)) {}

// Releases through backend_, so the backend must outlive the table. The grabbed callbacks hold
// this and must not run after it is gone.
GlobalShortcutTable::~GlobalShortcutTable() { drop_all(); }

Status GlobalShortcutTable::register_shortcut(const std::string& text) {
  auto native = native_accelerator(text);
  if (!native) return Error{native.error()};
  // A hot key without one of these would take plain typing from every other
  // program (and hear each key press).
  auto holds = [&native](const char* modifier) { return native->find(modifier) != std::string::npos; };
  // Tested on the native form, so "Shift+KeyA", which becomes "<Shift>a", is refused, and so is a
  // bare "F5".
  if (!holds("<Control>") && !holds("<Alt>") && !holds("<Super>")) {
    return Error{"Cannot register " + text + ": it needs Control, Alt or Super"};
  }
  // Checked before the backend is asked, so a hot key already held is not grabbed twice. The error
  // adds the earlier text only when it is spelled differently.
  if (auto it = held_.find(*native); it != held_.end()) {
    return Error{"Shortcut " + text + " is already registered" +
                 (it->second == text ? std::string() : " as " + it->second)};
  }
  // The callback owns a copy of the native form, because the local one ends with this call.
  auto grabbed = backend_.grab(*native, [this, native = *native]() {
    // Looked up at the press: a hot key released meanwhile sends nothing.
    if (auto found = held_.find(native); found != held_.end()) on_press_(found->second);
  });
  if (!grabbed) return Error{"Cannot register " + text + ": " + grabbed.error()};
  // Entered only after the grab succeeded, so a refused hot key leaves no entry that would later
  // be released.
  held_.emplace(*native, text);
  return ok_status();
}

// Text that cannot be read is an error, not false. A readable shortcut that register_shortcut
// would refuse, such as "Shift+KeyA", simply answers false.
Result<bool> GlobalShortcutTable::is_registered(const std::string& text) const {
  auto native = native_accelerator(text);
  if (!native) return Error{native.error()};
  return held_.contains(*native);
}

Status GlobalShortcutTable::unregister(const std::string& text) {
  auto native = native_accelerator(text);
  if (!native) return Error{native.error()};
  // The backend is told only when an entry was really removed, so a hot key the table does not
  // hold is never released here.
  if (held_.erase(*native) > 0) backend_.release(*native);
  return ok_status();
}

void GlobalShortcutTable::drop_all() {
  // Empties the table before the first release, so a press delivered meanwhile finds no entry and
  // sends nothing. A second call has nothing left to release.
  auto held = std::exchange(held_, {});
  for (const auto& [native, text] : held) backend_.release(native);
}

void GlobalShortcutTable::register_commands(CommandRegistry& registry) {
  registry.add("plugin:global-shortcut|register", [this](const Json& raw) -> Result<Json> {
    auto args = read_global_shortcut_register_args(raw);
    if (!args) return Error{args.error()};
    auto done = register_shortcut(args->shortcut);
    if (!done) return Error{done.error()};
    return Json(nullptr);
  });
  registry.add("plugin:global-shortcut|is_registered", [this](const Json& raw) -> Result<Json> {
    auto args = read_global_shortcut_is_registered_args(raw);
    if (!args) return Error{args.error()};
    auto held = is_registered(args->shortcut);
    if (!held) return Error{held.error()};
    return Json(*held);
  });
  registry.add("plugin:global-shortcut|unregister", [this](const Json& raw) -> Result<Json> {
    auto args = read_global_shortcut_unregister_args(raw);
    if (!args) return Error{args.error()};
    auto done = unregister(args->shortcut);
    if (!done) return Error{done.error()};
    return Json(nullptr);
  });
}

}  // namespace tarnel
