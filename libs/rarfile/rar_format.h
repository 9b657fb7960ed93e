// The RAR 2.x format's fixed facts, shared by the extraction library and the archiver: the
// archive's block layout and how a block header is read, the symbol alphabets of RAR 2.0
// compressed data, and the LZ length and distance tables with their length bonuses.
//
// Archive layout (all integers little-endian). A 7-byte marker, the main header at offset 7,
// then blocks. Every block starts with a common 7-byte header:
//   u16 header_crc   low 16 bits of the complemented CRC-32 over the header from byte 2 on
//   u8  block_type   TYPE_MAIN, TYPE_FILE, TYPE_SUBHEADER, TYPE_END, ...
//   u16 flags
//   u16 header_size  the block's header bytes; the next block starts this far on
// With FLAG_DATA_FOLLOWS a u32 at offset 7 counts data bytes after the header, which the next
// block's position also skips. A file block has 32 fixed bytes (FileHeader), then the name,
// then its packed data.
//
// RAR 2.0 compressed data (bits read most significant first) uses four alphabets: the main
// LZ alphabet, distance codes, length codes of a match at a recent distance, and per audio
// channel the byte deltas. The LZ main symbols:
//   0..255   a literal byte
//   256      the last match again
//   257..260 a match at the 1st..4th most recent distance; its length code follows
//   261..268 a two-byte match at a short distance (SHORT_BASE + 1 + extra bits)
//   269      a new table block
//   270..297 a new match: length code 0..27 (LEN_BASE + 3 + extra bits), then a distance
//            code 0..47 (DIST_BASE + 1 + extra bits)
// Matches at long distances are longer than they are coded: the length bonuses below.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- archive layout
constexpr uint32_t MARKER_BYTES = 7;  // "Rar!" 0x1A 0x07 0x00
constexpr unsigned char RAR_MARKER[MARKER_BYTES] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint32_t BLOCK_HEADER_BYTES = 7;                 // the common start of every block header
constexpr uint32_t MIN_HEADER_BYTES = BLOCK_HEADER_BYTES;  // smallest valid header_size
constexpr uint32_t MAIN_HEADER_BYTES = 13;  // the main header: common part, u16 and u32 reserved
constexpr uint32_t FILE_HEADER_BYTES = 32;  // fixed part of a file block; the name follows
constexpr uint32_t DATA_SIZE_OFFSET = 7;    // with FLAG_DATA_FOLLOWS: u32 count of data bytes

// Block types (byte 2 of every block header).
constexpr uint8_t TYPE_MAIN = 0x73;       // 's': main header, once at offset 7
constexpr uint8_t TYPE_FILE = 0x74;       // 't': one archive entry
constexpr uint8_t TYPE_SUBHEADER = 0x77;  // 'w': a sub-header block
constexpr uint8_t TYPE_END = 0x7B;        // '{': the closing block

// Flags. Main header:
constexpr uint16_t FLAG_SOLID_ARCHIVE = 0x0008;  // every entry continues the one before
// File header:
constexpr uint16_t FLAG_ENCRYPTED = 0x0004;     // packed data is RAR 2.0 encrypted
constexpr uint16_t FLAG_SOLID_ENTRY = 0x0010;   // decoder state carries over from the entry before
constexpr uint16_t FLAG_DATA_FOLLOWS = 0x8000;  // the u32 at offset 7 counts data after the header
// Closing block:
constexpr uint16_t FLAG_END_NO_DATA = 0x4000;  // the closing block's usual flag word

constexpr uint8_t METHOD_STORED = 0x30;    // '0': the data is the entry itself; '1'..'5' compressed
constexpr uint8_t UNPACK_VERSION_20 = 20;  // RAR 2.0 compression and encryption

// The main header as read at offset 7 (13 bytes).
struct MainHeader {
  uint16_t header_crc;   // not checked by the reader
  uint8_t block_type;    // TYPE_MAIN
  uint16_t flags;        // FLAG_SOLID_ARCHIVE
  uint16_t header_size;  // the first block starts at 7 + header_size
  uint16_t reserved16;
  uint32_t reserved32;
};

// The fixed 32 bytes of a file block.
struct FileHeader {
  uint16_t header_crc;     // low 16 bits of ~CRC-32 over bytes 2..31 and the name
  uint8_t block_type;      // TYPE_FILE
  uint16_t flags;          // FLAG_ENCRYPTED, FLAG_SOLID_ENTRY, FLAG_DATA_FOLLOWS
  uint16_t header_size;    // places the next block
  uint32_t packed_size;    // bytes of packed data after the name
  uint32_t unpacked_size;  // bytes of the entry once unpacked
  uint8_t host_system;     // the system that wrote the entry (2: Win32)
  uint32_t data_crc;       // CRC-32 of the unpacked entry
  uint32_t file_time;      // DOS date and time
  uint8_t unpack_version;  // the version needed to unpack (20: RAR 2.0)
  uint8_t method;          // METHOD_STORED, or compressed
  uint16_t name_length;    // name bytes after offset 32
  uint32_t attributes;     // DOS or Win32 file attributes
};

inline uint16_t rar_get_u16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t rar_get_u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The header readers: the common 7 bytes of any block into a record that starts with them,
// then the main header (`h` holds MAIN_HEADER_BYTES) and a file block's fixed part (`h` holds
// FILE_HEADER_BYTES).
template <typename Header>
inline void rar_parse_block_start(const unsigned char* h, Header& out) {
  out.header_crc = rar_get_u16(h + 0);
  out.block_type = h[2];
  out.flags = rar_get_u16(h + 3);
  out.header_size = rar_get_u16(h + 5);
}
inline MainHeader rar_parse_main_header(const unsigned char* h) {
  MainHeader m;
  rar_parse_block_start(h, m);
  m.reserved16 = rar_get_u16(h + 7);
  m.reserved32 = rar_get_u32(h + 9);
  return m;
}
inline FileHeader rar_parse_file_header(const unsigned char* h) {
  FileHeader f;
  rar_parse_block_start(h, f);
  f.packed_size = rar_get_u32(h + 7);
  f.unpacked_size = rar_get_u32(h + 11);
  f.host_system = h[15];
  f.data_crc = rar_get_u32(h + 16);
  f.file_time = rar_get_u32(h + 20);
  f.unpack_version = h[24];
  f.method = h[25];
  f.name_length = rar_get_u16(h + 26);
  f.attributes = rar_get_u32(h + 28);
  return f;
}

// ---------------------------------------------------------------- compressed data
constexpr uint32_t WINDOW_BYTES = 1u << 20;  // the LZ window: the farthest distance
// Alphabet sizes and symbols are plain ints: both sides index and count with them, the
// library in unsigned and the archiver in signed arithmetic.
constexpr int MAX_CODE_BITS = 15;       // Huffman codes are 1..15 bits long
constexpr int MAIN_SYMBOLS = 298;       // literals, repeats, short matches, 269, lengths
constexpr int DIST_SYMBOLS = 48;        // distance codes
constexpr int RECENT_LEN_SYMBOLS = 28;  // length codes of a match at a recent distance
constexpr int AUDIO_SYMBOLS = 257;      // byte deltas and 256 (new table block)
constexpr int BITLEN_SYMBOLS = 19;      // code-length changes, repeat, zero runs
constexpr int AUDIO_CHANNELS_MAX = 4;

constexpr int SYMBOL_REPEAT_MATCH = 256;  // LZ: repeat the last match
constexpr int SYMBOL_RECENT_FIRST = 257;  // LZ: 257..260 match at a recent distance
constexpr int SYMBOL_SHORT_FIRST = 261;   // LZ: 261..268 two-byte match, short distance
constexpr int SYMBOL_LZ_TABLES = 269;     // LZ: a table block follows
constexpr int SYMBOL_LENGTH_FIRST = 270;  // LZ: 270..297 new match, length code 0..27
constexpr int SYMBOL_AUDIO_TABLES = 256;  // audio: a table block follows

// The flat code-length array of one table block: LZ main, distance and recent-length
// lengths; or 257 lengths per audio channel.
constexpr int LZ_LENGTH_ENTRIES = MAIN_SYMBOLS + DIST_SYMBOLS + RECENT_LEN_SYMBOLS;  // 374
constexpr int LENGTH_ARRAY_BYTES = AUDIO_CHANNELS_MAX * AUDIO_SYMBOLS;               // 1028
static_assert(LZ_LENGTH_ENTRIES <= LENGTH_ARRAY_BYTES);

// Length codes 0..27 and distance codes 0..47: base[0] = 0, base[i + 1] = base[i] + 2^bits[i].
// A new match's length is LEN_BASE + 3 + extra, one at a recent distance LEN_BASE + 2 + extra;
// a distance is DIST_BASE + 1 + extra.
constexpr uint8_t LEN_BASE[RECENT_LEN_SYMBOLS] = {0,  1,  2,  3,   4,   5,   6,   7,  8,  10,
                                                  12, 14, 16, 20,  24,  28,  32,  40, 48, 56,
                                                  64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t LEN_BITS[RECENT_LEN_SYMBOLS] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                  2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t DIST_BASE[DIST_SYMBOLS] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr uint8_t DIST_BITS[DIST_SYMBOLS] = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
// Two-byte matches, symbols 261..268: distance = SHORT_BASE + 1 + extra.
constexpr int SHORT_CODES = SYMBOL_LZ_TABLES - SYMBOL_SHORT_FIRST;  // 8
constexpr uint8_t SHORT_BASE[SHORT_CODES] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t SHORT_BITS[SHORT_CODES] = {2, 2, 3, 4, 5, 6, 6, 6};

template <typename B, typename E, uint32_t N>
constexpr bool rar_bases_follow_bits(const B (&base)[N], const E (&bits)[N]) {
  for (uint32_t i = 0; i + 1 < N; ++i)
    if (static_cast<uint32_t>(base[i + 1]) != base[i] + (1u << bits[i])) return false;
  return base[0] == 0;
}
static_assert(rar_bases_follow_bits(LEN_BASE, LEN_BITS));
static_assert(rar_bases_follow_bits(DIST_BASE, DIST_BITS));
static_assert(rar_bases_follow_bits(SHORT_BASE, SHORT_BITS) &&
              SHORT_BASE[SHORT_CODES - 1] + (1u << SHORT_BITS[SHORT_CODES - 1]) == 256);
// The largest distance spans the whole window.
static_assert(DIST_BASE[DIST_SYMBOLS - 1] + 1 + 0xFFFF == WINDOW_BYTES);

// Length bonuses: a new match is 1 longer than coded from distance 0x2000 on and 1 more from
// 0x40000 on; a match at a recent distance gets 1 each from 0x101, 0x2000 and 0x40000.
constexpr uint32_t BONUS_FROM_NEAR = 0x101;  // recent-distance matches only
constexpr uint32_t BONUS_FROM_MID = 0x2000;
constexpr uint32_t BONUS_FROM_FAR = 0x40000;
constexpr uint32_t new_match_bonus(uint32_t distance) {
  return (distance >= BONUS_FROM_MID) + (distance >= BONUS_FROM_FAR);
}
constexpr uint32_t recent_match_bonus(uint32_t distance) {
  return (distance >= BONUS_FROM_NEAR) + new_match_bonus(distance);
}
// The longest match of any kind: a new match of the top length code, all extra bits set and
// both bonuses; a recent-distance match reaches the same with 2 + 3 bonuses.
constexpr uint32_t MATCH_MAX_BYTES = LEN_BASE[RECENT_LEN_SYMBOLS - 1] + 31 + 3 + 2;  // 260
static_assert(MATCH_MAX_BYTES == 260);
