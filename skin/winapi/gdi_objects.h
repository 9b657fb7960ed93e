// Private to the services layer: the table of GDI objects (bitmaps, drawing surfaces,
// regions, brushes) behind the opaque handles.
//
// A handle is a slot number and the slot's generation packed into a pointer-sized value:
// (generation << 16) | (slot + 1). Deleting an object frees its slot and moves the
// generation on, so a handle kept after its object was deleted is refused at the door
// instead of reaching another object. The table is a zero-initialised static array: it
// is usable during static initialisation, before any constructor of ours has run, which
// is when the program builds its skin.
#pragma once

#include <cstdint>

#include "winapi.h"

enum GdiKind : uint8_t {
  GDI_FREE = 0,
  GDI_BITMAP,  // a pixel buffer
  GDI_DC,      // a drawing surface: a memory DC holding one bitmap
  GDI_REGION,  // a list of rectangles
  GDI_BRUSH,   // a solid colour (only the stock brushes exist)
};

constexpr uint32_t GDI_MAX_OBJECTS = 4096;  // slots; a handle keeps 16 bits for the slot
static_assert(GDI_MAX_OBJECTS < 0x10000, "slot + 1 must fit in the handle's low 16 bits");

struct GdiBitmap {
  int32_t width;      // pixels
  int32_t height;     // pixels
  uint32_t* pixels;   // width * height values 0x00RRGGBB, top row first; malloc'd
  uint32_t owner_dc;  // slot + 1 of the DC that holds it selected, 0 when none
};

struct GdiDc {
  uint32_t bitmap_slot;  // slot of the bitmap selected into it
};

struct GdiRegion {
  uint32_t rect_count;  // rectangles in rects
  RECT* rects;          // malloc'd, may be null when rect_count is 0
  RECT bound;           // union of the rectangles (all zero when empty)
};

struct GdiBrush {
  uint32_t rgb;  // 0x00RRGGBB, the pixel layout of a bitmap
  bool hollow;   // NULL_BRUSH: paints nothing
};

struct GdiObject {
  GdiKind kind;         // GDI_FREE when the slot is unused
  bool is_stock;        // never deleted (the 1 x 1 bitmap a new memory DC holds)
  uint16_t generation;  // changes whenever the slot is freed
  union {
    GdiBitmap bitmap;
    GdiDc dc;
    GdiRegion region;
    GdiBrush brush;
  };
};

// Allocates a slot of the given kind, zero-filled; returns its handle, or null when the
// table is full.
HANDLE gdi_new(GdiKind kind, GdiObject** object_out);
// The live object of that kind behind a handle, or null for a stale or foreign handle.
GdiObject* gdi_get(HANDLE handle, GdiKind kind);
// Kind of a live handle, GDI_FREE when it names no live object.
GdiKind gdi_kind(HANDLE handle);
// Frees a slot (not its payload) and retires its handle.
void gdi_release(HANDLE handle);
// The bitmap selected into a live DC, or null for a stale or foreign handle.
GdiBitmap* gdi_bitmap_in(HDC dc);
