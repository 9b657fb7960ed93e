// Extract mode: every tune of the table written to the current directory.
//
// Each tune is written all or nothing. Its bytes go to "<name>.part" in the same
// directory; only when every byte was written and the file closed without error does
// that file replace "<name>" (MoveFileExA with MOVEFILE_REPLACE_EXISTING, a rename within
// one directory). So a tune that cannot be extracted or written leaves no file behind,
// and an existing file of its name keeps its old contents. The box at the end says
// whether every tune was written, or how many were not and which; the exit status says
// the same (1 or 2).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app.h"
#include "winapi.h"

bool write_tune_file(const char* name, const unsigned char* tune_data, uint32_t tune_size) {
  if (tune_data == nullptr) return false;
  const std::string temporary = std::string(name) + ".part";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(tune_data, 1, tune_size, file) == tune_size;
  const bool closed = std::fclose(file) == 0;
  if (written && closed &&
      MoveFileExA(temporary.c_str(), name, MOVEFILE_REPLACE_EXISTING))
    return true;
  std::remove(temporary.c_str());
  return false;
}

int extract_tunes() {
  int failed_count = 0;
  std::string failed_names;
  for (int row = 0; row < tune_count; ++row) {
    unsigned char* tune_data = nullptr;
    uint32_t tune_size = 0;
    rar_extract(&tune_data, &tune_size, tune_table[row].path, tune_archive, nullptr);
    // The file is named after the part of the entry's path behind its first "/".
    const char* slash = std::strchr(tune_table[row].path, '/');
    const char* name = slash != nullptr ? slash + 1 : tune_table[row].path;
    if (!write_tune_file(name, tune_data, tune_size)) {
      ++failed_count;
      failed_names += '\n';
      failed_names += name;
    }
    std::free(tune_data);
  }

  if (failed_count == 0) {
    MessageBoxA(nullptr, "Enjoy :)", "-- TUNES EXTRACTED --", MB_OK);
    return 1;
  }
  char summary[96];
  std::snprintf(summary, sizeof summary, "%d of %d tunes could not be written:", failed_count,
                tune_count);
  MessageBoxA(nullptr, (summary + failed_names).c_str(), "Oh my...", MB_ICONWARNING);
  return 2;
}
