// Window services off Windows: window classes, popup windows over SDL windows, window
// procedures and properties, window regions, the screen size.
//
// A window is a borderless SDL window made hidden at the given screen position and size
// (WS_POPUP: no caption, border or system menu; shown by ShowWindow or WS_VISIBLE). It
// carries what Windows keeps per window: its procedure (SetWindowLongPtrA with
// GWLP_WNDPROC returns the one it replaces), user data, named properties (names compared
// without regard to case, as atoms are), an update rectangle and a paint surface of its
// own size (paint.cpp), and its region. SetWindowRgn hands the region to the window: the
// window frees it when it gets another one or is destroyed. The region clips what is
// presented and which pointer events become mouse messages; SDL's shaped windows are not
// used (unreliable on X11), so outside the region the window shows black instead of the
// desktop behind it.
//
// CreateWindowExA sends WM_NCCREATE and WM_CREATE as Windows does (a FALSE or -1 answer
// ends the creation); DestroyWindow sends WM_DESTROY and WM_NCDESTROY, then frees the
// region, the paint surface, the properties and the window's queued messages.
// GetSystemMetrics gives the bounds of display 0.
//
// Limits: top-level windows only (no parent, no menu, no child styles), at most
// WINDOW_MAX_COUNT windows and eight classes, no extra class or window bytes, no
// resizing, no icons. SDL's video subsystem starts on the first call that needs it, with
// SDL's signal handlers left out, so that Ctrl+C and SIGTERM still end the program, with
// window surfaces in plain memory (no OpenGL), and on a real display only: the headless
// drivers (offscreen, dummy, evdev) only when SDL_VIDEODRIVER asks for them. CreateWindowExA
// without a display says so on standard error, with SDL's reason, and fails.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gdi_objects.h"
#include "window_internal.h"
#include "winapi_testing.h"

constexpr int CLASS_MAX_COUNT = 8;
constexpr ATOM CLASS_ATOM_BASE = 0xC000;  // class atoms, as Windows numbers them

static struct {
  WindowClass classes[CLASS_MAX_COUNT];
  Window windows[WINDOW_MAX_COUNT];
  int video_state;            // 0 not tried, 1 running, -1 failed
  int screen_width_override;  // winapi_testing_set_screen_size; 0 when unset
  int screen_height_override;
  char video_failure[256];  // SDL's reason when the video subsystem did not start
} win;

// Video drivers that draw into memory and show nothing: used only when SDL_VIDEODRIVER
// names them (tests do), never as SDL's fallback when no display can be reached.
static bool headless_driver(const char* name) {
  return strcasecmp(name, "offscreen") == 0 || strcasecmp(name, "dummy") == 0 ||
         strcasecmp(name, "evdev") == 0;  // the dummy driver with evdev input
}

// Without SDL_VIDEODRIVER, SDL tries every driver it has, the headless ones last: with no
// display to reach it would settle on one of those, and a window nobody can see would
// come up. The hint lists the others instead, in SDL's order.
static void leave_out_headless_drivers() {
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  if (asked != nullptr && asked[0] != '\0') return;
  char list[256] = "";
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    const char* name = SDL_GetVideoDriver(i);
    if (name == nullptr || headless_driver(name)) continue;
    if (std::strlen(list) + std::strlen(name) + 2 > sizeof list) break;
    if (list[0] != '\0') std::strcat(list, ",");
    std::strcat(list, name);
  }
  if (list[0] != '\0') SDL_SetHint(SDL_HINT_VIDEODRIVER, list);
}

bool winapi_video_ready() {
  if (win.video_state == 0) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A press that focuses the window is a press like any other, as on Windows.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Windows are painted in memory (paint.cpp) and their surfaces copied to the screen:
    // left to itself, SDL puts the window surface behind an OpenGL renderer, which brings
    // up a whole GL stack (llvmpipe's threads and some 80 MB on a machine without a GPU)
    // and makes the X window a second time for another visual. The user's own setting of
    // the variable still wins.
    if (SDL_getenv("SDL_FRAMEBUFFER_ACCELERATION") == nullptr)
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    leave_out_headless_drivers();
    win.video_state = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 1 : -1;
    if (win.video_state != 1)
      std::snprintf(win.video_failure, sizeof win.video_failure, "%s", SDL_GetError());
  }
  return win.video_state == 1;
}

bool winapi_video_started() { return win.video_state == 1; }

static int slot_of(HWND window) {
  return static_cast<int>(reinterpret_cast<ULONG_PTR>(window) & 0xFFFF) - 1;
}

Window* window_get(HWND window) {
  const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(window);
  if (static_cast<uint64_t>(value) > 0xFFFFFFFFu) return nullptr;
  const int slot = slot_of(window);
  if (slot < 0 || slot >= WINDOW_MAX_COUNT) return nullptr;
  Window& found = win.windows[slot];
  if (!found.live || found.generation != (value >> 16)) return nullptr;
  return &found;
}

HWND window_handle(const Window* window) {
  const ULONG_PTR slot = static_cast<ULONG_PTR>(window - win.windows);
  return reinterpret_cast<HWND>((static_cast<ULONG_PTR>(window->generation) << 16) | (slot + 1));
}

Window* window_at(int slot) { return win.windows[slot].live ? &win.windows[slot] : nullptr; }

Window* window_from_sdl_id(uint32_t sdl_window_id) {
  for (Window& window : win.windows)
    if (window.live && window.sdl != nullptr && SDL_GetWindowID(window.sdl) == sdl_window_id)
      return &window;
  return nullptr;
}

const WNDCLASSA& window_class_of(const Window* window) {
  return win.classes[window->class_index].settings;
}

bool window_hit(const Window* window, int x, int y) {
  if (x < 0 || y < 0 || x >= window->width || y >= window->height) return false;
  if (window->region == nullptr) return true;
  const GdiObject* region = gdi_get(window->region, GDI_REGION);
  if (region == nullptr) return false;
  for (uint32_t i = 0; i < region->region.rect_count; ++i) {
    const RECT& rect = region->region.rects[i];
    if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) return true;
  }
  return false;
}

void window_invalidate(Window* window, const RECT* rect, bool erase) {
  RECT part = {0, 0, window->width, window->height};
  if (rect != nullptr) {
    part.left = std::max<LONG>(rect->left, 0);
    part.top = std::max<LONG>(rect->top, 0);
    part.right = std::min<LONG>(rect->right, window->width);
    part.bottom = std::min<LONG>(rect->bottom, window->height);
    if (part.left >= part.right || part.top >= part.bottom) return;
  }
  RECT& update = window->update;
  if (update.left >= update.right || update.top >= update.bottom) {
    update = part;
  } else {
    update.left = std::min(update.left, part.left);
    update.top = std::min(update.top, part.top);
    update.right = std::max(update.right, part.right);
    update.bottom = std::max(update.bottom, part.bottom);
  }
  window->update_erase = window->update_erase || erase;
}

// ---------------------------------------------------------------- classes

// The class registered under a name (or an atom from RegisterClassA), -1 when none.
static int find_class(LPCSTR name) {
  if (name == nullptr) return -1;
  if (IS_INTRESOURCE(name)) {
    const int index = static_cast<int>(reinterpret_cast<ULONG_PTR>(name)) - CLASS_ATOM_BASE;
    return index >= 0 && index < CLASS_MAX_COUNT && win.classes[index].registered ? index : -1;
  }
  for (int i = 0; i < CLASS_MAX_COUNT; ++i)
    if (win.classes[i].registered && strcasecmp(win.classes[i].name, name) == 0) return i;
  return -1;
}

ATOM RegisterClassA(const WNDCLASSA* window_class) {
  if (window_class == nullptr || window_class->lpfnWndProc == nullptr) return 0;
  const LPCSTR name = window_class->lpszClassName;
  if (name == nullptr || IS_INTRESOURCE(name) || name[0] == '\0' ||
      std::strlen(name) >= CLASS_NAME_BYTES)
    return 0;
  if (window_class->cbClsExtra != 0 || window_class->cbWndExtra != 0) return 0;
  if (find_class(name) >= 0) return 0;  // the class exists already
  for (int i = 0; i < CLASS_MAX_COUNT; ++i) {
    WindowClass& entry = win.classes[i];
    if (entry.registered) continue;
    std::strcpy(entry.name, name);
    entry.settings = *window_class;
    entry.settings.lpszClassName = entry.name;
    entry.settings.lpszMenuName = nullptr;
    entry.registered = true;
    return static_cast<ATOM>(CLASS_ATOM_BASE + i);
  }
  return 0;
}

BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE) {
  const int index = find_class(class_name);
  if (index < 0) return FALSE;
  for (const Window& window : win.windows)
    if (window.live && window.class_index == index) return FALSE;  // still in use
  win.classes[index] = {};
  return TRUE;
}

// ---------------------------------------------------------------- windows

// Frees everything a window record holds except the SDL window; leaves the slot free.
static void release_window(Window* window) {
  if (window->region != nullptr) DeleteObject(window->region);
  if (window->paint_dc != nullptr) {
    SelectObject(window->paint_dc, window->paint_displaced);
    DeleteDC(window->paint_dc);
  }
  if (window->paint_bitmap != nullptr) DeleteObject(window->paint_bitmap);
  if (window->sdl != nullptr) SDL_DestroyWindow(window->sdl);
  const uint16_t generation = window->generation;
  std::memset(window, 0, sizeof *window);
  window->generation = static_cast<uint16_t>(generation + 1);
}

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  const int class_index = find_class(class_name);
  if (class_index < 0 || parent != nullptr || menu != nullptr) return nullptr;
  if (width <= 0 || height <= 0 || width > 0x8000 || height > 0x8000) return nullptr;
  if (!winapi_video_ready()) {
    // Windows always has a desktop to put a window on; here the display may be missing
    // (DISPLAY unset, or naming no server), and a program started from a shell should
    // say why no window came rather than fail without a word.
    std::fprintf(stderr, "%s: cannot open a window: no display (%s)\n",
                 window_name != nullptr && window_name[0] != '\0' ? window_name : "window",
                 win.video_failure);
    std::fflush(stderr);
    return nullptr;
  }
  Window* window = nullptr;
  for (Window& slot : win.windows)
    if (!slot.live) {
      window = &slot;
      break;
    }
  if (window == nullptr) return nullptr;

  window->live = true;
  window->class_index = class_index;
  window->proc = win.classes[class_index].settings.lpfnWndProc;
  window->style = style;
  window->width = width;
  window->height = height;
  window->paint_dc = CreateCompatibleDC(nullptr);
  window->paint_bitmap = CreateCompatibleBitmap(window->paint_dc, width, height);
  if (window->paint_bitmap != nullptr)
    window->paint_displaced = SelectObject(window->paint_dc, window->paint_bitmap);
  if (x == CW_USEDEFAULT) x = SDL_WINDOWPOS_UNDEFINED;
  if (y == CW_USEDEFAULT) y = SDL_WINDOWPOS_UNDEFINED;
#ifdef __EMSCRIPTEN__
  // In a page the window is the canvas: the page places it, and the pointer's positions
  // are the canvas's own, so its screen position is 0, 0.
  x = 0;
  y = 0;
#endif
  window->sdl = SDL_CreateWindow(window_name != nullptr ? window_name : "", x, y, width, height,
                                 SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
  if (window->sdl == nullptr || window->paint_displaced == nullptr) {
    release_window(window);
    return nullptr;
  }
  window_invalidate(window, nullptr, true);

  const HWND handle = window_handle(window);
  CREATESTRUCTA create = {};
  create.lpCreateParams = param;
  create.hInstance = instance;
  create.cx = width;
  create.cy = height;
  create.x = x;
  create.y = y;
  create.style = static_cast<LONG>(style);
  create.lpszName = window_name;
  create.lpszClass = class_name;
  create.dwExStyle = ex_style;
  const LPARAM create_param = reinterpret_cast<LPARAM>(&create);
  if (!SendMessageA(handle, WM_NCCREATE, 0, create_param) ||
      SendMessageA(handle, WM_CREATE, 0, create_param) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  if (!IsWindow(handle)) return nullptr;  // destroyed while being created
  if ((style & WS_VISIBLE) != 0) ShowWindow(handle, SW_SHOW);
  return handle;
}

BOOL ShowWindow(HWND handle, int show_command) {
  Window* window = window_get(handle);
  if (window == nullptr) return FALSE;
  const BOOL was_visible = window->visible ? TRUE : FALSE;
  if (show_command == SW_HIDE) {
    if (was_visible) SDL_HideWindow(window->sdl);
    window->visible = false;
    return was_visible;
  }
  if (!was_visible) {
    SDL_ShowWindow(window->sdl);
    // Showing activates the window, except for SW_SHOWNA.
    if (show_command != SW_SHOWNA) SDL_RaiseWindow(window->sdl);
    window->visible = true;
    window_invalidate(window, nullptr, true);
  }
  return was_visible;
}

BOOL DestroyWindow(HWND handle) {
  Window* window = window_get(handle);
  if (window == nullptr || window->destroying) return FALSE;
  window->destroying = true;
  if (window->visible) SDL_HideWindow(window->sdl);
  window->visible = false;
  SendMessageA(handle, WM_DESTROY, 0, 0);
  SendMessageA(handle, WM_NCDESTROY, 0, 0);
  queue_forget_window(handle);
  release_window(window);
  return TRUE;
}

BOOL IsWindow(HWND handle) { return window_get(handle) != nullptr ? TRUE : FALSE; }

BOOL GetWindowRect(HWND handle, RECT* rect_out) {
  Window* window = window_get(handle);
  if (window == nullptr || rect_out == nullptr) return FALSE;
  int x = 0, y = 0;
  SDL_GetWindowPosition(window->sdl, &x, &y);
  *rect_out = {x, y, x + window->width, y + window->height};
  return TRUE;
}

void winapi_testing_set_screen_size(int width, int height) {
  win.screen_width_override = width;
  win.screen_height_override = height;
}

int GetSystemMetrics(int index) {
  if (index != SM_CXSCREEN && index != SM_CYSCREEN) return 0;
  if (win.screen_width_override > 0)
    return index == SM_CXSCREEN ? win.screen_width_override : win.screen_height_override;
  SDL_Rect bounds;
  if (!winapi_video_ready() || SDL_GetDisplayBounds(0, &bounds) != 0) return 0;
  return index == SM_CXSCREEN ? bounds.w : bounds.h;
}

void* winapi_testing_sdl_window(HWND handle) {
  Window* window = window_get(handle);
  return window != nullptr ? window->sdl : nullptr;
}

// ---------------------------------------------------------------- procedures, properties

LONG_PTR SetWindowLongPtrA(HWND handle, int index, LONG_PTR value) {
  Window* window = window_get(handle);
  if (window == nullptr) return 0;
  LONG_PTR previous = 0;
  switch (index) {
    case GWLP_WNDPROC:
      if (value == 0) return 0;  // a window always has a procedure
      previous = reinterpret_cast<LONG_PTR>(window->proc);
      window->proc = reinterpret_cast<WNDPROC>(value);
      return previous;
    case GWLP_USERDATA:
      previous = window->user_data;
      window->user_data = value;
      return previous;
    default: return 0;
  }
}

LONG_PTR GetWindowLongPtrA(HWND handle, int index) {
  Window* window = window_get(handle);
  if (window == nullptr) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(window->proc);
    case GWLP_USERDATA: return window->user_data;
    default: return 0;
  }
}

static WindowProperty* find_property(Window* window, LPCSTR name) {
  if (window == nullptr || name == nullptr || IS_INTRESOURCE(name)) return nullptr;
  for (WindowProperty& property : window->properties)
    if (property.name[0] != '\0' && strcasecmp(property.name, name) == 0) return &property;
  return nullptr;
}

BOOL SetPropA(HWND handle, LPCSTR name, HANDLE data) {
  Window* window = window_get(handle);
  if (window == nullptr || name == nullptr || IS_INTRESOURCE(name) || name[0] == '\0' ||
      std::strlen(name) >= PROPERTY_NAME_BYTES)
    return FALSE;
  WindowProperty* property = find_property(window, name);
  if (property == nullptr) {
    for (WindowProperty& free_entry : window->properties)
      if (free_entry.name[0] == '\0') {
        property = &free_entry;
        std::strcpy(property->name, name);
        break;
      }
  }
  if (property == nullptr) return FALSE;  // the window's property table is full
  property->data = data;
  return TRUE;
}

HANDLE GetPropA(HWND handle, LPCSTR name) {
  WindowProperty* property = find_property(window_get(handle), name);
  return property != nullptr ? property->data : nullptr;
}

HANDLE RemovePropA(HWND handle, LPCSTR name) {
  WindowProperty* property = find_property(window_get(handle), name);
  if (property == nullptr) return nullptr;
  HANDLE data = property->data;
  *property = {};
  return data;
}

// ---------------------------------------------------------------- regions

int SetWindowRgn(HWND handle, HRGN region, BOOL redraw) {
  Window* window = window_get(handle);
  if (window == nullptr) return 0;
  if (region != nullptr && gdi_get(region, GDI_REGION) == nullptr) return 0;
  if (window->region != nullptr && window->region != region) DeleteObject(window->region);
  window->region = region;
  if (redraw) window_invalidate(window, nullptr, true);
  return 1;
}
