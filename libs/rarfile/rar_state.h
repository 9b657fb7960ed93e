// Private to the extraction library: the archive records, the driver's per-call state,
// the shared helpers (CRC-32, debug log) and the calls that the decompressor provides.
// Everything here is module-level state of a single-threaded, non-re-entrant library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rar_format.h"
#include "rarfile.h"

// ---------------------------------------------------------------- limits of this reader
constexpr uint32_t NAME_CAPACITY = 260;  // names: at most 259 bytes and a zero byte
constexpr uint32_t NAME_MAX_BYTES = NAME_CAPACITY - 1;
constexpr uint32_t PASSWORD_CAPACITY = 255;         // passwords: at most 254 bytes and a zero byte
constexpr uint32_t WINDOW_MASK = WINDOW_BYTES - 1;  // the window is a ring addressed with a mask

// next_block request bit: stop at a sub-header block as well as at the wanted type.
constexpr uint32_t STOP_AT_SUBHEADER = 0x8000;

constexpr uint8_t UNPACK_VERSION_MIN = 13;  // versions that the driver accepts
constexpr uint8_t UNPACK_VERSION_MAX = UNPACK_VERSION_20;
constexpr uint8_t CIPHER_VERSION_20 =
    UNPACK_VERSION_20;  // from here on entries are RAR 2.0 encrypted

// ---------------------------------------------------------------- archive.cpp
extern MemoryArchive* current_archive;  // the record every read goes to, for one call
extern MainHeader main_header;
extern FileHeader file_header;
extern char stored_name[NAME_CAPACITY];  // name of the current entry, zero-terminated
extern uint32_t next_block_pos;          // position of the block after the one read last
extern uint8_t found_type;               // block_type at which next_block stopped last
extern uint32_t header_crc_running;      // running CRC-32 over file header bytes 2..31

uint32_t arc_read(MemoryArchive* archive, void* dest, uint32_t count);
int check_signature();
uint32_t read_block_header(uint8_t kind);
uint32_t next_block(uint32_t request);

// ---------------------------------------------------------------- extract.cpp
// (out_buf, out_count, is_target and dest_size, which the decoder works on, are defined with
// its state in unpack_state.cpp; the driver sets them for each entry.)
extern char requested_name[NAME_CAPACITY];
extern char password_copy[PASSWORD_CAPACITY];  // empty: no password; zeroed after every call
extern unsigned char* window;                  // WINDOW_BYTES, held for one driver run
extern unsigned char*
    out_buf;                  // output of the requested entry, unpacked_size bytes (+ cipher room)
extern uint32_t* out_count;   // the caller's size result: bytes written to out_buf so far
extern int is_target;         // the current entry is the requested one
extern int32_t dest_size;     // bytes the decoder still has to produce (counted down)
extern uint32_t packed_left;  // packed bytes of the current entry not yet read
extern int cipher_version;    // 0: no decryption; else the entry's unpack_version
extern int extract_first_call;  // set at start; the first call opens the debug log

int run_extraction();
int names_equal(const char* requested, const char* stored);
void copy_stored();
uint32_t read_packed(unsigned char* dest, uint32_t count);

// ---------------------------------------------------------------- crc32.cpp
// Standard reflected CRC-32, polynomial 0xEDB88320. Callers start from 0xFFFFFFFF and
// compare the complement of the result.
extern uint32_t crc32_table[256];
void crc32_build_table();
uint32_t crc32_update(uint32_t value, const unsigned char* bytes, size_t count);

// ---------------------------------------------------------------- debug_log.cpp
extern const char RARFILE_SOURCE_PATH[];  // the source path that every log line names

// The source line number that each log message carries. They are part of the log's format
// (people grep for them), so they are fixed numbers, not __LINE__.
enum LogLine : unsigned {
  LINE_REQUEST = 422,         // "Extracting >%s< from >%s< (password is >%s<)..."
  LINE_RESULT = 465,          // "Extracted %u Bytes." / "Error - couldn't extract ..."
  LINE_HEADER_BROKEN = 706,   // "file header broken"
  LINE_OLD_FORMAT = 844,      // "Attention: format as OLD detected! Can't handel archive!"
  LINE_UNKNOWN_FORMAT = 872,  // "unknown archive type (only plain RAR ..."
  LINE_NOT_RAR = 893,         // "Not a RAR file"
  LINE_NO_WINDOW = 918,       // "Can't allocate memory for decompression!"
  LINE_SUBHEADER = 947,       // "Sorry, sub-headers not supported."
  LINE_NO_OUTPUT = 964,       // "can't allocate memory for the file decompression"
  LINE_UNKNOWN_METHOD = 981,  // "unknown compression method"
  LINE_CRC_ERROR = 1013,      // "CRC32 error - file couldn't be decompressed correctly!"
  LINE_STORED_READ = 1198,    // "Read error of stored file!"
  LINE_PACKED_END_REFILL =
      1349,  // "Fatal! Read past the packed data during decompression!" (a refill)
  LINE_OVERRUN_LOOP_WRAP = 1357,   // "Fatal! Buffer overrun during decompression!" (loop, two runs)
  LINE_OVERRUN_LOOP = 1377,        //   ... (loop, one run)
  LINE_NO_PROGRESS = 1391,         // "Fatal! No progress during decompression!"
  LINE_PACKED_END_FINAL = 1511,    // "Fatal! Read past the packed data ..." (after the last step)
  LINE_OVERRUN_FINAL_WRAP = 1523,  // "Fatal! Buffer overrun ..." (final flush, two runs)
  LINE_OVERRUN_FINAL = 1541,       // "Fatal! Buffer overrun ..." (final flush, one run)
  LINE_OLD_CRYPT = 1591,           // "Old Crypt() not supported!"
};
void log_open(const char* path);
void log_message(const char* text, const char* source_file, unsigned line);
// The lines between these two calls (one rar_extract call) share one open of the file; each
// is still written out whole as soon as it is made.
void log_call_begin();
void log_call_end();
// log_message for a line that explains why a call fails: the first such line of a call is
// also kept as the reason that rar_last_failure() returns. Cleared at the start of a call.
void log_failure(const char* text, unsigned line);
void log_reason_clear();

// ---------------------------------------------------------------- the decompressor
// Provided by entry.cpp (the stages below it: unpack_state.h), window.cpp and cipher.cpp.
// read: where the entry's packed bytes come from (read_packed, for the driver), which fills
// the bit input. window_bytes: the 1 MiB ring window; or, for an entry that decodes_in_place,
// out_buf itself (with in_place set), where the bytes are then already in their final places.
// Returns false when the entry was given up (see give_up_entry): the call then fails.
bool unpack_entry(uint32_t (*read)(unsigned char* dest, uint32_t count),
                  unsigned char* window_bytes, bool in_place = false);
// Every rar_extract call starts from the decoder state that the program starts with: nothing
// an earlier call left in the tables, positions, predictor or input buffer reaches it (as it
// could through a solid first entry, an incomplete code or a short read). Called at the start
// of every call; what it takes to keep that cheap is told at decoder_call (unpack_state.h).
void unpack_state_begin_call();
// Puts the whole decoder state back as at program start (for the call's first decoded entry
// when it continues the state of an entry before it).
void unpack_state_clear();
// The wanted entry, when it starts a chain of its own (not solid) and is short enough, is
// decoded straight into the output buffer instead of the window: such an entry never wraps
// round the window nor fills it (so nothing is flushed before the end), which makes the window
// and the output the same bytes at the same places. The buffer then has IN_PLACE_SLACK bytes
// of room behind the entry's size, for the last step, which may run up to MATCH_MAX_BYTES past
// the bytes owed (an overrun at the end, exactly as from the window), and for the copies that
// write whole pieces past a match's end (window.h, window_copy_ahead). What it saves is the window's copy to the output and half the memory that
// a call writes.
constexpr uint32_t IN_PLACE_SLACK = 512;
constexpr uint32_t IN_PLACE_MAX_BYTES = WINDOW_BYTES - 1024;
inline bool decodes_in_place(uint32_t unpacked_size, uint16_t flags) {
  return unpacked_size <= IN_PLACE_MAX_BYTES && (flags & FLAG_SOLID_ENTRY) == 0;
}
// Tells the decoder that the driver has cleared the whole window (for a solid entry that is
// the call's first), so that every place of it reads as written.
void window_cleared();
void cipher_set_password(const char* password);
void cipher_decrypt_block(unsigned char* block);
