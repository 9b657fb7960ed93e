// Micro benchmarks of the extraction library's parts (micro.cpp): CRC-32, the per-call
// window set-up, symbol decoding over a real table, and match copies in the window.
#pragma once

struct Subject;

// text: the corpus's text file, whose LZ archive supplies a real decode table (may be null;
// the table benchmark is then left out).
void register_micro_benchmarks(Subject* text);
