// Painting services off Windows: the invalid part of a window, BeginPaint and EndPaint.
//
// Each window has a paint surface of its own size (a memory DC holding a bitmap, made
// with the window, as a CS_OWNDC window keeps its own DC). InvalidateRect adds to the
// window's update rectangle, which keeps WM_PAINT coming from the queue. BeginPaint takes
// the update rectangle as the part to paint, validates the window, has the background
// erased when asked (WM_ERASEBKGND, whose default fills the part with the class brush)
// and hands out the paint surface. EndPaint presents the painted part on the SDL window:
// the pixels of the part that lie inside the window region are copied to the window's
// SDL surface, the rest of the part is shown black, and the SDL window is updated.
//
// Limits: the update area is one rectangle (the union of what was invalidated); drawing
// on the paint surface is not clipped to it, but only the painted part is presented.
// Nothing is presented while the window is hidden.
#include <SDL.h>

#include <algorithm>

#include "gdi_objects.h"
#include "window_internal.h"

BOOL InvalidateRect(HWND handle, const RECT* rect, BOOL erase) {
  if (handle == nullptr) {  // every window
    for (int slot = 0; slot < WINDOW_MAX_COUNT; ++slot)
      if (Window* window = window_at(slot)) window_invalidate(window, rect, erase != FALSE);
    return TRUE;
  }
  Window* window = window_get(handle);
  if (window == nullptr) return FALSE;
  window_invalidate(window, rect, erase != FALSE);
  return TRUE;
}

HDC BeginPaint(HWND handle, PAINTSTRUCT* paint_out) {
  Window* window = window_get(handle);
  if (window == nullptr || paint_out == nullptr) return nullptr;
  window->paint_rect = window->update;
  window->update = {0, 0, 0, 0};
  BOOL erase_left = FALSE;
  if (window->update_erase) {
    window->update_erase = false;
    erase_left = SendMessageA(handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(window->paint_dc), 0)
                     ? FALSE
                     : TRUE;
    window = window_get(handle);
    if (window == nullptr) return nullptr;
  }
  *paint_out = {};
  paint_out->hdc = window->paint_dc;
  paint_out->fErase = erase_left;
  paint_out->rcPaint = window->paint_rect;
  return window->paint_dc;
}

// Copies the part of the paint surface inside `part` to the SDL window, clipped to the
// window region.
static void present(Window* window, const RECT& part) {
  SDL_Surface* target = SDL_GetWindowSurface(window->sdl);
  GdiBitmap* pixels = gdi_bitmap_in(window->paint_dc);
  if (target == nullptr || pixels == nullptr) return;
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
      pixels->pixels, pixels->width, pixels->height, 32, pixels->width * 4, SDL_PIXELFORMAT_RGB888);
  if (source == nullptr) return;
  const SDL_Rect whole = {part.left, part.top, part.right - part.left, part.bottom - part.top};
  const GdiObject* region =
      window->region != nullptr ? gdi_get(window->region, GDI_REGION) : nullptr;
  if (region == nullptr) {
    SDL_Rect from = whole, to = whole;
    SDL_BlitSurface(source, &from, target, &to);
  } else {
    SDL_FillRect(target, &whole, SDL_MapRGB(target->format, 0, 0, 0));
    for (uint32_t i = 0; i < region->region.rect_count; ++i) {
      const RECT& rect = region->region.rects[i];
      const int left = std::max(rect.left, part.left), right = std::min(rect.right, part.right);
      const int top = std::max(rect.top, part.top), bottom = std::min(rect.bottom, part.bottom);
      if (left >= right || top >= bottom) continue;
      SDL_Rect from = {left, top, right - left, bottom - top}, to = from;
      SDL_BlitSurface(source, &from, target, &to);
    }
  }
  SDL_FreeSurface(source);
  SDL_UpdateWindowSurfaceRects(window->sdl, &whole, 1);
}

BOOL EndPaint(HWND handle, const PAINTSTRUCT* paint) {
  Window* window = window_get(handle);
  if (window == nullptr || paint == nullptr) return TRUE;
  // Only what lies on the window: the caller may have changed the rectangle.
  const RECT part = {std::max<LONG>(paint->rcPaint.left, 0), std::max<LONG>(paint->rcPaint.top, 0),
                     std::min<LONG>(paint->rcPaint.right, window->width),
                     std::min<LONG>(paint->rcPaint.bottom, window->height)};
  if (window->visible && part.left < part.right && part.top < part.bottom) present(window, part);
  return TRUE;
}
