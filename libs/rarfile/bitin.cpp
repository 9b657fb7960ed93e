// Bit input of the RAR 2.0 decompressor: the 8192-byte input buffer and its refill.
//
// The packed data is one stream of bits, each byte read from its most significant bit. A
// peek takes the three bytes at pack_pos as a 24-bit big-endian value and shifts out the
// consumed bits, so any 16 bits come from one load and a shift (unpack_state.h). There are no
// end checks in the readers: each reader refills before a step when pack_pos has passed its
// threshold, and the thresholds leave room for the longest step.
//
// The bytes come from the entry driver's reader (packed_reader, which unpack_entry sets), so
// the bit input calls nothing above it: for the library that is the archive's read_packed,
// which bounds each read by the entry's packed size and decrypts it.
//
// A refill moves the buffer's last 32 bytes to its front (pack_pos keeps naming the same byte)
// and reads up to 8160 new bytes behind them. The readers are never told that the input has
// ended: bytes that a short read did not reach keep their old contents (this call's, or 0:
// see decoder_call in unpack_state.h) and are read again. What ends an entry whose data ran
// out is the refill's check: data_end follows where the entry's packed bytes end in the
// buffer, and a reader that has gone more than PACKED_OVERREAD_MAX_BYTES past it gives the
// entry up (unpack_state.h).
#include <cstring>

#include "unpack_state.h"

PackedReader packed_reader = nullptr;

void refill_input(int first) {
  UnpackState& s = unpack_state;
  if (first) {
    const uint32_t count = packed_reader(s.pack_buf, PACK_BUF_BYTES);
    // The call's first fill: the bytes it did not reach are an earlier call's, and read as at
    // program start instead (0). Later fills of the call keep its own old bytes there.
    if (!s.buffer_defined) {
      std::memset(s.pack_buf + count, 0, PACK_BUF_BYTES - count);
      s.buffer_defined = 1;
    }
    s.pack_end = count;
    s.data_end = static_cast<int32_t>(count);
    s.pack_pos = 0;
    return;
  }
  if (!s.given_up && static_cast<int32_t>(s.pack_pos) > s.data_end + PACKED_OVERREAD_MAX_BYTES)
    give_up_entry("Fatal! Read past the packed data during decompression!", LINE_PACKED_END_REFILL);
  std::memmove(s.pack_buf, s.pack_buf + PACK_REFILL_FROM, PACK_KEEP_BYTES);
  s.pack_pos -= PACK_REFILL_FROM;
  const uint32_t count = packed_reader(s.pack_buf + PACK_KEEP_BYTES, PACK_REFILL_FROM);
  s.pack_end = count > 0 ? count + PACK_KEEP_BYTES : s.pack_pos;
  // Once a read has come up short no later one adds bytes, and the end moves down with the
  // kept bytes. (A short read is the data's end, or an image that cannot give the bytes asked
  // for: then it gives none, and the same count is asked again; only a first fill that gave
  // nothing can be followed by a refill that gives some, and that refill has given up above.)
  s.data_end = s.data_end - static_cast<int32_t>(PACK_REFILL_FROM) + static_cast<int32_t>(count);
}
