// The library's entry point, rar_extract, and the driver behind it.
//
// The driver checks the archive, allocates the 1 MiB decoding window, walks the file blocks
// by position and compares names. The wanted entry is copied (stored) or decoded; in a solid
// archive every entry before it is decoded too, through the same window, with nothing
// written to the output. The output's CRC-32 decides success. All packed data, stored or
// compressed, is read through read_packed, which bounds each read by what is left of the
// entry and decrypts it in 16-byte blocks when a password applies.
//
// One way out: every path releases the window, zeroes the password copy and, on failure,
// releases the output buffer, so a failed call leaves nothing allocated.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "rar_state.h"

#ifdef _WIN32
#define DEBUG_LOG_PATH "C:\\temp\\debug_unrar.txt"
#else
#define DEBUG_LOG_PATH "/tmp/debug_unrar.txt"
#endif

char requested_name[NAME_CAPACITY];
char password_copy[PASSWORD_CAPACITY];
unsigned char* window = nullptr;
uint32_t packed_left = 0;
int cipher_version = 0;
int extract_first_call = 1;

namespace {

constexpr uint32_t CIPHER_BLOCK_BYTES = 16;
constexpr uint32_t REQUEST_FILE_BLOCKS = STOP_AT_SUBHEADER | TYPE_FILE;  // 0x8074

uint32_t out_buf_bytes = 0;  // unpacked_size of the entry that out_buf was allocated for

// The password must not linger in memory; a volatile store cannot be dropped as dead.
void wipe(char* bytes, size_t count) {
  volatile char* p = bytes;
  while (count--) *p++ = 0;
}

bool password_applies() {
  return password_copy[0] != '\0' && (file_header.flags & FLAG_ENCRYPTED) != 0;
}

// Room for the output: the entry's size, and for an encrypted entry up to the next multiple
// of 16, so that the last cipher block of a stored entry (whose padding is read along with
// it) decrypts whole inside the buffer. Never 0 bytes, so that malloc cannot return null
// for an empty entry.
size_t output_room(uint32_t unpacked_size) {
  size_t room = unpacked_size;
  if (password_applies())
    room = (room + CIPHER_BLOCK_BYTES - 1) / CIPHER_BLOCK_BYTES * CIPHER_BLOCK_BYTES;
  return room ? room : 1;
}

}  // namespace

// A name byte as names compare: '\\' and '/' as '_', a to z as A to Z.
static inline unsigned char name_byte(char c) {
  if (c == '\\' || c == '/') return '_';
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
  return static_cast<unsigned char>(c);
}

// Both names as if copied into 512-byte buffers (so at most their first 511 bytes count),
// mapped by name_byte and compared byte by byte, without the copies: the walk calls this
// once for every entry it passes.
int names_equal(const char* requested, const char* stored) {
  constexpr size_t COUNTED = 511;
  for (size_t i = 0; i < COUNTED; ++i) {
    const unsigned char x = name_byte(requested[i]);
    const unsigned char y = name_byte(stored[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

uint32_t read_packed(unsigned char* dest, uint32_t count) {
  uint32_t got = 0;
  if (count != 0) {
    if (count > packed_left) count = packed_left;
    if (current_archive->data == nullptr) return 0;
    got = arc_read(current_archive, dest, count);
    packed_left -= got;
  }
  if (cipher_version == 0) return got;
  if (cipher_version < CIPHER_VERSION_20) {
    log_failure("Old Crypt() not supported!", LINE_OLD_CRYPT);
    return got;
  }
  // Reads are whole blocks except an entry's last, and the destination has room up to the
  // next multiple of 16 (the input buffer's size and output_room() see to that).
  for (uint32_t at = 0; at < got; at += CIPHER_BLOCK_BYTES) cipher_decrypt_block(dest + at);
  return got;
}

// Copies the wanted stored entry into out_buf; a short read shows in the CRC check.
void copy_stored() {
  if (!is_target) return;  // a stored entry before the wanted one in a solid archive
  const uint32_t size = file_header.unpacked_size;
  // An encrypted entry is read with its padding, up to the next whole cipher block.
  uint32_t want = size;
  if (cipher_version >= CIPHER_VERSION_20 && size % CIPHER_BLOCK_BYTES != 0 &&
      size <= UINT32_MAX - CIPHER_BLOCK_BYTES)
    want = size + (CIPHER_BLOCK_BYTES - size % CIPHER_BLOCK_BYTES);
  const uint32_t got = read_packed(out_buf, want);
  *out_count = got < size ? got : size;
  if (*out_count < size) log_failure("Read error of stored file!", LINE_STORED_READ);
}

int run_extraction() {
  is_target = 0;
  current_archive->offset = 0;
  if (!check_signature()) {
    log_failure("Not a RAR file", LINE_NOT_RAR);
    return 0;
  }
  window = static_cast<unsigned char*>(std::malloc(WINDOW_BYTES));
  if (!window) {
    log_failure("Can't allocate memory for decompression!", LINE_NO_WINDOW);
    return 0;
  }
  // The main header may be longer than the 13 bytes read; the first block follows it.
  current_archive->offset += static_cast<uint32_t>(main_header.header_size) - MAIN_HEADER_BYTES;

  int result = 0;
  bool window_defined = false;  // some entry of this call has cleared or filled the window
  for (uint32_t found = next_block(REQUEST_FILE_BLOCKS); found > 0;
       found = next_block(REQUEST_FILE_BLOCKS)) {
    if (found_type == TYPE_SUBHEADER) {
      log_failure("Sorry, sub-headers not supported.", LINE_SUBHEADER);
      break;
    }
    is_target = names_equal(requested_name, stored_name) == 0;
    const bool in_place = is_target && file_header.method != METHOD_STORED &&
                          decodes_in_place(file_header.unpacked_size, file_header.flags);
    if (is_target) {
      const size_t room = output_room(file_header.unpacked_size) + (in_place ? IN_PLACE_SLACK : 0);
      out_buf = static_cast<unsigned char*>(std::malloc(room));
      if (!out_buf) {
        log_failure("can't allocate memory for the file decompression", LINE_NO_OUTPUT);
        break;
      }
      out_buf_bytes = file_header.unpacked_size;
      *out_count = 0;
    }
    if ((main_header.flags & FLAG_SOLID_ARCHIVE) || is_target) {
      const uint8_t version = file_header.unpack_version;
      if (version < UNPACK_VERSION_MIN || version > UNPACK_VERSION_MAX) {
        log_failure("unknown compression method", LINE_UNKNOWN_METHOD);
        break;
      }
      if (password_applies()) {
        cipher_version = version;
        cipher_set_password(password_copy);
      } else {
        cipher_version = 0;
      }
      packed_left = file_header.packed_size;
      dest_size = static_cast<int32_t>(file_header.unpacked_size);
      if (file_header.method == METHOD_STORED) {
        copy_stored();
      } else {
        // An entry that continues the decoder state keeps the window as it is; when no entry
        // of this call has written it yet, that would be whatever the heap held, and the
        // rest of the state what an earlier call left: both start as at program start.
        if (!window_defined && (file_header.flags & FLAG_SOLID_ENTRY)) {
          std::memset(window, 0, WINDOW_BYTES);
          unpack_state_clear();
          window_cleared();
        }
        window_defined = true;
        // An entry given up (its data ran out, or it stopped making progress) has logged why;
        // the call fails with it, as the entries after it in a solid chain could only decode
        // from a state that is not the one their data was written for.
        if (!unpack_entry(read_packed, in_place ? out_buf : window, in_place)) break;
      }

      if (out_buf) {
        const uint32_t size = file_header.unpacked_size;
        // Bytes that damaged data left unwritten take part in the check as zeros, so that
        // the result never depends on what the heap held. An entry that did not produce all
        // of its bytes (a short stored read, a last match refused as an overrun) has not
        // been extracted, even when its check value happens to fit the zeros.
        const bool complete = *out_count == size;
        if (!complete) std::memset(out_buf + *out_count, 0, size - *out_count);
        const uint32_t crc = ~crc32_update(0xFFFFFFFFu, out_buf, size);
        if (!complete || crc != file_header.data_crc) {
          log_failure("CRC32 error - file couldn't be decompressed correctly!", LINE_CRC_ERROR);
          break;
        }
      }
    }
    current_archive->offset = next_block_pos;
    if (is_target) {
      result = 1;
      break;
    }
  }
  // Every path after the window's allocation ends here: the one place that releases it.
  std::free(window);
  window = nullptr;
  return result;
}

int rar_extract(unsigned char** data_out, uint32_t* size_out, const char* name,
                MemoryArchive* archive, const char* password) {
  if (extract_first_call) {
    extract_first_call = 0;
    log_open(DEBUG_LOG_PATH);
  }
  log_call_begin();
  crc32_build_table();
  log_reason_clear();
  unpack_state_begin_call();

  std::snprintf(requested_name, sizeof requested_name, "%s", name ? name : "");
  current_archive = archive;
  if (password) std::snprintf(password_copy, sizeof password_copy, "%s", password);
  out_buf = nullptr;
  out_buf_bytes = 0;
  out_count = size_out;

  // The archive has no name of its own, and a password is never written anywhere.
  char line[NAME_CAPACITY + 128];
  std::snprintf(
      line, sizeof line, "Extracting >%s< from >memory image of %u bytes< (password is >%s<)...",
      requested_name, static_cast<unsigned>(archive->size), password_copy[0] ? "********" : "");
  log_message(line, RARFILE_SOURCE_PATH, LINE_REQUEST);

  const int result = run_extraction();

  wipe(password_copy, sizeof password_copy);
  // run_extraction has released the window on every path (it is the only owner).

  if (result) {
    std::snprintf(line, sizeof line, "Extracted %u Bytes.", static_cast<unsigned>(*out_count));
    log_message(line, RARFILE_SOURCE_PATH, LINE_RESULT);
    log_reason_clear();
  } else {
    const unsigned released = out_buf ? out_buf_bytes : 0;
    std::free(out_buf);
    out_buf = nullptr;
    *data_out = nullptr;
    *size_out = 0;
    std::snprintf(line, sizeof line,
                  "Error - couldn't extract >%s< and allocated %u Bytes of unused memory!",
                  requested_name, released);
    log_failure(line, LINE_RESULT);
  }
  log_call_end();
  *data_out = out_buf;
  return result;
}
