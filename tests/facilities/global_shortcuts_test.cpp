/*
 * Checks how a written shortcut such as "Control+Alt+KeyJ" becomes a native accelerator, and how a
 * table of registered hot keys behaves on top of that translation. The table tests run against a
 * fake backend that stores each grabbed callback under its native string, so a test can simulate a
 * press and see what was released. A registration passes from text to native form to the backend's
 * grab; a press comes back through the stored callback and reports text to the handler given to
 * the table. The last test drives the same table through JSON commands.
 */
#include "core/facilities/global_shortcuts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarnel {
namespace {

TEST(NativeAccelerator, ReadsModifiersInGtkOrderAndMapsKeyCodes) {
  struct Case {
    const char* text;
    const char* native;
  };
  // Modifiers come out as Control, Alt, Shift, Super whatever order they were typed in, so two
  // spellings of one combination give equal strings. Empty pieces between plus signs are skipped:
  // "Control++Digit1+" reads as Control and Digit1, giving "<Control>1".
  for (const Case& c : std::vector<Case>{
           {"Control+Alt+KeyJ", "<Control><Alt>j"},
           {"Super+Shift+Alt+Control+KeyK", "<Control><Alt><Shift><Super>k"},
           {"Control++Digit1+", "<Control>1"},
           {"Alt+F12", "<Alt>F12"},
           {"Control+Comma", "<Control>comma"},
           {"Control+Backquote", "<Control>grave"},
           {"Control+Quote", "<Control>apostrophe"},
           {"Super+ArrowLeft", "<Super>Left"},
           {"Control+Numpad7", "<Control>KP_7"},
           {"Control+NumpadAdd", "<Control>KP_Add"},
           {"Control+Space", "<Control>space"},
           {"Control+PageDown", "<Control>Page_Down"},
       }) {
    auto native = native_accelerator(c.text);
    ASSERT_TRUE(native) << c.text << ": " << native.error();
    EXPECT_EQ(*native, c.native) << c.text;
  }
}

TEST(NativeAccelerator, RefusesWhatItCannotReadNamingIt) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The last non-empty piece is read as the key code and those before it as modifiers. Thus
  // "KeyA+KeyJ" fails on KeyA as a modifier, while "Control+ControlLeft" fails on ControlLeft as a
  // key code. Matching is case-sensitive, as "Keyj" shows.
  for (const Case& c : std::vector<Case>{
           {"", "Empty shortcut: \"\""},
           {"+++", "Empty shortcut: \"+++\""},
           {"Control+Alt+Hyper", "Unknown key code \"Hyper\" in shortcut Control+Alt+Hyper"},
           {"Control+Keyj", "Unknown key code \"Keyj\" in shortcut Control+Keyj"},
           {"Control+F25", "Unknown key code \"F25\" in shortcut Control+F25"},
           {"Control+Digit12", "Unknown key code \"Digit12\" in shortcut Control+Digit12"},
           // The modifier key alone never ends a combination.
           {"Control+ControlLeft", "Unknown key code \"ControlLeft\" in shortcut Control+ControlLeft"},
           {"Ctrl+KeyJ", "Unknown modifier \"Ctrl\" in shortcut Ctrl+KeyJ"},
           {"KeyA+KeyJ", "Unknown modifier \"KeyA\" in shortcut KeyA+KeyJ"},
       }) {
    auto native = native_accelerator(c.text);
    ASSERT_FALSE(native) << c.text;
    EXPECT_EQ(native.error(), c.error);
  }
}

class FakeBackend : public HotKeyBackend {
 public:
  // Refusal is matched on the native string, and a refused grab stores nothing. A second grab of
  // the same string would silently overwrite the first callback, so rejecting duplicates is left
  // to the table.
  Status grab(const std::string& native, std::function<void()> on_press) override {
    if (native == refused) return Error{"X11 refused " + native};
    grabbed[native] = std::move(on_press);
    return ok_status();
  }
  // Records the call even when nothing was grabbed under that name, which lets a test detect a
  // needless release.
  void release(const std::string& native) override {
    released.push_back(native);
    grabbed.erase(native);
  }
  void press(const std::string& native) {
    if (auto it = grabbed.find(native); it != grabbed.end()) it->second();
  }
  std::map<std::string, std::function<void()>> grabbed;
  std::vector<std::string> released;
  std::string refused;
};

TEST(GlobalShortcutTable, RefusesAHotKeyItAlreadyHoldsInAnySpelling) {
  FakeBackend backend;
  GlobalShortcutTable table(backend, [](const std::string&) {});
  ASSERT_TRUE(table.register_shortcut("Control+Alt+KeyJ"));
  auto again = table.register_shortcut("Control+Alt+KeyJ");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Shortcut Control+Alt+KeyJ is already registered");
  // Both spellings translate to "<Control><Alt>j", so the clash is found on the native form. The
  // error adds the earlier spelling because the texts differ.
  auto reordered = table.register_shortcut("Alt+Control+KeyJ");
  ASSERT_FALSE(reordered);
  EXPECT_EQ(reordered.error(), "Shortcut Alt+Control+KeyJ is already registered as Control+Alt+KeyJ");
  EXPECT_EQ(table.size(), 1U);
}

TEST(GlobalShortcutTable, ReportsPressesWithTheTextItWasRegisteredWith) {
  FakeBackend backend;
  std::vector<std::string> pressed;
  GlobalShortcutTable table(backend, [&pressed](const std::string& text) { pressed.push_back(text); });
  ASSERT_TRUE(table.register_shortcut("Alt+Control+KeyJ"));
  backend.press("<Control><Alt>j");
  EXPECT_EQ(pressed, std::vector<std::string>{"Alt+Control+KeyJ"});
  // The dereference reads the yes-or-no answer; the result itself only tells whether the shortcut
  // could be read.
  EXPECT_TRUE(*table.is_registered("Control+Alt+KeyJ"));
  ASSERT_TRUE(table.unregister("Control+Alt+KeyJ"));
  EXPECT_EQ(backend.released, std::vector<std::string>{"<Control><Alt>j"});
  EXPECT_FALSE(*table.is_registered("Control+Alt+KeyJ"));
  // Releasing what is not held is no error, and releases nothing.
  ASSERT_TRUE(table.unregister("Control+Alt+KeyJ"));
  EXPECT_EQ(backend.released.size(), 1U);
}

TEST(GlobalShortcutTable, UnknownCodesAndBackendRefusalsAreErrorsNotNoOps) {
  FakeBackend backend;
  backend.refused = "<Control>k";
  GlobalShortcutTable table(backend, [](const std::string&) {});
  EXPECT_FALSE(table.register_shortcut("Control+Hyper"));
  // Not dereferenced on purpose: an unreadable shortcut must give an error, not the answer "no".
  EXPECT_FALSE(table.is_registered("Control+Hyper"));
  EXPECT_FALSE(table.unregister("Control+Hyper"));
  auto refused = table.register_shortcut("Control+KeyK");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot register Control+KeyK: X11 refused <Control>k");
  EXPECT_FALSE(*table.is_registered("Control+KeyK"));
  EXPECT_TRUE(backend.grabbed.empty());
}

TEST(GlobalShortcutTable, RefusesHotKeysWithoutControlAltOrSuper) {
  FakeBackend backend;
  GlobalShortcutTable table(backend, [](const std::string&) {});
  // Shift does not count as a sufficient modifier, so "Shift+KeyA" is refused just like a bare
  // "KeyA".
  for (const char* text : {"KeyA", "Shift+KeyA", "F5", "Space", "Shift+Digit1"}) {
    auto refused = table.register_shortcut(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(), std::string("Cannot register ") + text + ": it needs Control, Alt or Super");
    // Asking about or releasing it is still read and answered.
    EXPECT_FALSE(*table.is_registered(text)) << text;
    EXPECT_TRUE(table.unregister(text)) << text;
  }
  EXPECT_TRUE(backend.grabbed.empty());
  for (const char* text : {"Control+F5", "Alt+Shift+KeyA", "Super+Space"}) EXPECT_TRUE(table.register_shortcut(text)) << text;
}

TEST(GlobalShortcutTable, DropsEveryHotKeyWhenThePageGoes) {
  FakeBackend backend;
  GlobalShortcutTable table(backend, [](const std::string&) {});
  ASSERT_TRUE(table.register_shortcut("Control+Alt+KeyA"));
  ASSERT_TRUE(table.register_shortcut("Control+Alt+KeyB"));
  // Must clear both sides: the backend's grabs and the table's own records. A record left behind
  // would make the registration at the end fail as a duplicate.
  table.drop_all();
  EXPECT_TRUE(backend.grabbed.empty());
  EXPECT_EQ(table.size(), 0U);
  // The next page may take the same keys.
  EXPECT_TRUE(table.register_shortcut("Control+Alt+KeyA"));
}

TEST(GlobalShortcutTable, AnswersThePageThroughItsCommands) {
  FakeBackend backend;
  GlobalShortcutTable table(backend, [](const std::string&) {});
  CommandRegistry registry;
  table.register_commands(registry);
  // Sends a request as JSON text and parses the reply, so the comparisons cover the whole
  // envelope: "ok" with either "result" or "error".
  auto call = [&registry](const char* cmd, const char* shortcut) {
    return Json::parse(registry.handle(Json{{"cmd", cmd}, {"args", {{"shortcut", shortcut}}}}.dump()));
  };
  EXPECT_EQ(call("plugin:global-shortcut|register", "Control+Alt+KeyJ"), (Json{{"ok", true}, {"result", nullptr}}));
  EXPECT_EQ(call("plugin:global-shortcut|is_registered", "Control+Alt+KeyJ"), (Json{{"ok", true}, {"result", true}}));
  EXPECT_EQ(call("plugin:global-shortcut|register", "Control+Alt+KeyJ"),
            (Json{{"ok", false}, {"error", "Shortcut Control+Alt+KeyJ is already registered"}}));
  EXPECT_EQ(call("plugin:global-shortcut|unregister", "Control+Hyper"),
            (Json{{"ok", false}, {"error", "Unknown key code \"Hyper\" in shortcut Control+Hyper"}}));
}

}  // namespace
}  // namespace tarnel
