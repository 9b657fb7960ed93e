// Bit input of the RAR 2.0 decompressor: the 8192-byte input buffer and its refill.
//
// The packed data is one stream of bits, each byte read from its most significant bit. A
// peek takes the three bytes at pack_pos as a 24-bit big-endian value and shifts out the
// consumed bits, so any 16 bits come from one load and a shift (unpack_state.h). There are no
// end checks in the readers: each reader refills before a step when pack_pos has passed its
// threshold, and the thresholds leave room for the longest step.
//
// A refill moves the buffer's last 32 bytes to its front (pack_pos keeps naming the same byte)
// and reads up to 8160 new bytes behind them. The decoder is never told that the input has
// ended: bytes that a short read did not reach keep their old contents and are read again,
// and only the entry's byte count ends the decoding.
#include <cstring>

#include "unpack_state.h"

void refill_input(int first) {
  UnpackState& s = unpack_state;
  if (first) {
    s.pack_end = read_packed(s.pack_buf, PACK_BUF_BYTES);
    s.pack_pos = 0;
    return;
  }
  std::memmove(s.pack_buf, s.pack_buf + PACK_REFILL_FROM, PACK_KEEP_BYTES);
  s.pack_pos -= PACK_REFILL_FROM;
  const uint32_t count = read_packed(s.pack_buf + PACK_KEEP_BYTES, PACK_REFILL_FROM);
  s.pack_end = count > 0 ? count + PACK_KEEP_BYTES : s.pack_pos;
}
