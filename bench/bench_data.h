// What the benchmark decodes: the subjects (generated corpus files and the 29 tunes), each
// coded once in every way that is measured (RAR archives written by rarpack, zlib and
// libdeflate streams), and the calls that decode them once, so that a benchmark can check
// its bytes before it times anything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The source and build trees, where the default corpus, tunes and table are found; CMake
// sets both for the benchmark programs.
#ifndef QUILLBOX_SOURCE_DIR
#define QUILLBOX_SOURCE_DIR "."
#endif
#ifndef QUILLBOX_BINARY_DIR
#define QUILLBOX_BINARY_DIR "."
#endif

using Bytes = std::vector<unsigned char>;

// The ways a subject is coded. The four RAR archives hold the subject as their one entry.
enum class Coding {
  rar_default,  // rarpack at its default level, LZ or audio per block as it chooses
  rar_lz,       // default level, LZ blocks only
  rar_audio,    // default level, audio blocks only
  rar_stored,   // level 0: a stored entry (copy and CRC-32)
  zlib9,        // zlib stream, compress2 at level 9
  deflate12,    // zlib stream, libdeflate at level 12
};
constexpr int CODING_COUNT = 6;
const char* coding_name(Coding coding);

struct Encoded {
  Bytes bytes;               // the archive image or the compressed stream
  std::string error;         // why it could not be made (bytes then empty)
  double audio_share = -1;   // RAR: share of the entry coded in audio blocks (-1: unknown)
  double table_blocks = -1;  // RAR: table blocks in the entry, LZ and audio (-1: unknown)
  bool stored = false;       // RAR: rarpack stored the entry (it did not get smaller)
};

struct Subject {
  std::string label;        // corpus file name, or "tunes/<path>"
  std::string entry_name;   // the entry's name inside the RAR archives
  Bytes data;               // the bytes every decoder must reproduce
  bool audio_like = false;  // sample data: the forced audio mode is measured too
  std::unique_ptr<Encoded> encoded[CODING_COUNT];  // made on first use
};

// Where prepared codings are kept between runs of the program (empty: nowhere). The callgrind
// mode reads them instead of compressing under valgrind. A run of scripts/bench.sh starts it
// empty, so every file in it was written by the same build.
extern std::string prepared_dir;

// The subject coded as asked, made (or read from prepared_dir) on first use.
const Encoded& encoded(Subject& subject, Coding coding);

// Decodes once and compares with the subject. Returns "" when the bytes match, else what
// went wrong.
std::string check_decode(const Subject& subject, Coding coding, const Bytes& coded);

// One decode of each kind, each into a new malloc'd buffer that the call frees, as a
// program would use it. They return false when the decoder reports a failure.
bool rar_extract_once(const Bytes& archive, const std::string& entry_name, uint32_t expect_bytes);
bool zlib_inflate_once(const Bytes& stream, size_t out_bytes);
bool libdeflate_once(const Bytes& stream, size_t out_bytes);

// Loading.
bool read_file(const std::string& path, Bytes& out);
// The generated corpus files found in dir (those of datagen::corpus(), by name).
std::vector<std::unique_ptr<Subject>> load_corpus(const std::string& dir, std::string* note_out);
// The tunes listed in tsv_path ("row left top right bottom path title"), read from tunes_dir.
// paths_out receives every listed path, found or not.
std::vector<std::unique_ptr<Subject>> load_tunes(const std::string& tsv_path,
                                                 const std::string& tunes_dir,
                                                 std::vector<std::string>& paths_out,
                                                 std::string* note_out);
// Timing. The calling thread's CPU time in seconds, user and system (so the debug log's
// writes count): a call of 30 to 500 us is seldom preempted, but on a shared machine the
// wall clock of a whole round often is.
double thread_cpu_seconds();
// The median of a set of times (the mean of the middle two for an even count).
double median(std::vector<double> v);

// Command line: takes "--name=value" out of argv; returns whether it was there.
bool take_flag(int& argc, char** argv, const char* name, std::string& value);

// An archive path as the program asks for it: "it/a.it" is stored as "it\a.it".
std::string archive_name_of(const std::string& path);
