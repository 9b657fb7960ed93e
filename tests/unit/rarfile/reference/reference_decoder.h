// A second RAR 2.0 decompressor, written for the tests only: plain, slow and literal. Every
// operation is the format's rule written out step by step, with no lookup tables in front of
// the Huffman search, no register copies of positions, no block copies and no vector
// arithmetic, so that the library's optimised decoder can be compared with it byte for byte,
// log line for log line and field for field of the decoder's state.
//
// It owns all of its state (nothing is shared with the library) and reads packed data from a
// memory region through its own read_packed, which behaves as the library's does for an
// entry without encryption: each read is bounded by the packed bytes left, and is all or
// nothing against the bytes that the archive image still holds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace reference {

constexpr uint32_t kWindowBytes = 1u << 20;
constexpr uint32_t kWindowMask = kWindowBytes - 1;
constexpr uint16_t kSolidEntry = 0x0010;

struct Table {
  explicit Table(uint32_t alphabet) : symbols(alphabet, 0) {}
  uint32_t num_symbols = 0;
  uint32_t limit[16] = {};
  uint32_t first[16] = {};
  std::vector<uint32_t> symbols;  // the alphabet's size; entries past the coded ones stay
};

struct Channel {
  int32_t weights[5] = {};
  int32_t history[4] = {};
  int32_t last_step = 0;
  uint32_t error_sums[11] = {};
  uint32_t count = 0;
  int32_t last_out = 0;
};

// The audio predictor, one byte of one channel, written out step by step: returns the byte's
// value at full width (the window keeps its low 8 bits) and moves the channel's record and
// channel_delta (the step of the last byte on any channel) on. This is the tests' one
// reference predictor: the Decoder runs it on its current channel, and differential_test.cpp
// also runs it beside the library's inline predictor steps on their own.
int32_t predict(Channel& channel, int32_t& channel_delta, int32_t symbol);

// The entry as the driver describes it to the decoder.
struct EntryInput {
  const unsigned char* data = nullptr;  // the archive bytes the entry's data starts at
  uint32_t available = 0;               // bytes the image holds from data on
  uint32_t packed_size = 0;             // the header's packed size (may exceed available)
  uint32_t unpacked_size = 0;
  uint16_t flags = 0;  // kSolidEntry or not
  bool is_target = true;
};

class Decoder {
 public:
  Decoder();

  // Decodes one entry the way the driver runs unpack_entry: dest_size and packed_left set
  // from the entry, out_buf of unpacked_size bytes and out_count 0 when it is the target.
  // False when the entry was given up (see given_up).
  bool unpack(const EntryInput& entry);

  // State, named as in the library.
  uint8_t pack_buf[8192];
  uint32_t pack_pos = 0, pack_bit = 0, pack_end = 0;
  Table main_table{298}, dist_table{48}, recent_len_table{28};
  Table audio_tables[4] = {Table(257), Table(257), Table(257), Table(257)};
  Table bitlen_table{19};
  uint8_t prev_lengths[1028] = {};
  int32_t audio_block = 0, channels = 0, cur_channel = 0;
  std::vector<uint8_t> window;
  uint32_t win_pos = 0, flush_pos = 0;
  uint32_t recent_dist[4] = {};
  uint32_t recent_next = 0, rep_len = 0, rep_dist = 0;
  Channel channels_state[4];
  int32_t channel_delta = 0;

  // Giving a damaged entry up: where the entry's packed bytes end in pack_buf, whether it
  // was given up, and the steps in a row that wrote nothing (with dest_size at the last).
  int32_t data_end = 0;
  bool given_up = false;
  uint32_t idle_steps = 0;
  int32_t idle_dest = 0;

  // The driver's side.
  int32_t dest_size = 0;
  bool is_target = false;
  std::vector<uint8_t> out_buf;
  uint32_t out_count = 0;
  uint32_t unpacked_size = 0;
  uint16_t flags = 0;
  uint32_t packed_left = 0;
  const unsigned char* arc_data = nullptr;
  uint32_t arc_size = 0, arc_offset = 0;

  // Set when a peek would have read past the input buffer (the refill rule failed).
  bool peek_outside = false;

  // (source line, message) of every line logged.
  std::vector<std::pair<unsigned, std::string>> log;

 private:
  uint32_t read_packed(uint8_t* dest, uint32_t count);
  void refill_input(bool first);
  uint32_t peek_bits();
  void skip_bits(uint32_t n);
  uint32_t field(uint32_t n);
  void build_decode_table(const uint8_t* lengths, Table& table, uint32_t count);
  uint32_t decode_symbol(const Table& table);
  void read_code_tables();
  void check_trailing_tables();
  void reset_unpack_state();
  void copy_match(uint32_t length, uint32_t distance);
  void flush_window(bool final_flush);
  void give_up(unsigned line, const char* reason);
  void idle_step();
  void lz_step();
  void audio_step();
};

}  // namespace reference
