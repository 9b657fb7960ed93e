// The score reader: the text of a .score file into a Score (score.h). A fault throws a
// ScoreError whose message starts with "file:line: "; bars that do not add up are kept
// (cut or filled with rest) and listed in Score::warnings.
#pragma once

#include <string>

#include "score.h"

namespace tunegen {

// `file` names the text in messages.
Score read_score_text(const std::string& text, const std::string& file);
Score read_score_file(const std::string& path);

// Parsers shared with the compiler and the tests.
int parse_note_name(const std::string& s);       // "c5" -> 60, -1 when not a note
int parse_duration_ticks(const std::string& s);  // "8t" -> 8, -1 when not a duration
bool parse_chord_symbol(const std::string& s, ScoreChord* out);

}  // namespace tunegen
