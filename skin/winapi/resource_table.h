// The resource table that the build generates from res/ (res/CMakeLists.txt runs resgen)
// and that resource.cpp serves off Windows. One row per resource, as a Windows program's
// resource section would hold it:
//   RT_BITMAP 101, 102   the BMP file without its 14-byte file header
//   "BINARY" 103         the window region, RGNDATA bytes
//   "BINARY" 105         the tune archive, scrambled; its bytes are writable
//   RT_GROUP_ICON 106    the icon directory, images named by RT_ICON ids 1, 2, 3
//   RT_ICON 1..3         one image each (a DIB with its AND mask)
#pragma once

#include <cstdint>

struct ResourceEntry {
  const char* type_name;  // a named type such as "BINARY", or null
  uint16_t type_id;       // a numbered type (RT_BITMAP is 2) when type_name is null
  uint16_t id;            // the resource's number
  unsigned char* data;    // first byte
  uint32_t size_bytes;    // bytes of data
};

extern const ResourceEntry resource_table[];
extern const uint32_t resource_count;
