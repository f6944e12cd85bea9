/* Types letters into the focused window through the XTEST extension, one
 * every INTERVAL ms, and meanwhile watches one rectangle of the X display
 * (polled every 0.5 ms) for how far right its ink reaches: the typed letters
 * grow a line of text to the right, so the rightmost column unlike the
 * rectangle's top-right pixel says how many of them are on the screen.
 * Prints, on the CLOCK_MONOTONIC clock in ms (the clock Node's hrtime reads):
 *   "k <ms>"          when a key press and release were sent (after XSync),
 *   "f <ms> <column>" each time the rightmost inked column changes
 *                     (-1: no ink), relative to the rectangle's left edge.
 * Stops once SETTLE ms passed after the last key with no change, or 30 s.
 *
 * Usage: key-probe X Y WIDTH HEIGHT INTERVAL SETTLE LETTERS */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

static int rightmost_ink(XImage *image) {
  unsigned long background = XGetPixel(image, image->width - 1, 0) & 0xFFFFFF;
  for (int x = image->width - 1; x >= 0; x--) {
    for (int y = 0; y < image->height; y++) {
      if ((XGetPixel(image, x, y) & 0xFFFFFF) != background) return x;
    }
  }
  return -1;
}

int main(int argc, char **argv) {
  if (argc < 8) {
    fputs("usage: key-probe X Y WIDTH HEIGHT INTERVAL SETTLE LETTERS\n", stderr);
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]);
  unsigned width = (unsigned)atoi(argv[3]), height = (unsigned)atoi(argv[4]);
  double interval = atof(argv[5]), settle = atof(argv[6]);
  const char *letters = argv[7];
  size_t count = strlen(letters);
  Display *display = XOpenDisplay(NULL);
  if (display == NULL) {
    fputs("key-probe: no display\n", stderr);
    return 1;
  }
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    fputs("key-probe: no XTEST extension\n", stderr);
    return 1;
  }
  Window root = DefaultRootWindow(display);
  int last = -2;
  size_t sent = 0;
  double started = now_ms(), next_key = started + interval, last_change = started, last_key = started;
  struct timespec pause = {0, 500000};
  for (;;) {
    double at = now_ms();
    if (sent < count && at >= next_key) {
      char name[2] = {letters[sent], 0};
      KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
      XSync(display, False);
      last_key = now_ms();
      printf("k %.3f\n", last_key);
      sent++;
      next_key += interval;
    }
    XImage *image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap);
    /* Taken once the image is back: the latest moment it can show. */
    at = now_ms();
    if (image != NULL) {
      int column = rightmost_ink(image);
      XDestroyImage(image);
      if (column != last) {
        printf("f %.3f %d\n", at, column);
        last = column;
        last_change = at;
      }
    }
    if (sent == count && at - last_key > settle && at - last_change > settle) break;
    if (at - started > 30000 + interval * (double)count) break;
    nanosleep(&pause, NULL);
  }
  fflush(stdout);
  XCloseDisplay(display);
  return 0;
}
