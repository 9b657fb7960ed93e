// The 1 MiB ring window's match copy, which the LZ loop calls for every match (window.cpp
// holds the window's other operations: the flush to the output and the clearing).
//
// copy_match writes what a byte-by-byte copy with the mask over a window cleared at the
// entry chain's start writes, and chooses among the copies below:
//   - window_copy_ahead: while the chain has not come round the window, whole pieces that
//     may run up to AHEAD_BYTES past the match's end (into places not written yet);
//   - window_copy otherwise: matches of at most 16 bytes with the source wholly behind them,
//     one blended 16-byte store (copy_short_blended); other matches that neither wrap nor
//     start before the entry chain, fixed-size pieces; the rest, window_copy_wrapping, byte
//     by byte with the mask, giving 0 for places the call has not written (win_full).
// The tests (CopyMatch) and the match-copy benchmark (bench/micro.cpp) call copy_match, so
// they run every one of these paths.
#pragma once

#include <cstddef>
#include <cstring>

#include "unpack_state.h"

template <size_t N>
static inline void copy_piece(unsigned char* dst, const unsigned char* src) {
  std::memcpy(dst, src, N);
}

// Sixteen bytes as one vector (GCC and Clang vector extensions: SSE2 on x86-64).
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

// BYTE_MASKS[n]: the first n bytes 0xFF, the rest 0.
struct ByteMasks {
  unsigned char m[17][16];
};
static constexpr ByteMasks make_byte_masks() {
  ByteMasks t{};
  for (int n = 0; n <= 16; ++n)
    for (int i = 0; i < 16; ++i) t.m[n][i] = i < n ? 0xFF : 0;
  return t;
}
static constexpr ByteMasks BYTE_MASKS = make_byte_masks();

// A match of at most 16 bytes whose source lies wholly before its destination (or at least
// 16 bytes back), with 16 window bytes from dst: one 16-byte store that takes the match's
// bytes from the source and keeps the window's own bytes behind it.
static inline void copy_short_blended(unsigned char* dst, const unsigned char* src,
                                      uint32_t length) {
  Bytes16 from, kept, mask;
  std::memcpy(&from, src, 16);
  std::memcpy(&kept, dst, 16);
  std::memcpy(&mask, BYTE_MASKS.m[length], 16);
  const Bytes16 out = (from & mask) | (kept & ~mask);
  std::memcpy(dst, &out, 16);
}

// The copy that wraps: its source reaches back past the window's start or past the entry
// chain's first byte, or its destination runs past the window's end, or the distance is 0.
// Byte by byte with the mask; a source place that this call has not written yet gives 0 (see
// win_full in unpack_state.h). `full`: every place has been written.
static inline uint32_t window_copy_wrapping(unsigned char* win, uint32_t wpos, uint32_t length,
                                            uint32_t distance, bool full) {
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t from = (wpos - distance) & WINDOW_MASK;
    win[wpos] = full || from < wpos ? win[from] : 0;
    wpos = (wpos + 1) & WINDOW_MASK;
    full = full || wpos == 0;
  }
  return wpos;
}

// Copies length bytes from distance back to wpos, as a byte-by-byte copy with the mask would
// (a distance below the length repeats the last distance bytes; a distance of 0 or of the
// whole window copies bytes onto themselves), reading 0 where the call has not written yet.
// flushed is the flush position that goes with wpos. Returns the new window position.
static inline uint32_t window_copy(unsigned char* win, uint32_t wpos, uint32_t length,
                                   uint32_t distance, uint32_t flushed) {
  // Most matches in text are short and come first, with as few tests as possible (their
  // branches were a large part of decoding text): at most 16 bytes whose source lies wholly
  // behind them (or 16 or more bytes back), neither wrapping, with 16 window bytes from the
  // destination. One blended 16-byte store. (distance - 1 < wpos is 0 < distance <= wpos.)
  const uint32_t blend_limit = distance < 16 ? distance : 16;
  if (distance - 1 < wpos && wpos <= WINDOW_BYTES - 16 && length <= blend_limit) {
    copy_short_blended(win + wpos, win + wpos - distance, length);
    return (wpos + length) & WINDOW_MASK;
  }
  if (distance <= wpos && wpos + length <= WINDOW_BYTES && distance != 0 && length >= 2) {
    // Neither the source nor the destination wraps. The match is moved in pieces of p bytes
    // in increasing order, the last one ending exactly at the match's end (overlapping the
    // one before). With distance >= p every piece reads only bytes that are already final:
    // bytes before the match, or bytes that earlier pieces wrote; a byte written twice gets
    // the same value both times. So this writes what the byte-by-byte copy writes, and
    // nothing past the match.
    //
    // The other short matches take no jumps that depend on their length, since a mix of
    // lengths would mispredict them: four 4-byte pieces whose places are chosen without
    // branches.
    unsigned char* dst = win + wpos;
    const unsigned char* src = dst - distance;
    if (length <= 16 && distance >= 4) {
      if (length >= 4) {  // 4-byte pieces at 0, min(4, n - 4), min(8, n - 4) and n - 4
        const uint32_t last = length - 4;
        const uint32_t second = last < 4 ? last : 4;
        const uint32_t third = last < 8 ? last : 8;
        copy_piece<4>(dst, src);
        copy_piece<4>(dst + second, src + second);
        copy_piece<4>(dst + third, src + third);
        copy_piece<4>(dst + last, src + last);
      } else {  // 2-byte pieces at 0 and n - 2
        copy_piece<2>(dst, src);
        copy_piece<2>(dst + length - 2, src + length - 2);
      }
    } else if (distance >= 16) {
      for (uint32_t i = 0; i + 16 < length; i += 16) copy_piece<16>(dst + i, src + i);
      copy_piece<16>(dst + length - 16, src + length - 16);
    } else if (distance >= 8) {
      for (uint32_t i = 0; i + 8 < length; i += 8) copy_piece<8>(dst + i, src + i);
      copy_piece<8>(dst + length - 8, src + length - 8);
    } else if (distance == 1) {
      std::memset(dst, dst[-1], length);
    } else {
      for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
    }
    return (wpos + length) & WINDOW_MASK;
  }
  return window_copy_wrapping(win, wpos, length, distance, window_all_written(wpos, flushed));
}

// While the entry chain has not come round the window (see win_full), every place from the
// window position on is one that the chain has not written yet: nothing reads it before it is
// written (a match reaching back past the chain's start takes window_copy_wrapping, which gives
// 0 there without reading it), and no byte waiting for a flush lies there. In place (the
// window is the output buffer), the same holds up to the buffer's slack. A copy may then write
// past its match's end, where the bytes that follow will go, and move whole pieces with no
// branch on the length: the matches of the tunes mostly take two 16-byte pieces and no other
// test. Needs 0 < distance <= wpos and 32 places behind the match.
static constexpr uint32_t AHEAD_BYTES = 32;  // the most a copy here writes past its match
static_assert(IN_PLACE_SLACK >= MATCH_MAX_BYTES + AHEAD_BYTES);
static inline uint32_t window_copy_ahead(unsigned char* win, uint32_t wpos, uint32_t length,
                                         uint32_t distance) {
  unsigned char* const dst = win + wpos;
  const unsigned char* const src = dst - distance;
  if (distance >= 16) {  // each piece reads only bytes before its own place
    copy_piece<16>(dst, src);
    copy_piece<16>(dst + 16, src + 16);
    for (uint32_t i = 32; i < length; i += 16) copy_piece<16>(dst + i, src + i);
  } else if (distance >= 8) {
    for (uint32_t i = 0; i < 32; i += 8) copy_piece<8>(dst + i, src + i);
    for (uint32_t i = 32; i < length; i += 8) copy_piece<8>(dst + i, src + i);
  } else if (distance == 1) {
    const Bytes16 same = Bytes16{} + dst[-1];
    std::memcpy(dst, &same, 16);
    std::memcpy(dst + 16, &same, 16);
    for (uint32_t i = 32; i < length; i += 16) std::memcpy(dst + i, &same, 16);
  } else {
    for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
  }
  return wpos + length;
}


// Copies length bytes from distance back to wpos (flushed: the flush position that goes with
// wpos) and returns the new window position. Writes the match as the byte-by-byte copy with
// the mask would, and may write up to AHEAD_BYTES more behind it, where nothing has been
// written yet (window_copy_ahead).
static inline uint32_t copy_match(unsigned char* win, uint32_t wpos, uint32_t length,
                                  uint32_t distance, uint32_t flushed) {
  if (!window_all_written(wpos, flushed) && distance - 1 < wpos &&
      wpos + length <= WINDOW_BYTES - AHEAD_BYTES)
    return window_copy_ahead(win, wpos, length, distance);
  return window_copy(win, wpos, length, distance, flushed);
}
