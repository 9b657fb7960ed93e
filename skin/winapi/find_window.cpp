// Other programs' windows off Windows: FindWindowA and SetForegroundWindow over the X
// server's windows, so that a second start of the disk can find the first one's window
// and bring it to the front, as it does on Windows.
//
// FindWindowA(class, title) looks through the top-level windows that the window manager
// lists (_NET_CLIENT_LIST; without a manager that keeps one, the root window's children
// and theirs) for one whose title (_NET_WM_NAME, else WM_NAME) is `title` and whose X
// class is `class`'s. A Windows window class is not visible to other processes on X:
// every window of this services layer carries the X class that SDL gives the program's
// windows (SDL_VIDEO_X11_WMCLASS when set, else the executable's file name). So a class
// name matches the windows of programs with the same X class as this one: a copy of the
// program anywhere, under any path, but not another program's window that happens to
// bear the same title (a file manager showing a folder named "Quillbox"). A null class
// matches any. The search asks the X server alone: SDL's video subsystem is not started.
//
// The window found belongs to another process, so it has no slot in this layer's table:
// its handle is the X window id above the 32 bits that the table's handles use, and only
// SetForegroundWindow (and FindWindowA's caller comparing it with null) takes it.
//
// SetForegroundWindow asks the window manager to activate the window (a _NET_ACTIVE_WINDOW
// message with the source of a direct user action, which also brings back a minimised
// window) and raises it; for a window of this layer's own it raises the SDL window.
//
// Depends on: Xlib.
// Xlib calls its window ids Window, the name of this layer's window record: here they are
// XWindow (the same XID type; the C functions link the same).
#define Window XWindow
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Window
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "window_internal.h"
#include "winapi.h"

namespace {

// Handles of other programs' windows: the X id with this bit set, beyond every handle of
// the window table (which fit in 32 bits).
constexpr uint64_t FOREIGN_WINDOW_TAG = uint64_t(1) << 40;

HWND foreign_handle(XWindow xid) {
  return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(FOREIGN_WINDOW_TAG | xid));
}

bool foreign_xid(HWND handle, XWindow* xid) {
  const uint64_t value = static_cast<uint64_t>(reinterpret_cast<ULONG_PTR>(handle));
  if ((value & ~uint64_t(0xFFFFFFFFu)) != FOREIGN_WINDOW_TAG) return false;
  *xid = static_cast<XWindow>(value & 0xFFFFFFFFu);
  return true;
}

// The X class SDL gives this program's windows.
std::string own_x_class() {
  if (const char* set = std::getenv("SDL_VIDEO_X11_WMCLASS")) return set;
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "SDL_App";
  path[length] = '\0';
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Errors about windows that went away during the search are expected, not fatal.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::string window_title(Display* display, XWindow window) {
  const Atom utf8_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, utf8_name, 0, 256, False, utf8_string, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && type == utf8_string && format == 8) {
    title.assign(reinterpret_cast<char*>(data), count);
  } else {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
      title = name;
      XFree(name);
    }
  }
  if (data != nullptr) XFree(data);
  return title;
}

std::string window_x_class(Display* display, XWindow window) {
  XClassHint hint = {nullptr, nullptr};
  if (!XGetClassHint(display, window, &hint)) return "";
  std::string x_class = hint.res_class != nullptr ? hint.res_class : "";
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return x_class;
}

// The windows a window manager lists, or else the root's children and grandchildren
// (a client window sits in its frame, one level down).
std::vector<XWindow> top_level_windows(Display* display) {
  std::vector<XWindow> windows;
  const XWindow root = DefaultRootWindow(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 4096,
                         False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && type == XA_WINDOW && format == 32) {
    const unsigned long* ids = reinterpret_cast<unsigned long*>(data);
    windows.assign(ids, ids + count);
  }
  if (data != nullptr) XFree(data);
  if (!windows.empty()) return windows;

  XWindow root_out = 0, parent = 0, *children = nullptr;
  unsigned int child_count = 0;
  if (!XQueryTree(display, root, &root_out, &parent, &children, &child_count)) return windows;
  for (unsigned int i = 0; i < child_count; ++i) {
    windows.push_back(children[i]);
    XWindow* grandchildren = nullptr;
    unsigned int grandchild_count = 0;
    if (XQueryTree(display, children[i], &root_out, &parent, &grandchildren, &grandchild_count)) {
      windows.insert(windows.end(), grandchildren, grandchildren + grandchild_count);
      if (grandchildren != nullptr) XFree(grandchildren);
    }
  }
  if (children != nullptr) XFree(children);
  return windows;
}

}  // namespace

HWND FindWindowA(LPCSTR class_name, LPCSTR window_name) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;  // no X server: no windows to find
  XErrorHandler previous = XSetErrorHandler(ignore_x_error);
  const std::string wanted_class = class_name != nullptr ? own_x_class() : "";
  HWND found = nullptr;
  for (const XWindow window : top_level_windows(display)) {
    if (window_name != nullptr && window_title(display, window) != window_name) continue;
    if (class_name != nullptr && window_x_class(display, window) != wanted_class) continue;
    found = foreign_handle(window);
    break;
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return found;
}

BOOL SetForegroundWindow(HWND window) {
  if (Window* own = window_get(window)) {
    if (own->sdl == nullptr) return FALSE;
    SDL_RaiseWindow(own->sdl);
    return TRUE;
  }
  XWindow xid = 0;
  if (!foreign_xid(window, &xid)) return FALSE;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return FALSE;
  XErrorHandler previous = XSetErrorHandler(ignore_x_error);
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source: a direct user action (the user started the disk)
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XMapRaised(display, xid);  // without a window manager that answers the message
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return TRUE;
}
