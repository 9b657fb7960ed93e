// when: timestamps for the player's figures (scripts/player-figures.sh), taken by polling
// every millisecond. Times are milliseconds since the epoch (CLOCK_REALTIME), so that a
// script can set them against `date +%s%3N` taken when it acted.
//
//   when pixel X Y RRGGBB TIMEOUT_MS   prints the time at which the screen's pixel X, Y
//                                      first shows colour RRGGBB; exit status 1 on timeout
//   when grows FILE DURATION_MS        for DURATION_MS, prints "TIME SIZE" each time FILE's
//                                      size changes (the first line: its size at the start)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static long long now_ms() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

static void pause_1ms() {
  const timespec one = {0, 1000000};
  nanosleep(&one, nullptr);
}

static int wait_for_pixel(int x, int y, unsigned long rgb, long long timeout_ms) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  const Window root = DefaultRootWindow(display);
  const long long end = now_ms() + timeout_ms;
  // Errors (no such pixel yet) are not fatal while polling.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  while (now_ms() < end) {
    XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image != nullptr) {
      const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
      XDestroyImage(image);
      if (pixel == rgb) {
        std::printf("%lld\n", now_ms());
        XCloseDisplay(display);
        return 0;
      }
    }
    pause_1ms();
  }
  XCloseDisplay(display);
  return 1;
}

static int log_growth(const char* path, long long duration_ms) {
  const long long end = now_ms() + duration_ms;
  long long last = -1;
  while (now_ms() < end) {
    struct stat info;
    const long long size = stat(path, &info) == 0 ? static_cast<long long>(info.st_size) : 0;
    if (size != last) {
      std::printf("%lld %lld\n", now_ms(), size);
      last = size;
    }
    pause_1ms();
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "pixel") == 0)
    return wait_for_pixel(std::atoi(argv[2]), std::atoi(argv[3]),
                          std::strtoul(argv[4], nullptr, 16), std::atoll(argv[5]));
  if (argc == 4 && std::strcmp(argv[1], "grows") == 0)
    return log_growth(argv[2], std::atoll(argv[3]));
  std::fprintf(stderr, "usage: when pixel X Y RRGGBB TIMEOUT_MS | when grows FILE DURATION_MS\n");
  return 2;
}
