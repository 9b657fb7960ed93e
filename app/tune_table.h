// The disk's 29 tunes: for each, the rectangle of its name in the skin image (window
// pixels; the hit area and the highlighted area of interactive mode) and its entry in
// the embedded archive ("folder/file.ext"; extract mode writes it as "file.ext").
#pragma once

#include <cstdint>

struct TuneSlot {
  int32_t left;      // left edge, window x in pixels
  int32_t top;       // top edge, window y in pixels
  int32_t right;     // right edge
  int32_t bottom;    // bottom edge
  const char* path;  // entry name in the archive
};

// Generated at build time from res/tunes.tsv (gen_tune_table.cmake).
extern const TuneSlot tune_table[];
extern const int tune_count;
// The tunes' titles, row by row, as the skin shows them (for the desktop's media controls).
extern const char* const tune_titles[];
