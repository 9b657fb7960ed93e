// Message services off Windows: the queue, sending and dispatching, the default window
// procedure and its modal move loop.
//
// One thread, one queue. PeekMessageA first drains SDL's events and turns them into
// queued messages, then takes, in this order: the oldest queued message (posted and input
// messages share one queue, in arrival order), WM_QUIT once PostQuitMessage asked for it,
// and WM_PAINT for a shown window with an invalid part (that one stays until the window
// is validated, by BeginPaint). It never blocks and never sleeps: a loop with nothing to
// do waits in MsgWaitForMultipleObjects, which sleeps on SDL's event queue (and so on the
// display connection) until input arrives or the time given runs out.
//
// From SDL's events (window-relative pointer coordinates are the client coordinates of a
// borderless window):
//   pointer motion       WM_SETCURSOR sent, then WM_MOUSEMOVE queued (a queued move not
//                        yet taken is replaced by the newer one, as Windows coalesces them)
//   button press/release WM_LBUTTONDOWN/UP, WM_RBUTTONDOWN/UP, WM_MBUTTONDOWN/UP
//   key press/release    WM_KEYDOWN/UP with the virtual-key code (keys without one are
//                        dropped); lparam: repeat count 1, bit 30 set on auto-repeat
//   close request        WM_CLOSE
//   exposure, shown      the whole window invalid, background to be erased
//   pointer entry        WM_SETCURSOR sent
// Pointer messages come only from inside the window's region; wparam carries the MK_
// flags and lparam the client x, y as signed 16-bit halves. SDL_QUIT is ignored: every
// close request arrives as the window's own WM_CLOSE.
//
// MsgWaitForMultipleObjects(0, NULL, FALSE, ms, QS_ALLINPUT) returns WAIT_OBJECT_0 at
// once when PeekMessageA would take something, and otherwise sleeps in
// SDL_WaitEventTimeout until the display connection has input (WAIT_OBJECT_0) or the time
// runs out (WAIT_TIMEOUT). Any event wakes it, so a click is seen as soon as without the
// wait. It waits on no handles (there are no kernel objects here): a count above 0 or a
// mask without input fails. Without a display it only sleeps out the time. In a page
// (emscripten) the sleep hands the browser its main thread until input or the time's end.
// With a descriptor given to winapi_wake_on_input (the session bus), it sleeps in poll()
// on that descriptor and the X connection together, and input on either ends the wait;
// where the display is not X it looks at the descriptor every 20 ms while it waits.
//
// DefWindowProcA: WM_NCLBUTTONDOWN on HTCAPTION runs the move loop below; WM_CLOSE
// destroys the window; WM_PAINT validates (BeginPaint, EndPaint); WM_ERASEBKGND fills
// with the class brush; WM_SETCURSOR over the client area sets the class cursor;
// WM_NCCREATE answers TRUE; everything else 0.
//
// The move loop, modal, inside the call: the window goes to its position at the press
// plus the pointer's travel since the press, both read from SDL_GetGlobalMouseState.
// Between steps it sleeps on the event queue like MsgWaitForMultipleObjects: every
// pointer motion reaches the display connection (SDL's raw motion events included, which
// are what make SDL read the global position again) and wakes it, so a held button costs
// nothing while the pointer rests.
// Adding window-relative pointer positions to the window's current position instead runs
// away: the window's position and the pointer events lag each other. The loop ends when
// the left button is released (or was released before the loop began: the loop ends at
// the first release queued after the press, and later clicks stay queued) or the window is
// gone. Meanwhile it repaints the window whenever it is invalid, sends WM_CLOSE to its
// window at once (so a close request during a drag is honoured), leaves other messages
// queued for later and eats the window's own pointer messages, as Windows' loop does.
// SDL's audio runs on its own thread and is not held up.
//
// Limits: no message filtering beyond the window and range arguments, no timers, no
// WM_CHAR (TranslateMessage reports key messages but produces no characters), no
// keyboard handling inside the move loop (Escape does not cancel a move).
#include <SDL.h>
#include <poll.h>
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#else
// Xlib names its window ids Window, the name of this layer's window record.
#define Window XWindow
#include <SDL_syswm.h>
#undef Window
#endif

#include <algorithm>
#include <cstring>

#include "window_internal.h"

constexpr int QUEUE_CAPACITY = 512;
// Not a message: a queue entry that marks where the left button came up, wherever the
// pointer was, so that a move loop ends at its own release and leaves the presses and
// releases after it (quick clicks queued while the program was busy) to the caller.
// PeekMessageA never returns one.
constexpr UINT QUEUE_LEFT_RELEASE = 0xFFFFFFFFu;
// The longest the move loop sleeps between two looks at the pointer when no event comes.
constexpr int MOVE_LOOP_WAIT_MS = 250;

static struct {
  MSG queue[QUEUE_CAPACITY];  // posted and input messages, oldest first
  int queued_count;
  bool quit_posted;    // PostQuitMessage was called and WM_QUIT not yet taken
  int quit_code;       // its exit code
  bool left_down;      // the left button is held, as the last event said
  uint32_t buttons;    // MK_LBUTTON | MK_RBUTTON | MK_MBUTTON now held
  bool in_modal_wait;  // modal_wait runs: no WM_SETCURSOR is sent
} queue_state;

// ---------------------------------------------------------------- the queue

static bool queue_push(HWND window, UINT message, WPARAM wparam, LPARAM lparam, POINT pt) {
  if (queue_state.queued_count == QUEUE_CAPACITY) return false;
  MSG& entry = queue_state.queue[queue_state.queued_count++];
  entry = {window, message, wparam, lparam, SDL_GetTicks(), pt};
  return true;
}

static void queue_remove(int index) {
  std::memmove(&queue_state.queue[index], &queue_state.queue[index + 1],
               sizeof(MSG) * static_cast<size_t>(queue_state.queued_count - index - 1));
  --queue_state.queued_count;
}

void queue_forget_window(HWND window) {
  for (int i = queue_state.queued_count - 1; i >= 0; --i)
    if (queue_state.queue[i].hwnd == window) queue_remove(i);
}

// ---------------------------------------------------------------- SDL events to messages

// SDL key codes to virtual-key codes. Letters and digits map to their upper-case ASCII
// codes and function keys run on from VK_F1; the rest come from this table.
static UINT virtual_key_of(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<UINT>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<UINT>('0' + (key - SDLK_0));
  if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<UINT>(VK_F1 + (key - SDLK_F1));
  static const struct {
    SDL_Keycode key;
    UINT vk;
  } KEYS[] = {
      {SDLK_BACKSPACE, VK_BACK},
      {SDLK_TAB, VK_TAB},
      {SDLK_RETURN, VK_RETURN},
      {SDLK_KP_ENTER, VK_RETURN},
      {SDLK_LSHIFT, VK_SHIFT},
      {SDLK_RSHIFT, VK_SHIFT},
      {SDLK_LCTRL, VK_CONTROL},
      {SDLK_RCTRL, VK_CONTROL},
      {SDLK_LALT, VK_MENU},
      {SDLK_RALT, VK_MENU},
      {SDLK_PAUSE, VK_PAUSE},
      {SDLK_ESCAPE, VK_ESCAPE},
      {SDLK_SPACE, VK_SPACE},
      {SDLK_PAGEUP, VK_PRIOR},
      {SDLK_PAGEDOWN, VK_NEXT},
      {SDLK_END, VK_END},
      {SDLK_HOME, VK_HOME},
      {SDLK_LEFT, VK_LEFT},
      {SDLK_UP, VK_UP},
      {SDLK_RIGHT, VK_RIGHT},
      {SDLK_DOWN, VK_DOWN},
      {SDLK_INSERT, VK_INSERT},
      {SDLK_DELETE, VK_DELETE},
      // The keyboard's media keys (XF86AudioNext, Prev, Stop, Play).
      {SDLK_AUDIONEXT, VK_MEDIA_NEXT_TRACK},
      {SDLK_AUDIOPREV, VK_MEDIA_PREV_TRACK},
      {SDLK_AUDIOSTOP, VK_MEDIA_STOP},
      {SDLK_AUDIOPLAY, VK_MEDIA_PLAY_PAUSE},
  };
  for (const auto& entry : KEYS)
    if (entry.key == key) return entry.vk;
  return 0;
}

// The MK_ flags of a mouse message: buttons held and the modifier keys.
static WPARAM mouse_flags() {
  WPARAM flags = queue_state.buttons;
  const SDL_Keymod mods = SDL_GetModState();
  if ((mods & KMOD_SHIFT) != 0) flags |= MK_SHIFT;
  if ((mods & KMOD_CTRL) != 0) flags |= MK_CONTROL;
  return flags;
}

static POINT screen_point(const Window* window, int x, int y) {
  int window_x = 0, window_y = 0;
  SDL_GetWindowPosition(window->sdl, &window_x, &window_y);
  return {window_x + x, window_y + y};
}

static void set_class_cursor(Window* window) {
  // While a message box is open its thread owns the pointer's look.
  if (queue_state.in_modal_wait) return;
  const HWND handle = window_handle(window);
  SendMessageA(handle, WM_SETCURSOR, reinterpret_cast<WPARAM>(handle),
               MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
}

// Turns one SDL event into what it means for our windows: a queued message, a sent one,
// an invalid window, or nothing.
static void take_event(const SDL_Event& event) {
  switch (event.type) {
    case SDL_MOUSEMOTION: {
      Window* window = window_from_sdl_id(event.motion.windowID);
      if (window == nullptr || !window_hit(window, event.motion.x, event.motion.y)) return;
      set_class_cursor(window);
      if (!IsWindow(window_handle(window))) return;  // its procedure destroyed it
      const HWND handle = window_handle(window);
      const LPARAM where = MAKELPARAM(event.motion.x, event.motion.y);
      const POINT pt = screen_point(window, event.motion.x, event.motion.y);
      if (queue_state.queued_count > 0) {
        MSG& last = queue_state.queue[queue_state.queued_count - 1];
        if (last.message == WM_MOUSEMOVE && last.hwnd == handle) {
          last = {handle, WM_MOUSEMOVE, mouse_flags(), where, SDL_GetTicks(), pt};
          return;
        }
      }
      queue_push(handle, WM_MOUSEMOVE, mouse_flags(), where, pt);
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const bool down = event.type == SDL_MOUSEBUTTONDOWN;
      UINT message = 0;
      uint32_t flag = 0;
      switch (event.button.button) {
        case SDL_BUTTON_LEFT:
          message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP, flag = MK_LBUTTON;
          break;
        case SDL_BUTTON_RIGHT:
          message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP, flag = MK_RBUTTON;
          break;
        case SDL_BUTTON_MIDDLE:
          message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP, flag = MK_MBUTTON;
          break;
        default: return;
      }
      // The button state follows every event, wherever the pointer is: the move loop
      // ends on the release even outside the region.
      queue_state.buttons = down ? (queue_state.buttons | flag) : (queue_state.buttons & ~flag);
      if (flag == MK_LBUTTON) queue_state.left_down = down;
      Window* window = window_from_sdl_id(event.button.windowID);
      if (window != nullptr && window_hit(window, event.button.x, event.button.y))
        queue_push(window_handle(window), message, mouse_flags(),
                   MAKELPARAM(event.button.x, event.button.y),
                   screen_point(window, event.button.x, event.button.y));
      if (flag == MK_LBUTTON && !down)  // after the release's own message
        queue_push(nullptr, QUEUE_LEFT_RELEASE, 0, 0, {event.button.x, event.button.y});
      return;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      Window* window = window_from_sdl_id(event.key.windowID);
      const UINT vk = virtual_key_of(event.key.keysym.sym);
      if (window == nullptr || vk == 0) return;
      const bool down = event.type == SDL_KEYDOWN;
      // Repeat count 1; bit 30: the key was down before; bit 31: it is being released.
      LPARAM flags = 1;
      if (!down || event.key.repeat != 0) flags |= LPARAM{1} << 30;
      if (!down) flags |= LPARAM{1} << 31;
      int x = 0, y = 0;
      SDL_GetGlobalMouseState(&x, &y);
      queue_push(window_handle(window), down ? WM_KEYDOWN : WM_KEYUP, vk, flags, {x, y});
      return;
    }
    case SDL_WINDOWEVENT: {
      Window* window = window_from_sdl_id(event.window.windowID);
      if (window == nullptr) return;
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: {
          int x = 0, y = 0;
          SDL_GetGlobalMouseState(&x, &y);
          queue_push(window_handle(window), WM_CLOSE, 0, 0, {x, y});
          return;
        }
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED: window_invalidate(window, nullptr, true); return;
        case SDL_WINDOWEVENT_ENTER: set_class_cursor(window); return;
        default: return;
      }
    }
    default: return;
  }
}

static void pump_events() {
  if (!winapi_video_ready()) return;
  SDL_Event event;
  while (SDL_PollEvent(&event)) take_event(event);
}

// ---------------------------------------------------------------- the calls

static bool matches(const MSG& message, HWND window, UINT first, UINT last) {
  if (window != nullptr && message.hwnd != window) return false;
  if (first == 0 && last == 0) return true;
  return message.message >= first && message.message <= last;
}

BOOL PeekMessageA(MSG* message_out, HWND window, UINT first_message, UINT last_message,
                  UINT remove) {
  if (message_out == nullptr) return FALSE;
  pump_events();
  // Release marks that no move loop is waiting for any more.
  while (queue_state.queued_count > 0 && queue_state.queue[0].message == QUEUE_LEFT_RELEASE)
    queue_remove(0);
  for (int i = 0; i < queue_state.queued_count; ++i) {
    if (queue_state.queue[i].message == QUEUE_LEFT_RELEASE) continue;
    if (!matches(queue_state.queue[i], window, first_message, last_message)) continue;
    *message_out = queue_state.queue[i];
    if ((remove & PM_REMOVE) != 0) queue_remove(i);
    return TRUE;
  }
  const MSG quit = {nullptr, WM_QUIT,        static_cast<WPARAM>(queue_state.quit_code),
                    0,       SDL_GetTicks(), {0, 0}};
  if (queue_state.quit_posted && matches(quit, nullptr, first_message, last_message)) {
    *message_out = quit;
    if ((remove & PM_REMOVE) != 0) queue_state.quit_posted = false;
    return TRUE;
  }
  for (int slot = 0; slot < WINDOW_MAX_COUNT; ++slot) {
    const Window* candidate = window_at(slot);
    if (candidate == nullptr || !candidate->visible) continue;
    if (candidate->update.left >= candidate->update.right ||
        candidate->update.top >= candidate->update.bottom)
      continue;
    const MSG paint = {window_handle(candidate), WM_PAINT, 0, 0, SDL_GetTicks(), {0, 0}};
    if (!matches(paint, window, first_message, last_message)) continue;
    *message_out = paint;  // stays until the window is validated
    return TRUE;
  }
  return FALSE;
}

// Whether PeekMessageA has something to give: a queued message (release marks are not
// messages), the quit message, or a shown window with an invalid part.
static bool message_waiting() {
  for (int i = 0; i < queue_state.queued_count; ++i)
    if (queue_state.queue[i].message != QUEUE_LEFT_RELEASE) return true;
  if (queue_state.quit_posted) return true;
  for (int slot = 0; slot < WINDOW_MAX_COUNT; ++slot) {
    const Window* candidate = window_at(slot);
    if (candidate != nullptr && candidate->visible &&
        candidate->update.left < candidate->update.right &&
        candidate->update.top < candidate->update.bottom)
      return true;
  }
  return false;
}

// Sleeps on SDL's event queue for up to `milliseconds` (negative: without a limit) and
// takes every event that arrived. True when the display connection had something: an
// event, or only a wake-up (SDL may return after raw pointer motion, which it handles
// itself and which leaves nothing in its queue).
#ifdef __EMSCRIPTEN__
// In a page the program runs on the browser's main thread, and input arrives only while it
// sleeps (control goes back to the browser through asyncify). SDL's own wait would sleep
// a millisecond at a time, a wake-up per millisecond; this one sleeps until the page sees
// input or the time runs out. Its listeners catch events on their way in; the wake-up is
// put off to a task of its own so that SDL's handlers, further on, have queued the event.
EM_ASYNC_JS(int, page_wait_for_input, (int milliseconds), {
  return await new Promise(function(resolve) {
    var kinds = [
      "mousedown", "mouseup", "mousemove", "wheel", "keydown", "keyup", "touchstart", "touchmove",
      "touchend", "focus", "blur"
    ];
    var timer = 0;
    var done = false;
    function finish(woken) {
      if (done) return;
      done = true;
      if (timer) clearTimeout(timer);
      kinds.forEach(function(kind) { window.removeEventListener(kind, input, true); });
      resolve(woken);
    }
    function input() {
      setTimeout(
          function() { finish(1); }, 0);
    }
    kinds.forEach(function(kind) { window.addEventListener(kind, input, true); });
    if (milliseconds >= 0)
      timer = setTimeout(
          function() { finish(0); }, milliseconds);
  });
});

static bool wait_for_events(int milliseconds) {
  SDL_Event event;
  if (SDL_PollEvent(&event) == 0) {
    if (page_wait_for_input(milliseconds) == 0) return false;
    if (SDL_PollEvent(&event) == 0) return true;  // input that SDL makes no event of
  }
  take_event(event);
  pump_events();
  return true;
}
#else
static bool wait_for_events(int milliseconds) {
  SDL_Event event;
  event.type = SDL_FIRSTEVENT;  // not an event type: tells a wake-up from an event
  if (SDL_WaitEventTimeout(&event, milliseconds) == 0) return false;
  if (event.type != SDL_FIRSTEVENT) take_event(event);
  pump_events();
  return true;
}
#endif

void paint_invalid_windows() {
  for (int slot = 0; slot < WINDOW_MAX_COUNT; ++slot) {
    const Window* window = window_at(slot);
    if (window == nullptr || !window->visible || window->update.left >= window->update.right ||
        window->update.top >= window->update.bottom)
      continue;
    SendMessageA(window_handle(window), WM_PAINT, 0, 0);
  }
}

void modal_wait(int milliseconds) {
  queue_state.in_modal_wait = true;
  if (winapi_video_ready()) {
    wait_for_events(milliseconds);
  } else {
    SDL_Delay(static_cast<Uint32>(milliseconds));
  }
  queue_state.in_modal_wait = false;
  paint_invalid_windows();
}

static int wake_fd = -1;

void winapi_wake_on_input(int fd) { wake_fd = fd; }

#ifdef __EMSCRIPTEN__
// A page has no descriptors to wake on (no session bus): input is all there is.
static bool wait_for_events_or_input(int milliseconds) { return wait_for_events(milliseconds); }
#else
// The X connection of the first window SDL shows, or null where the display is not X.
static Display* x_display() {
  for (int slot = 0; slot < WINDOW_MAX_COUNT; ++slot) {
    const Window* window = window_at(slot);
    if (window == nullptr || window->sdl == nullptr) continue;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window->sdl, &info) && info.subsystem == SDL_SYSWM_X11)
      return info.info.x11.display;
    return nullptr;
  }
  return nullptr;
}

static bool has_input(int fd, int milliseconds) {
  pollfd watched = {fd, POLLIN, 0};
  return poll(&watched, 1, milliseconds) > 0;
}

// The wait with a descriptor to wake on as well: input on it, or an event, ends it.
static bool wait_for_events_or_input(int milliseconds) {
  Display* display = x_display();
  if (display == nullptr) {
    // Not X: SDL's queue in short slices, the descriptor between them.
    const Uint32 end = SDL_GetTicks() + static_cast<Uint32>(std::max(milliseconds, 0));
    do {
      if (has_input(wake_fd, 0)) return true;
      if (wait_for_events(20)) return true;
    } while (milliseconds < 0 || !SDL_TICKS_PASSED(SDL_GetTicks(), end));
    return false;
  }
  // Events that Xlib has read already would not wake a poll of the connection.
  if (XEventsQueued(display, QueuedAfterFlush) > 0) {
    pump_events();
    return true;
  }
  pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const int ready = poll(watched, 2, milliseconds);
  pump_events();
  return ready > 0;
}
#endif

DWORD MsgWaitForMultipleObjects(DWORD handle_count, const HANDLE*, BOOL, DWORD milliseconds,
                                DWORD wake_mask) {
  // The layer has no kernel objects to wait on; input is all there is.
  if (handle_count != 0 || (wake_mask & QS_ALLINPUT) == 0) return WAIT_FAILED;
  pump_events();
  if (message_waiting()) return WAIT_OBJECT_0;
  if (!winapi_video_ready()) {
    // No display, so no input can come: only the time passes.
    if (milliseconds != INFINITE) SDL_Delay(milliseconds);
    return WAIT_TIMEOUT;
  }
  const int limit =
      milliseconds == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(milliseconds, 0x7FFFFFFF));
  if (wake_fd >= 0) return wait_for_events_or_input(limit) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  return wait_for_events(limit) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (window != nullptr && !IsWindow(window)) return FALSE;
  if (message == WM_QUIT && window == nullptr) {
    PostQuitMessage(static_cast<int>(wparam));
    return TRUE;
  }
  return queue_push(window, message, wparam, lparam, {0, 0}) ? TRUE : FALSE;
}

void PostQuitMessage(int exit_code) {
  queue_state.quit_posted = true;
  queue_state.quit_code = exit_code;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* target = window_get(window);
  if (target == nullptr) return 0;
  return target->proc(window, message, wparam, lparam);
}

BOOL TranslateMessage(const MSG* message) {
  return message != nullptr && (message->message == WM_KEYDOWN || message->message == WM_KEYUP)
             ? TRUE
             : FALSE;
}

LRESULT DispatchMessageA(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) return 0;
  return SendMessageA(message->hwnd, message->message, message->wParam, message->lParam);
}

LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (proc == nullptr) return 0;
  return proc(window, message, wparam, lparam);
}

// ---------------------------------------------------------------- the move loop

static void move_loop(HWND handle) {
  Window* window = window_get(handle);
#ifndef __EMSCRIPTEN__
  int start_x = 0, start_y = 0, pointer_start_x = 0, pointer_start_y = 0;
  SDL_GetWindowPosition(window->sdl, &start_x, &start_y);
  SDL_GetGlobalMouseState(&pointer_start_x, &pointer_start_y);
  int placed_x = start_x, placed_y = start_y;
#endif
  for (;;) {
    pump_events();
    // Up to the release: close requests go to their windows now, the window's own
    // pointer messages belong to the move, everything else waits in the queue for the
    // caller's loop, and so does everything after the release.
    bool released = false;
    for (int i = 0; i < queue_state.queued_count && !released;) {
      const MSG message = queue_state.queue[i];
      const bool pointer = message.message >= WM_MOUSEMOVE && message.message <= WM_MBUTTONUP;
      if (message.message == QUEUE_LEFT_RELEASE) {
        queue_remove(i);
        released = true;
      } else if (message.message == WM_CLOSE) {
        queue_remove(i);
        SendMessageA(message.hwnd, WM_CLOSE, message.wParam, message.lParam);
      } else if (pointer && message.hwnd == handle) {
        queue_remove(i);
      } else {
        ++i;
      }
    }
    window = window_get(handle);
    if (window == nullptr) return;  // closed during the move

#ifndef __EMSCRIPTEN__
    // (A page's canvas stays where the page puts it: there a press only ends in a click.)
    int pointer_x = 0, pointer_y = 0;
    SDL_GetGlobalMouseState(&pointer_x, &pointer_y);
    const int x = start_x + (pointer_x - pointer_start_x);
    const int y = start_y + (pointer_y - pointer_start_y);
    if (x != placed_x || y != placed_y) {
      SDL_SetWindowPosition(window->sdl, x, y);
      placed_x = x, placed_y = y;
    }
#endif
    // Without a release in the queue the button is up only when no press started the
    // move (a caption press sent by a program).
    if (released || !queue_state.left_down) return;

    if (window->visible && window->update.left < window->update.right &&
        window->update.top < window->update.bottom) {
      SendMessageA(handle, WM_PAINT, 0, 0);
      if (!IsWindow(handle)) return;
    }
    // Until the pointer moves, the button comes up or the window needs a paint. The
    // limit only guards against a wake-up that never comes; motion ends the wait at once.
    wait_for_events(MOVE_LOOP_WAIT_MS);
  }
}

// ---------------------------------------------------------------- default procedure

LRESULT DefWindowProcA(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* window = window_get(handle);
  if (window == nullptr) return 0;
  switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_NCLBUTTONDOWN:
      if (wparam == HTCAPTION) move_loop(handle);
      return 0;
    case WM_CLOSE: DestroyWindow(handle); return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(handle, &paint);
      EndPaint(handle, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      const HBRUSH brush = window_class_of(window).hbrBackground;
      if (brush == nullptr) return 0;
      FillRect(reinterpret_cast<HDC>(wparam), &window->paint_rect, brush);
      return 1;
    }
    case WM_SETCURSOR: {
      const HCURSOR cursor = window_class_of(window).hCursor;
      if (LOWORD(lparam) != HTCLIENT || cursor == nullptr) return FALSE;
      SetCursor(cursor);
      return TRUE;
    }
    default: return 0;
  }
}
