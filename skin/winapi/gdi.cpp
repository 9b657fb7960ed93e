// GDI services off Windows: bitmaps, memory drawing surfaces and block copies.
//
// A bitmap is a buffer of 32-bit pixels 0x00RRGGBB, top row first, which is also the
// layout an SDL surface of format XRGB8888 uses, so a window layer can present it as it
// stands. LoadBitmapA decodes an RT_BITMAP resource (a BITMAPINFOHEADER, then the rows):
// uncompressed 24- and 32-bit pixels, rows bottom-up or top-down, each row padded to four
// bytes. Other depths, compression and colour tables are refused (the program's bitmaps
// are 24-bit, uncompressed, without a colour table).
//
// A memory DC starts with the stock 1 x 1 bitmap selected, as on Windows, and SelectObject
// returns what it displaced; a bitmap sits in at most one DC at a time. BitBlt copies with
// SRCCOPY only, clipped to both bitmaps. Handles are checked at the door (gdi_objects.h):
// a stale or wrong handle fails the Windows way (FALSE, NULL, 0).
//
// Stock objects: the six stock brushes (white to black, and the hollow one), made on first
// use and never deleted; FillRect paints with a brush, clipped to the DC's bitmap.
// CreateCompatibleBitmap makes a black bitmap of the given size (the window layer's paint
// surfaces are such bitmaps).
//
// Limits: no device-dependent formats, no palettes, no raster operations beyond SRCCOPY,
// no window DCs (those belong to the window layer).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gdi_objects.h"
#include "winapi.h"
#include "winapi_testing.h"

static struct {
  GdiObject objects[GDI_MAX_OBJECTS];  // slot table; zero (all free) at start
  HANDLE stock_bitmap;                 // the 1 x 1 bitmap of a new DC; made on first use
  HANDLE stock_brushes[6];             // WHITE_BRUSH .. NULL_BRUSH; made on first use
} gdi;

static uint32_t slot_of(HANDLE handle) {
  return static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(handle) & 0xFFFF) - 1;
}

HANDLE gdi_new(GdiKind kind, GdiObject** object_out) {
  for (uint32_t slot = 0; slot < GDI_MAX_OBJECTS; ++slot) {
    GdiObject& object = gdi.objects[slot];
    if (object.kind != GDI_FREE) continue;
    const uint16_t generation = object.generation;
    std::memset(&object, 0, sizeof object);
    object.kind = kind;
    object.generation = generation;
    *object_out = &object;
    return reinterpret_cast<HANDLE>((static_cast<ULONG_PTR>(generation) << 16) | (slot + 1));
  }
  return nullptr;
}

GdiObject* gdi_get(HANDLE handle, GdiKind kind) {
  const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(handle);
  if ((value & 0xFFFF) == 0 || static_cast<uint64_t>(value) > 0xFFFFFFFFu) return nullptr;
  const uint32_t slot = slot_of(handle);
  if (slot >= GDI_MAX_OBJECTS) return nullptr;
  GdiObject& object = gdi.objects[slot];
  if (object.kind == GDI_FREE || object.kind != kind || object.generation != (value >> 16))
    return nullptr;
  return &object;
}

GdiKind gdi_kind(HANDLE handle) {
  for (GdiKind kind : {GDI_BITMAP, GDI_DC, GDI_REGION, GDI_BRUSH})
    if (gdi_get(handle, kind) != nullptr) return kind;
  return GDI_FREE;
}

void gdi_release(HANDLE handle) {
  GdiObject& object = gdi.objects[slot_of(handle)];
  object.kind = GDI_FREE;
  ++object.generation;
}

// A bitmap of the given size, black. Null when memory or slots run out.
static HBITMAP new_bitmap(int32_t width, int32_t height, GdiObject** object_out) {
  const size_t pixel_count = static_cast<size_t>(width) * static_cast<size_t>(height);
  uint32_t* pixels = static_cast<uint32_t*>(std::calloc(pixel_count, sizeof(uint32_t)));
  if (pixels == nullptr) return nullptr;
  GdiObject* object = nullptr;
  HANDLE handle = gdi_new(GDI_BITMAP, &object);
  if (handle == nullptr) {
    std::free(pixels);
    return nullptr;
  }
  object->bitmap = {width, height, pixels, 0};
  *object_out = object;
  return static_cast<HBITMAP>(handle);
}

static HANDLE stock_bitmap() {
  if (gdi.stock_bitmap == nullptr) {
    GdiObject* object = nullptr;
    gdi.stock_bitmap = new_bitmap(1, 1, &object);
    if (object != nullptr) object->is_stock = true;
  }
  return gdi.stock_bitmap;
}

static uint32_t read_u32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
static uint16_t read_u16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name) {
  HRSRC found = FindResourceA(instance, name, RT_BITMAP);
  if (found == nullptr) return nullptr;
  const unsigned char* bytes =
      static_cast<const unsigned char*>(LockResource(LoadResource(instance, found)));
  const uint32_t size_bytes = SizeofResource(instance, found);
  if (bytes == nullptr || size_bytes < sizeof(BITMAPINFOHEADER)) return nullptr;

  // BITMAPINFOHEADER, little-endian, read field by field.
  const uint32_t header_bytes = read_u32(bytes + 0);
  const int32_t width = static_cast<int32_t>(read_u32(bytes + 4));
  const int32_t stored_height = static_cast<int32_t>(read_u32(bytes + 8));
  const uint16_t bit_count = read_u16(bytes + 14);
  const uint32_t compression = read_u32(bytes + 16);
  const uint32_t colours_used = read_u32(bytes + 32);
  if (header_bytes < sizeof(BITMAPINFOHEADER) || header_bytes > size_bytes) return nullptr;
  if ((bit_count != 24 && bit_count != 32) || compression != BI_RGB || colours_used != 0)
    return nullptr;
  if (width <= 0 || width > 0x8000 || stored_height == 0 || stored_height < -0x8000 ||
      stored_height > 0x8000)
    return nullptr;
  const bool bottom_up = stored_height > 0;
  const int32_t height = bottom_up ? stored_height : -stored_height;
  const uint32_t pixel_bytes = bit_count / 8;
  const uint32_t row_bytes = (static_cast<uint32_t>(width) * pixel_bytes + 3) & ~3u;
  if (static_cast<uint64_t>(row_bytes) * static_cast<uint32_t>(height) > size_bytes - header_bytes)
    return nullptr;

  GdiObject* object = nullptr;
  HBITMAP bitmap = new_bitmap(width, height, &object);
  if (bitmap == nullptr) return nullptr;
  const unsigned char* rows = bytes + header_bytes;
  for (int32_t y = 0; y < height; ++y) {
    const unsigned char* in =
        rows + static_cast<size_t>(bottom_up ? height - 1 - y : y) * row_bytes;
    uint32_t* out = object->bitmap.pixels + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x, in += pixel_bytes)  // stored blue, green, red
      out[x] = static_cast<uint32_t>(in[0]) | (in[1] << 8) | (in[2] << 16);
  }
  return bitmap;
}

int GetObjectA(HANDLE object, int buffer_bytes, LPVOID buffer) {
  const GdiObject* found = gdi_get(object, GDI_BITMAP);
  if (found == nullptr) return 0;
  if (buffer == nullptr) return sizeof(BITMAP);
  if (buffer_bytes < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP info = {};
  info.bmWidth = found->bitmap.width;
  info.bmHeight = found->bitmap.height;
  info.bmWidthBytes = found->bitmap.width * 4;
  info.bmPlanes = 1;
  info.bmBitsPixel = 32;
  std::memcpy(buffer, &info, sizeof info);
  return sizeof(BITMAP);
}

HDC CreateCompatibleDC(HDC dc) {
  if (dc != nullptr && gdi_get(dc, GDI_DC) == nullptr) return nullptr;
  HANDLE stock = stock_bitmap();
  if (stock == nullptr) return nullptr;
  GdiObject* object = nullptr;
  HANDLE handle = gdi_new(GDI_DC, &object);
  if (handle == nullptr) return nullptr;
  object->dc.bitmap_slot = slot_of(stock);
  return static_cast<HDC>(handle);
}

static HANDLE handle_of_slot(uint32_t slot) {
  return reinterpret_cast<HANDLE>((static_cast<ULONG_PTR>(gdi.objects[slot].generation) << 16) |
                                  (slot + 1));
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  GdiObject* surface = gdi_get(dc, GDI_DC);
  GdiObject* bitmap = gdi_get(object, GDI_BITMAP);
  if (surface == nullptr || bitmap == nullptr) return nullptr;
  const uint32_t dc_tag = slot_of(dc) + 1;
  const uint32_t old_slot = surface->dc.bitmap_slot;
  // A bitmap can be selected into one DC only; the stock bitmap into any number.
  if (!bitmap->is_stock && bitmap->bitmap.owner_dc != 0 && bitmap->bitmap.owner_dc != dc_tag)
    return nullptr;
  GdiObject& old_bitmap = gdi.objects[old_slot];
  if (!old_bitmap.is_stock) old_bitmap.bitmap.owner_dc = 0;
  if (!bitmap->is_stock) bitmap->bitmap.owner_dc = dc_tag;
  surface->dc.bitmap_slot = slot_of(object);
  return handle_of_slot(old_slot);
}

GdiBitmap* gdi_bitmap_in(HDC dc) {
  GdiObject* surface = gdi_get(dc, GDI_DC);
  return surface != nullptr ? &gdi.objects[surface->dc.bitmap_slot].bitmap : nullptr;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y,
            DWORD rop) {
  GdiBitmap* to = gdi_bitmap_in(dest);
  GdiBitmap* from = gdi_bitmap_in(source);
  if (to == nullptr || from == nullptr || rop != SRCCOPY) return FALSE;
  if (width < 0 || height < 0) return FALSE;
  // Clip: move the left and top edges in on both sides together, then cut the size.
  const int left_cut = std::max({0, -x, -source_x});
  const int top_cut = std::max({0, -y, -source_y});
  x += left_cut, source_x += left_cut, width -= left_cut;
  y += top_cut, source_y += top_cut, height -= top_cut;
  width = std::min({width, to->width - x, from->width - source_x});
  height = std::min({height, to->height - y, from->height - source_y});
  if (width <= 0 || height <= 0) return TRUE;
  // Within one bitmap the rows may overlap: copy them in the order that reads each row
  // before it is overwritten; memmove handles the overlap inside a row.
  const bool upwards = to == from && y > source_y;
  for (int i = 0; i < height; ++i) {
    const int row = upwards ? height - 1 - i : i;
    std::memmove(to->pixels + static_cast<size_t>(y + row) * to->width + x,
                 from->pixels + static_cast<size_t>(source_y + row) * from->width + source_x,
                 static_cast<size_t>(width) * sizeof(uint32_t));
  }
  return TRUE;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  const GdiBitmap* bitmap = gdi_bitmap_in(dc);
  if (bitmap == nullptr || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height)
    return CLR_INVALID;
  const uint32_t rgb = bitmap->pixels[static_cast<size_t>(y) * bitmap->width + x];
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);  // 0x00BBGGRR
}

BOOL DeleteDC(HDC dc) {
  GdiObject* surface = gdi_get(dc, GDI_DC);
  if (surface == nullptr) return FALSE;
  GdiObject& held = gdi.objects[surface->dc.bitmap_slot];
  if (!held.is_stock) held.bitmap.owner_dc = 0;
  gdi_release(dc);
  return TRUE;
}

BOOL DeleteObject(HGDIOBJ object) {
  switch (gdi_kind(object)) {
    case GDI_BITMAP: {
      GdiObject* bitmap = gdi_get(object, GDI_BITMAP);
      if (bitmap->is_stock) return TRUE;               // stock objects are never deleted
      if (bitmap->bitmap.owner_dc != 0) return FALSE;  // still selected into a DC
      std::free(bitmap->bitmap.pixels);
      gdi_release(object);
      return TRUE;
    }
    case GDI_REGION:
      std::free(gdi_get(object, GDI_REGION)->region.rects);
      gdi_release(object);
      return TRUE;
    case GDI_BRUSH: return TRUE;  // only stock brushes exist, and those are never deleted
    default: return FALSE;        // DCs go through DeleteDC
  }
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  if (dc != nullptr && gdi_get(dc, GDI_DC) == nullptr) return nullptr;
  if (width <= 0 || height <= 0 || width > 0x8000 || height > 0x8000) return nullptr;
  GdiObject* object = nullptr;
  return new_bitmap(width, height, &object);
}

HGDIOBJ GetStockObject(int index) {
  // The stock brushes' colours, WHITE_BRUSH to BLACK_BRUSH, then the hollow brush.
  static const uint32_t BRUSH_RGB[6] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000, 0};
  if (index < WHITE_BRUSH || index > NULL_BRUSH) return nullptr;
  HANDLE& stock = gdi.stock_brushes[index];
  if (stock == nullptr) {
    GdiObject* object = nullptr;
    stock = gdi_new(GDI_BRUSH, &object);
    if (stock == nullptr) return nullptr;
    object->is_stock = true;
    object->brush = {BRUSH_RGB[index], index == NULL_BRUSH};
  }
  return stock;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  GdiBitmap* bitmap = gdi_bitmap_in(dc);
  const GdiObject* paint = gdi_get(brush, GDI_BRUSH);
  if (bitmap == nullptr || paint == nullptr || rect == nullptr) return 0;
  if (paint->brush.hollow) return 1;
  const int left = std::max<int>(rect->left, 0), right = std::min<int>(rect->right, bitmap->width);
  const int top = std::max<int>(rect->top, 0), bottom = std::min<int>(rect->bottom, bitmap->height);
  for (int y = top; y < bottom; ++y)
    std::fill(bitmap->pixels + static_cast<size_t>(y) * bitmap->width + left,
              bitmap->pixels + static_cast<size_t>(y) * bitmap->width + std::max(left, right),
              paint->brush.rgb);
  return 1;
}

int winapi_testing_live_gdi_objects(void) {
  int count = 0;
  for (const GdiObject& object : gdi.objects)
    if (object.kind != GDI_FREE && !object.is_stock) ++count;
  return count;
}
