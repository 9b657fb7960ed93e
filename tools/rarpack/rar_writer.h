// rarpack: writes RAR 2.x archives with RAR 2.0 compression, in process.
//
// Contract
//   rarpack_build(entries, options, &image, &stats, &error)
//     entries   the files to store, in archive order: a name (already in archive form:
//               relative, '\\' between folders, 1 to 259 bytes), the bytes, a DOS time and
//               DOS attributes. The caller owns them; nothing is kept after the call.
//     options   level 0 (store) to 5 (strongest), solid, password (empty: none, else 1 to
//               254 bytes), mode (auto, lz, audio), decode weights (an entry may carry
//               its own).
//   Returns true and fills image with the whole archive (marker, main header, one file
//   block per entry, end block), or false with a one-line reason in error.
//   The same entries and options always give the same bytes.
//
//   rarpack_list(image, size, &entries, &error) reads back the headers of an archive
//   (any RAR 2.x archive whose file blocks follow the usual layout) for `rarpack -l`.
//
// The writer keeps no state between calls. It uses the extraction library's shared CRC-32
// table, so it must not run at the same time as an extraction in another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How the compressor may code the data of each block.
enum class PackMode {
  Auto,   // per block, whichever of LZ or audio (1 to 4 channels) codes smaller
  Lz,     // LZ blocks only
  Audio,  // audio blocks only (channel count still chosen per block)
};

// The decoder's time, weighed against size where the encoder chooses a mode and where it
// starts a table block: a choice is charged the bits of output that its decoding time is
// taken to be worth. A table block costs the decoder about as much as 1.5 KB of LZ data
// (every table of its mode is rebuilt), and a byte decodes about twice as fast in LZ mode
// as in audio mode (bench/notes.md#decode-weights has the measurements behind the defaults). Zeros
// (NO_DECODE_WEIGHTS) give about the smallest output. Ignored when block_bytes forces the
// blocks.
//
// The LZ parse also charges each symbol it emits, by kind (in 1/16 bit): the decoder runs
// literals in a tight loop of their own, while every match leaves that loop and takes a few
// mispredicted branches, so where two ways cost about the same bits the one with fewer,
// longer matches (or plain literals instead of a two-byte match) decodes faster.
struct DecodeWeights {
  uint32_t table_block_bits = 200;      // charged for each table block that is started
  uint32_t audio_byte_sixteenths = 12;  // charged per byte coded in audio mode, in 1/16 bit
  // Charged per LZ symbol, in 1/16 bit, indexed by kind: a literal, the last match again,
  // a match at a recent distance, two bytes at a short distance, a new match.
  uint32_t symbol_sixteenths[5] = {16, 128, 128, 128, 128};
};
// Every charge 0: choices weighed by size alone.
constexpr DecodeWeights NO_DECODE_WEIGHTS{0, 0, {0, 0, 0, 0, 0}};

struct PackEntry {
  std::string name;                 // archive name: relative, '\\' separated, 1..259 bytes
  std::vector<unsigned char> data;  // the file's bytes
  uint32_t dos_time = 0;            // file time in DOS format (date << 16 | time)
  uint32_t attributes = 0x20;       // DOS attributes (0x20: archive)
  std::optional<DecodeWeights> decode_weights;  // this entry's own; unset: the options'
};

struct PackOptions {
  int level = 3;         // 0: store; 1..5: compress, faster to stronger
  bool solid = false;    // every entry continues the previous one's window and tables
  std::string password;  // empty: no encryption; else 1..254 bytes, RAR 2.0 cipher
  PackMode mode = PackMode::Auto;
  size_t block_bytes = 0;        // 0: blocks where they pay; else a new table block every
                                 // block_bytes of input (forces the table-block paths in tests)
  DecodeWeights decode_weights;  // what the encoder's choices cost the decoder
  // Threads that code the entries of a non-solid archive at the same time (each entry on
  // one thread; a solid archive is one stream, coded on one). Where fewer entries than
  // threads are being coded (a single entry, a solid archive, the last entries), -m5 runs
  // an entry's match search on a spare one, ahead of its parse. The archive's bytes do not
  // depend on it. 0: one per core.
  unsigned threads = 1;
  // Called now and then while packing, with the input bytes done and the output bytes so
  // far (the entry in progress estimated), over the whole archive; never by two threads at
  // once. Empty: not called.
  std::function<void(uint64_t in_done, uint64_t out_bytes)> progress;
};

// What the compressor emitted, summed over the archive. Each counter names one kind of
// symbol or table block of the format, so tests can prove that a path was taken.
struct PackStats {
  uint64_t literals = 0;            // LZ symbols 0..255
  uint64_t repeat_matches = 0;      // symbol 256: the last match again
  uint64_t recent_matches[4] = {};  // symbols 257..260: the 1st..4th most recent distance
  uint64_t short_matches = 0;       // symbols 261..268: two bytes at distance 1..256
  uint64_t new_matches = 0;         // symbols 270..297 with a coded distance
  uint64_t bonus_matches = 0;       // matches whose coded length was shortened by a bonus
  uint64_t audio_bytes[4] = {};     // bytes coded in audio blocks of 1..4 channels
  uint64_t lz_table_blocks = 0;     // LZ table blocks written
  uint64_t audio_table_blocks = 0;  // audio table blocks written
  uint64_t keep_table_blocks = 0;   // table blocks written with the keep bit (length changes)
  uint64_t switch_symbols = 0;      // 269 / 256 symbols that start a new table block
  uint64_t run_symbols[3] = {};     // code-length symbols 16, 17, 18
  uint64_t max_code_bits = 0;       // longest Huffman code written in any data table
  uint64_t table_bits = 0;          // bits of all table blocks written (switch symbols excluded)
  uint64_t stored_entries = 0;      // entries written with method 0x30
  uint64_t helper_entries = 0;      // entries whose match search ran on a helper thread
};

bool rarpack_build(const std::vector<PackEntry>& entries, const PackOptions& options,
                   std::vector<unsigned char>& image_out, PackStats* stats_out,
                   std::string* error_out);

// One file block as read back from an archive.
struct ListedEntry {
  std::string name;
  uint32_t packed_size = 0;
  uint32_t unpacked_size = 0;
  uint8_t host_system = 0;
  uint32_t data_crc = 0;
  uint32_t dos_time = 0;
  uint8_t unpack_version = 0;
  uint8_t method = 0;
  uint16_t flags = 0;
  uint32_t attributes = 0;
  bool header_crc_ok = false;
};

bool rarpack_list(const unsigned char* image, size_t size, bool* solid_out,
                  std::vector<ListedEntry>& entries_out, std::string* error_out);

// DOS date and time from calendar fields (year 1980..2107; earlier years give 1980-01-01).
uint32_t rarpack_dos_time(int year, int month, int day, int hour, int minute, int second);

// Archive name from a path as given on the command line: '/' becomes '\\', leading
// "/" and "./" are dropped. Empty when nothing is left.
std::string rarpack_archive_name(const std::string& path);
