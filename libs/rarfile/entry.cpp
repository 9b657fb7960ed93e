// The entry driver of the decompressor: the state's reset for an entry (or for a whole
// call), and unpack_entry, which fills the bit input from the driver's reader and runs the LZ
// and audio loops in turn until the entry's bytes are produced, then flushes the window.
//
// Calls run one way, from here down: unpack_entry -> decode_lz (lz.cpp), decode_audio_steps
// (audio.cpp) -> read_code_tables (tables.cpp) -> the Huffman builds (huffman.cpp) and the
// bit input (bitin.cpp); the loops flush through window.cpp; all of them may give the entry
// up (give_up.cpp).
#include <cstring>

#include "unpack_state.h"
#include "wide_loops.h"

void reset_unpack_state() {
  UnpackState& s = unpack_state;
  s.pack_pos = 0;
  s.pack_bit = 0;
  if (file_header.flags & FLAG_SOLID_ENTRY) return;  // continue the entry before

  s.cur_channel = 0;
  s.channel_delta = 0;
  std::memset(s.audio_channels, 0, sizeof s.audio_channels);
  std::memset(s.recent_dist, 0, sizeof s.recent_dist);
  s.recent_next = 0;
  s.rep_dist = 0;
  s.rep_len = 0;
  s.win_pos = 0;
  s.flush_pos = 0;
  s.win_full = 0;  // the window reads as cleared: nothing of it is this entry's yet
  std::memset(s.prev_lengths, 0, sizeof s.prev_lengths);
}

void unpack_state_begin_call() {
  decoder_call += 1;
  unpack_state.buffer_defined = 0;
}

void unpack_state_clear() { std::memset(&unpack_state, 0, sizeof unpack_state); }


// In place (see decodes_in_place), the entry runs exactly as through the window: its steps
// write at most MATCH_MAX_BYTES past the bytes owed, so the window position never reaches a
// flush (and the bytes never wrap), and the one flush, at the end, finds them all in place.
static_assert(IN_PLACE_MAX_BYTES + MATCH_MAX_BYTES < WINDOW_BYTES - FLUSH_MARGIN);

bool unpack_entry(uint32_t (*read)(unsigned char* dest, uint32_t count),
                  unsigned char* window_bytes, bool in_place) {
  UnpackState& s = unpack_state;
  packed_reader = read;
  s.window = window_bytes;
  s.in_place = in_place ? 1 : 0;
  s.given_up = 0;
  reset_unpack_state();
  refill_input(1);
  if (!(file_header.flags & FLAG_SOLID_ENTRY)) read_code_tables();

  // dest_size becomes one less than the bytes owed, so the loop ends once they are produced,
  // or once a match has run past them, or once a flush has refused its bytes (-1). The count
  // is a 32-bit register's: a size of 2^31 or more is negative here, and 2^31 itself wraps
  // round to 2^31 - 1 (computed unsigned, so that the wrap is defined).
  dest_size = static_cast<int32_t>(static_cast<uint32_t>(dest_size) - 1u);
  s.idle_steps = 0;
  s.idle_dest = dest_size;
  const bool wide = wide_loops_enabled();
  while (dest_size >= 0 && !s.given_up) {
    if (s.audio_block)
      decode_audio_steps();
    else
      decode_lz(wide);
  }
  // Data that ran out without a refill since: the last steps read past it.
  if (!s.given_up && static_cast<int32_t>(s.pack_pos) > s.data_end + PACKED_OVERREAD_MAX_BYTES)
    give_up_entry("Fatal! Read past the packed data during decompression!", LINE_PACKED_END_FINAL);
  if (s.given_up) return false;
  check_trailing_tables();
  flush_window(1);
  return true;
}
