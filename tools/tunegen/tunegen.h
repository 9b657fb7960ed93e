// tunegen's library interface: the tune table and the making of one tune's module file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song.h"
#include "tunes_tsv.h"

namespace tunegen {

// A row of res/tunes.tsv: its path (the archive entry, also the path below the output
// directory) and the title written into the module. The table's reader is shared.
using ::TuneRow;
using ::read_tune_table;

// The format a path's extension names (.it, .xm, .mod).
Format format_for_path(const std::string& path);

// Composes the tune for a row. Deterministic: the same row always gives the same song.
Song make_song(const TuneRow& row);

// The module file's bytes for a row.
std::vector<uint8_t> make_tune(const TuneRow& row);

}  // namespace tunegen
