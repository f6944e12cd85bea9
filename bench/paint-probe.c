/* Watches one rectangle of the X display and prints, each time what it shows
 * changes, the CLOCK_MONOTONIC time in ms (the clock Node's hrtime reads), a
 * hash of its pixels, whether it holds more than one colour (ink on a
 * plain background) and how many pixels differ from the picture before
 * (a caret that blinks changes a few dozen): "<ms> <hash> <0|1> <pixels>".
 * Polls every millisecond until killed.
 * With "--dump" it prints the rectangle once as "P6" PPM on stdout instead.
 *
 * Usage: paint-probe X Y WIDTH HEIGHT [--dump] */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

/* FNV-1a over the pixels, row by row (the image's padding left out); `kept`
 * holds the picture before and takes this one, `changed` counts the pixels
 * that differ. */
static uint64_t hash_image(XImage *image, int *inked, uint32_t *kept, long *changed) {
  uint64_t h = 1469598103934665603ULL;
  unsigned long first = XGetPixel(image, 0, 0) & 0xFFFFFF;
  *inked = 0;
  *changed = 0;
  for (int y = 0; y < image->height; y++) {
    for (int x = 0; x < image->width; x++) {
      unsigned long pixel = XGetPixel(image, x, y) & 0xFFFFFF;
      if (pixel != first) *inked = 1;
      uint32_t *at = &kept[(size_t)y * (size_t)image->width + (size_t)x];
      if (*at != (uint32_t)pixel) {
        (*changed)++;
        *at = (uint32_t)pixel;
      }
      for (int b = 0; b < 3; b++) {
        h ^= (pixel >> (8 * b)) & 0xFF;
        h *= 1099511628211ULL;
      }
    }
  }
  return h;
}

int main(int argc, char **argv) {
  if (argc < 5) {
    fputs("usage: paint-probe X Y WIDTH HEIGHT [--dump]\n", stderr);
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]);
  unsigned width = (unsigned)atoi(argv[3]), height = (unsigned)atoi(argv[4]);
  int dump = argc > 5 && strcmp(argv[5], "--dump") == 0;
  /* The X server may turn a connection away while it accepts another. */
  Display *display = NULL;
  struct timespec retry = {0, 20000000};
  for (int attempt = 0; display == NULL && attempt < 100; attempt++) {
    display = XOpenDisplay(NULL);
    if (display == NULL) nanosleep(&retry, NULL);
  }
  if (display == NULL) {
    fputs("paint-probe: no display\n", stderr);
    return 1;
  }
  Window root = DefaultRootWindow(display);
  if (dump) {
    XImage *image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap);
    if (image == NULL) return 1;
    printf("P6\n%u %u\n255\n", width, height);
    for (unsigned row = 0; row < height; row++) {
      for (unsigned col = 0; col < width; col++) {
        unsigned long pixel = XGetPixel(image, (int)col, (int)row);
        putchar((int)((pixel >> 16) & 0xFF));
        putchar((int)((pixel >> 8) & 0xFF));
        putchar((int)(pixel & 0xFF));
      }
    }
    XDestroyImage(image);
    return 0;
  }
  uint64_t last = 0;
  int first = 1;
  uint32_t *kept = calloc((size_t)width * height, sizeof *kept);
  if (kept == NULL) return 1;
  struct timespec pause = {0, 1000000};
  for (;;) {
    XImage *image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap);
    /* Taken once the image is back: the latest moment it can show. */
    double at = now_ms();
    if (image != NULL) {
      int inked = 0;
      long changed = 0;
      uint64_t h = hash_image(image, &inked, kept, &changed);
      XDestroyImage(image);
      if (first || h != last) {
        printf("%.3f %016llx %d %ld\n", at, (unsigned long long)h, inked, changed);
        fflush(stdout);
        last = h;
        first = 0;
      }
    }
    nanosleep(&pause, NULL);
  }
}
