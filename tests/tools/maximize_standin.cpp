// A stand-in for the one part of a window manager the real-app tests need
// under Xvfb: maximising. A toolkit asks the window manager to maximise or
// restore a window with a _NET_WM_STATE message to the root window; this
// answers it as a window manager would: it marks the window's state and
// gives it the whole screen, or takes the mark away (the application sets
// its own size after that). Nothing else of a window manager is done.
//
// Prints "ready" once it listens, and one line per request it answered:
// "maximized <window>" or "restored <window>". Ends when its input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr long kRemove = 0;
constexpr long kAdd = 1;
constexpr long kToggle = 2;

bool is_maximized(Display* display, Window window, Atom state, Atom vertical) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display, window, state, 0, 32, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == vertical;
  }
  if (data != nullptr) XFree(data);
  return found;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  Atom vertical = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  Atom horizontal = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  // Requests to the window manager are sent to the root window with this mask.
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != ClientMessage || event.xclient.message_type != state) continue;
      const long* data = event.xclient.data.l;
      if (static_cast<Atom>(data[1]) != vertical && static_cast<Atom>(data[2]) != vertical) continue;
      Window window = event.xclient.window;
      bool now = is_maximized(display, window, state, vertical);
      bool wanted = data[0] == kAdd || (data[0] == kToggle && !now);
      if (data[0] != kAdd && data[0] != kRemove && data[0] != kToggle) continue;
      if (wanted) {
        Atom atoms[2] = {vertical, horizontal};
        XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(atoms),
                        2);
        XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(DisplayWidth(display, DefaultScreen(display))),
                          static_cast<unsigned>(DisplayHeight(display, DefaultScreen(display))));
      } else {
        XDeleteProperty(display, window, state);
      }
      XSync(display, False);
      std::printf("%s %lu\n", wanted ? "maximized" : "restored", window);
      std::fflush(stdout);
    }
    if (poll(fds, 2, -1) < 0) break;
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[64];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  }
  XCloseDisplay(display);
  return 0;
}
