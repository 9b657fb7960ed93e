// tunegen's library interface: the tune table and the making of one tune's module file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song.h"

namespace tunegen {

// One row of res/tunes.tsv: the archive path (which is also the path below the output
// directory) and the title written into the module.
struct TuneRow {
    int row = 0;
    std::string path;
    std::string title;
};

// Reads the tab-separated tune table; '#' starts a comment line. Throws on a malformed row.
std::vector<TuneRow> read_tune_table(const std::string& tsv_path);

// The format a path's extension names (.it, .xm, .mod).
Format format_for_path(const std::string& path);

// Composes the tune for a row. Deterministic: the same row always gives the same song.
Song make_song(const TuneRow& row);

// The module file's bytes for a row.
std::vector<uint8_t> make_tune(const TuneRow& row);

}  // namespace tunegen
