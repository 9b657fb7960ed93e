// Region services off Windows: ExtCreateRegion reads RGNDATA into a rectangle list.
//
// Format: a 32-byte header (dwSize 32, iType RDH_RECTANGLES, nCount rectangles, nRgnSize
// bytes of rectangles or 0, rcBound), then nCount RECTs of four little-endian 32-bit
// edges each. The header's size field says where the rectangles start; data_bytes must
// cover them. Empty rectangles are dropped, and the bound is recomputed from what is kept
// (Windows does not trust rcBound either). Transforms are not supported: the program
// passes none, and a non-null transform fails.
//
// Regions are freed by DeleteObject (gdi.cpp). What a window does with one is the window
// layer's business: it reads the rectangle list through gdi_get.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gdi_objects.h"
#include "winapi.h"

HRGN ExtCreateRegion(const XFORM* transform, DWORD data_bytes, const RGNDATA* data) {
  if (transform != nullptr || data == nullptr || data_bytes < sizeof(RGNDATAHEADER)) return nullptr;
  RGNDATAHEADER header;
  std::memcpy(&header, data, sizeof header);
  if (header.dwSize < sizeof(RGNDATAHEADER) || header.iType != RDH_RECTANGLES ||
      header.dwSize > data_bytes || header.nCount > (data_bytes - header.dwSize) / sizeof(RECT))
    return nullptr;

  RECT* rects = nullptr;
  if (header.nCount > 0) {
    rects = static_cast<RECT*>(std::malloc(header.nCount * sizeof(RECT)));
    if (rects == nullptr) return nullptr;
  }
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data) + header.dwSize;
  uint32_t kept = 0;
  RECT bound = {0, 0, 0, 0};
  for (uint32_t i = 0; i < header.nCount; ++i, in += sizeof(RECT)) {
    RECT rect;
    std::memcpy(&rect, in, sizeof rect);
    if (rect.left >= rect.right || rect.top >= rect.bottom) continue;
    if (kept == 0) {
      bound = rect;
    } else {
      bound.left = std::min(bound.left, rect.left);
      bound.top = std::min(bound.top, rect.top);
      bound.right = std::max(bound.right, rect.right);
      bound.bottom = std::max(bound.bottom, rect.bottom);
    }
    rects[kept++] = rect;
  }

  GdiObject* object = nullptr;
  HANDLE handle = gdi_new(GDI_REGION, &object);
  if (handle == nullptr) {
    std::free(rects);
    return nullptr;
  }
  object->region = {kept, rects, bound};
  return static_cast<HRGN>(handle);
}
