// MessageBoxA off Windows.
//
// The caption and text always go to standard error, one "[caption] text" line (the text
// may hold line breaks of its own), so that a run without a display still says what the
// box said. A real box is shown through SDL only where a display can be reached (an X11
// or Wayland display named in the environment and no headless SDL video driver chosen);
// it is modal and returns when dismissed. Where no box can be shown, or SDL fails to show
// one, the call returns IDOK at once.
//
// Boxes have one OK button whatever the flags ask; the icon bits choose SDL's error,
// warning or information look. Owner windows are not supported (the program passes none).
// As on Windows:
//   - the other windows of the program stay painted: pending paints run before the box
//     shows, and while it is open the box waits on a thread of its own while this thread
//     sleeps on the event queue and repaints every window that becomes invalid (other
//     input stays queued for the program's own loop);
//   - Return presses the OK button (the default button) and Escape closes the box;
//   - the box is wide enough for its caption: SDL sizes an X11 box by its text and
//     buttons only, so a short text under a long caption left the window manager too
//     little title bar ("-- TUN...TED --"). The text's widest line is padded with blanks
//     at its end (invisible: the text is drawn from the left) until the box is about as
//     wide as the caption in the box's font plus room for the title bar's icon and
//     buttons. The widths are measured with the X fonts that SDL's box uses, through
//     libX11 loaded at run time, as SDL loads it; without it the text is left as it is.
#include <SDL.h>
#include <SDL_loadso.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "window_internal.h"

static bool display_available() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && driver[0] != '\0' &&
      (strcasecmp(driver, "x11") != 0 && strcasecmp(driver, "wayland") != 0))
    return false;  // dummy, offscreen or an unknown driver: nothing to show a box on
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

static Uint32 sdl_box_flags(UINT flags) {
  switch (flags & 0xF0) {
    case MB_ICONERROR: return SDL_MESSAGEBOX_ERROR;
    case MB_ICONWARNING: return SDL_MESSAGEBOX_WARNING;
    default: return SDL_MESSAGEBOX_INFORMATION;
  }
}

// ---------------------------------------------------------------- the box's width

// Room that a title bar takes besides the caption (the window's icon, its three buttons
// and their margins), in pixels, and the share by which a title font (often bold) may
// run wider than the box's own font.
constexpr int TITLE_BAR_ROOM = 110;
constexpr int TITLE_FONT_PERCENT = 115;
// An X11 box is never narrower than this (SDL's own minimum).
constexpr int BOX_MIN_WIDTH = 200;
// The core fonts that SDL's X11 box asks for, first match wins.
constexpr char BOX_FONTS[] =
    "-*-*-medium-r-normal--*-120-*-*-*-*-iso10646-1,"
    "-*-*-medium-r-*--*-120-*-*-*-*-iso10646-1,"
    "-*-*-*-*-*--*-*-*-*-*-*-iso10646-1";

struct XRectangleLayout {  // XRectangle
  short x, y;
  unsigned short width, height;
};

// Widths of strings in the box's font, through libX11 loaded at run time.
class BoxFontMeasure {
 public:
  BoxFontMeasure() {
    library_ = SDL_LoadObject("libX11.so.6");
    if (library_ == nullptr) return;
    open_ = reinterpret_cast<void* (*)(const char*)>(SDL_LoadFunction(library_, "XOpenDisplay"));
    close_ = reinterpret_cast<int (*)(void*)>(SDL_LoadFunction(library_, "XCloseDisplay"));
    create_ = reinterpret_cast<void* (*)(void*, const char*, char***, int*, char**)>(
        SDL_LoadFunction(library_, "XCreateFontSet"));
    free_set_ =
        reinterpret_cast<void (*)(void*, void*)>(SDL_LoadFunction(library_, "XFreeFontSet"));
    free_list_ = reinterpret_cast<void (*)(char**)>(SDL_LoadFunction(library_, "XFreeStringList"));
    extents_ =
        reinterpret_cast<int (*)(void*, const char*, int, XRectangleLayout*, XRectangleLayout*)>(
            SDL_LoadFunction(library_, "Xutf8TextExtents"));
    if (open_ == nullptr || close_ == nullptr || create_ == nullptr || free_set_ == nullptr ||
        free_list_ == nullptr || extents_ == nullptr)
      return;
    display_ = open_(nullptr);
    if (display_ == nullptr) return;
    // Font sets follow the locale, as in SDL's box (which sets it the same way).
    const char* current = std::setlocale(LC_ALL, nullptr);
    const std::string saved = current != nullptr ? current : "C";
    std::setlocale(LC_ALL, "");
    char** missing = nullptr;
    int missing_count = 0;
    fonts_ = create_(display_, BOX_FONTS, &missing, &missing_count, nullptr);
    if (missing != nullptr) free_list_(missing);
    std::setlocale(LC_ALL, saved.c_str());
  }
  ~BoxFontMeasure() {
    if (fonts_ != nullptr) free_set_(display_, fonts_);
    if (display_ != nullptr) close_(display_);
    if (library_ != nullptr) SDL_UnloadObject(library_);
  }
  bool ready() const { return fonts_ != nullptr; }
  // Logical width and height of `bytes` bytes of UTF-8 text.
  void measure(const char* text, size_t bytes, int* width, int* height) const {
    XRectangleLayout ink = {}, logical = {};
    extents_(fonts_, text, static_cast<int>(bytes), &ink, &logical);
    *width = logical.width;
    *height = logical.height;
  }

 private:
  void* library_ = nullptr;
  void* display_ = nullptr;
  void* fonts_ = nullptr;
  void* (*open_)(const char*) = nullptr;
  int (*close_)(void*) = nullptr;
  void* (*create_)(void*, const char*, char***, int*, char**) = nullptr;
  void (*free_set_)(void*, void*) = nullptr;
  void (*free_list_)(char**) = nullptr;
  int (*extents_)(void*, const char*, int, XRectangleLayout*, XRectangleLayout*) = nullptr;
};

// The text with its widest line padded with blanks so that the box it makes is wide
// enough for the caption; the text itself when it already is, or nothing can be measured.
static std::string widened_for_caption(const char* text, const char* caption) {
  std::string result = text;
  const char* x11 = std::getenv("DISPLAY");
  if (x11 == nullptr || x11[0] == '\0') return result;  // a Wayland box sizes itself
  const BoxFontMeasure font;
  if (!font.ready()) return result;
  int caption_width = 0, line_height = 0, blank_width = 0, unused = 0;
  font.measure(caption, std::strlen(caption), &caption_width, &unused);
  font.measure(" ", 1, &blank_width, &unused);
  if (blank_width <= 0) return result;
  // The widest line, and the text's line height (SDL's left margin is that height + 2).
  size_t widest_end = 0;
  int widest = -1;
  for (size_t start = 0; start <= result.size();) {
    size_t end = result.find('\n', start);
    if (end == std::string::npos) end = result.size();
    int width = 0, height = 0;
    font.measure(result.data() + start, end - start, &width, &height);
    if (height > line_height) line_height = height;
    if (width > widest) widest = width, widest_end = end;
    start = end + 1;
  }
  const int margin = line_height + 2;
  const int wanted = caption_width * TITLE_FONT_PERCENT / 100 + TITLE_BAR_ROOM;
  // SDL makes the box 2 margins wider than the widest line, and at least its minimum.
  if (std::max(BOX_MIN_WIDTH, 2 * margin + widest) >= wanted) return result;
  const int blanks = (wanted - 2 * margin - widest + blank_width - 1) / blank_width;
  result.insert(widest_end, static_cast<size_t>(blanks), ' ');
  return result;
}

// ---------------------------------------------------------------- showing the box

struct BoxCall {
  const SDL_MessageBoxData* data;
  SDL_atomic_t done;
};

static int show_box(void* argument) {
  auto* call = static_cast<BoxCall*>(argument);
  int pressed = -1;
  SDL_ShowMessageBox(call->data, &pressed);
  SDL_AtomicSet(&call->done, 1);
  // Wakes the thread that waits on the event queue.
  SDL_Event wake = {};
  wake.type = SDL_USEREVENT;
  SDL_PushEvent(&wake);
  return 0;
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT flags) {
  if (text == nullptr) text = "";
  if (caption == nullptr) caption = "Error";  // Windows' caption when none is given
  std::fprintf(stderr, "[%s] %s\n", caption, text);
  std::fflush(stderr);
  if (!display_available()) return IDOK;

  const std::string shown_text = widened_for_caption(text, caption);
  SDL_MessageBoxButtonData ok = {};
  ok.flags = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  ok.buttonid = IDOK;
  ok.text = "OK";
  SDL_MessageBoxData data = {};
  data.flags = sdl_box_flags(flags);
  data.title = caption;
  data.message = shown_text.c_str();
  data.numbuttons = 1;
  data.buttons = &ok;

  BoxCall call = {&data, {0}};
  if (!winapi_video_started()) {  // no window of ours to keep painted
    show_box(&call);
    return IDOK;
  }
  paint_invalid_windows();
  SDL_Thread* box = SDL_CreateThread(show_box, "message box", &call);
  if (box == nullptr) {
    show_box(&call);
    return IDOK;
  }
  while (SDL_AtomicGet(&call.done) == 0) modal_wait(250);
  SDL_WaitThread(box, nullptr);
  return IDOK;
}
