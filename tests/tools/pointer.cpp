// The pointer on the X display through XTest, as a person's mouse would
// move and click it, and what pops up: the real-app tests use it for right
// clicks, whose menus the web view draws as windows of their own.
//   tarnel_pointer click X Y BUTTON   moves to (X, Y) on the screen, then
//                                     presses and releases BUTTON (3: right)
//   tarnel_pointer popups             prints how many pop-up windows (menus,
//                                     tooltips) are shown on the screen
//   tarnel_pointer keys KEY...        presses and releases each KEY in turn on
//                                     the keyboard: an X key name, with
//                                     modifiers before it ("ctrl+f",
//                                     "shift+Return", "a", "space")
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int count_popups(Display* display) {
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return -1;
  int popups = 0;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
    // Toolkits keep small input-only helper windows mapped off screen.
    bool on_screen = attributes.x + attributes.width > 0 && attributes.y + attributes.height > 0;
    if (attributes.override_redirect == True && attributes.map_state == IsViewable &&
        attributes.c_class == InputOutput && on_screen) {
      ++popups;
    }
  }
  if (children != nullptr) XFree(children);
  return popups;
}

// One key with its modifiers ("ctrl+shift+g"), pressed and released as a
// person would: modifiers down, the key down and up, modifiers up.
bool press_keys(Display* display, const char* spec) {
  std::string text(spec);
  std::vector<KeyCode> held;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    // A lone "+" or one at the end is the key itself.
    bool last = plus == std::string::npos || plus + 1 == text.size();
    std::string name = last ? text.substr(start) : text.substr(start, plus - start);
    if (!last) {
      const char* modifier = name == "ctrl" ? "Control_L" : name == "shift" ? "Shift_L" : name == "alt" ? "Alt_L" : nullptr;
      if (modifier == nullptr) return false;
      held.push_back(XKeysymToKeycode(display, XStringToKeysym(modifier)));
      start = plus + 1;
      continue;
    }
    KeySym sym = XStringToKeysym(name.c_str());
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) return false;
    // A capital letter is its key with Shift, as on a keyboard.
    if (name.size() == 1 && std::isupper(static_cast<unsigned char>(name[0])) != 0) {
      held.push_back(XKeysymToKeycode(display, XStringToKeysym("Shift_L")));
    }
    for (KeyCode modifier : held) XTestFakeKeyEvent(display, modifier, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XSync(display, False);
    return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool click = argc == 5 && std::strcmp(argv[1], "click") == 0;
  bool popups = argc == 2 && std::strcmp(argv[1], "popups") == 0;
  bool keys = argc >= 3 && std::strcmp(argv[1], "keys") == 0;
  if (!click && !popups && !keys) {
    std::fprintf(stderr, "usage: %s click X Y BUTTON | popups | keys KEY...\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  if (popups) {
    int n = count_popups(display);
    XCloseDisplay(display);
    if (n < 0) return 1;
    std::printf("%d\n", n);
    return 0;
  }
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == 0) {
    std::fprintf(stderr, "the display has no XTest\n");
    XCloseDisplay(display);
    return 1;
  }
  if (keys) {
    for (int i = 2; i < argc; ++i) {
      if (!press_keys(display, argv[i])) {
        std::fprintf(stderr, "no such key: %s\n", argv[i]);
        XCloseDisplay(display);
        return 2;
      }
    }
    XCloseDisplay(display);
    return 0;
  }
  int x = std::atoi(argv[2]);
  int y = std::atoi(argv[3]);
  auto button = static_cast<unsigned int>(std::atoi(argv[4]));
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
