// xprobe: what the end-to-end tests ask the X server that xdotool cannot.
//
//   xprobe cursor        prints the name of the cursor shown now (XFixes), such as
//                        "left_ptr" for the arrow and "hand2" for the hand; "-" if unnamed
//   xprobe close WINDOW  asks the window manager to close the window (a _NET_CLOSE_WINDOW
//                        message to the root window), as a click on a title bar's close
//                        button or Alt+F4 does; the manager sends the window's client its
//                        WM_DELETE_WINDOW request
//
// Exit status 0, or 2 when the display or the XFixes extension is missing or the
// arguments are wrong.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static int print_cursor(Display* display) {
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) {
    std::fprintf(stderr, "xprobe: no XFixes\n");
    return 2;
  }
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (image == nullptr) return 2;
  std::printf("%s\n", image->name != nullptr && image->name[0] != '\0' ? image->name : "-");
  XFree(image);
  return 0;
}

static int request_close(Display* display, Window window) {
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // source: a pager or other direct user action
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
  return 0;
}

int main(int argc, char** argv) {
  const bool cursor = argc == 2 && std::strcmp(argv[1], "cursor") == 0;
  const bool close = argc == 3 && std::strcmp(argv[1], "close") == 0;
  if (!cursor && !close) {
    std::fprintf(stderr, "usage: xprobe cursor | xprobe close WINDOW\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "xprobe: no display\n");
    return 2;
  }
  const int status =
      cursor ? print_cursor(display) : request_close(display, std::strtoul(argv[2], nullptr, 0));
  XCloseDisplay(display);
  return status;
}
