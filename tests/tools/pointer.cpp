// The pointer on the X display through XTest, as a person's mouse would
// move and click it, and what pops up: the real-app tests use it for right
// clicks, whose menus the web view draws as windows of their own.
//   tarnel_pointer click X Y BUTTON   moves to (X, Y) on the screen, then
//                                     presses and releases BUTTON (3: right)
//   tarnel_pointer click X Y BUTTON KEYS
//                                     the same, then at once types KEYS
//                                     (lower-case letters and digits), as a
//                                     person who clicks and types straight on
//   tarnel_pointer drag X1 Y1 X2 Y2   presses the left button at (X1, Y1),
//                                     moves to (X2, Y2) in steps a hand's
//                                     pace apart, and releases it there
//   tarnel_pointer popups             prints how many pop-up windows (menus,
//                                     tooltips) are shown on the screen
//   tarnel_pointer press X Y BUTTON   moves to (X, Y) and presses BUTTON,
//                                     keeping it down (a drag begins)
//   tarnel_pointer move X Y           moves to (X, Y), a held button kept down
//   tarnel_pointer release BUTTON     lets BUTTON go where the pointer is
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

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

/** A press at (x1, y1) carried to (x2, y2) and released there. */
void drag(Display* display, int x1, int y1, int x2, int y2) {
  constexpr int kSteps = 20;
  XTestFakeMotionEvent(display, -1, x1, y1, CurrentTime);
  XSync(display, False);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  for (int step = 1; step <= kSteps; ++step) {
    // Spaced out, so the toolkit sees a moving pointer rather than one jump.
    usleep(20000);
    XTestFakeMotionEvent(display, -1, x1 + ((x2 - x1) * step / kSteps), y1 + ((y2 - y1) * step / kSteps), CurrentTime);
    XSync(display, False);
  }
  usleep(20000);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
}

}  // namespace

int main(int argc, char** argv) {
  bool click = (argc == 5 || argc == 6) && std::strcmp(argv[1], "click") == 0;
  bool popups = argc == 2 && std::strcmp(argv[1], "popups") == 0;
  bool dragging = argc == 6 && std::strcmp(argv[1], "drag") == 0;
  bool press = argc == 5 && std::strcmp(argv[1], "press") == 0;
  bool move = argc == 4 && std::strcmp(argv[1], "move") == 0;
  bool release = argc == 3 && std::strcmp(argv[1], "release") == 0;
  if (!click && !popups && !dragging && !press && !move && !release) {
    std::fprintf(stderr, "usage: %s click X Y BUTTON [KEYS] | drag X1 Y1 X2 Y2 | press X Y BUTTON | move X Y | release BUTTON | popups\n", argv[0]);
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
  if (release) {
    XTestFakeButtonEvent(display, static_cast<unsigned int>(std::atoi(argv[2])), False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
  }
  int x = std::atoi(argv[2]);
  int y = std::atoi(argv[3]);
  if (dragging) {
    drag(display, x, y, std::atoi(argv[4]), std::atoi(argv[5]));
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
  }
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
  if (move) {
    XCloseDisplay(display);
    return 0;
  }
  auto button = static_cast<unsigned int>(std::atoi(argv[4]));
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  if (press) {
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
  }
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  if (argc == 6) {
    for (const char* key = argv[5]; *key != '\0'; ++key) {
      const char name[2] = {*key, '\0'};
      KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
      if (code == 0) {
        std::fprintf(stderr, "no key for \"%c\"\n", *key);
        XCloseDisplay(display);
        return 1;
      }
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
  }
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
