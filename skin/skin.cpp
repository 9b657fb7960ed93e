// The Skin: loading from resources, the release order at destruction, and detaching.
// Attaching and the window procedure an attached skin installs are in skin_window.cpp.
#include "skin.h"

static const char* const SKIN_ERROR = "Unable to retrieve the skin.";

Skin::Skin(int region_id, int bitmap_id) {
  if (!load(region_id, bitmap_id)) throw SKIN_ERROR;
}

Skin::~Skin() {
  detach();
  if (surface_dc != nullptr) {
    SelectObject(surface_dc, displaced_object);  // give the surface back what it held
    DeleteDC(surface_dc);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (region != nullptr && !region_handed_over) DeleteObject(region);
}

bool Skin::load(int region_id, int bitmap_id) {
  HMODULE module = GetModuleHandleA(nullptr);
  bitmap = LoadBitmapA(module, MAKEINTRESOURCEA(bitmap_id));
  if (bitmap == nullptr) return false;

  BITMAP info = {};
  // The size is that of the platform's BITMAP record (24 bytes on 32-bit Windows,
  // 32 on 64-bit, where a smaller buffer is refused).
  GetObjectA(bitmap, sizeof info, &info);
  width_pixels = info.bmWidth;
  height_pixels = info.bmHeight;

  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(region_id), "BINARY");
  if (found == nullptr) return false;
  HGLOBAL loaded = LoadResource(module, found);
  if (loaded == nullptr) return false;
  region =
      ExtCreateRegion(nullptr, SizeofResource(nullptr, found), static_cast<const RGNDATA*>(loaded));
  FreeResource(loaded);
  if (region == nullptr) return false;

  surface_dc = CreateCompatibleDC(nullptr);
  if (surface_dc == nullptr) return false;
  displaced_object = SelectObject(surface_dc, bitmap);
  return true;
}

bool Skin::detach() {
  if (!attached) return false;  // no platform call at all
  return release_window();
}
