// The RAR 2.0 decompressor's audio mode: the decoding loop for audio blocks, and the
// predictor step on the module-level state. The predictor arithmetic itself is in
// audio_predictor.h, shared with the archiver.
#include <cstring>

#include "unpack_state.h"

int32_t predict_audio(int32_t symbol) {
  UnpackState& s = unpack_state;
  AudioChannel& record = s.audio_channels[s.cur_channel];
  const int32_t prediction = audio_predict_begin(record, s.channel_delta);
  return audio_predict_end(record, s.channel_delta, prediction, symbol);
}

// The predictor records are copied to locals for the loop and back after it: window stores
// go through an unsigned char pointer, which may alias any module-level object, so with the
// records at module level every byte would reload and store them all again. The loop is
// chosen once per run of blocks with the same channel count: the one-channel loop always
// works on records[0] (a constant index, no channel rotation), the general loop indexes the
// array by channel. A table block that changes between one and several channels ends the run.
// (An earlier form kept the one-channel record in a separate local copied back after the
// loop; g++ 12.2 at -O2 stored that copy back wrongly, leaving zeros in every field but the
// first weight, so the next run of audio blocks started from a broken record. The single
// array costs under 1 % more instructions on one-channel audio.)
template <bool ONE_CHANNEL>
static void decode_audio_run() {
  UnpackState& s = unpack_state;
  unsigned char* const win = s.window;
  const uint8_t* const buf = s.pack_buf;
  uint32_t pos = s.pack_pos;
  uint32_t bit = s.pack_bit;
  uint32_t wpos = s.win_pos;
  uint32_t flushed = s.flush_pos;  // changed only by flush_window
  int32_t dest = dest_size;
  int32_t channel = s.cur_channel;
  int32_t channel_count = s.channels;
  int32_t delta = s.channel_delta;
  AudioChannel records[AUDIO_CHANNELS_MAX];
  std::memcpy(records, s.audio_channels, sizeof records);

  while (dest >= 0) {
    if (pos > REFILL_ABOVE_LOOP) {
      s.pack_pos = pos;
      refill_input(0);
      pos = s.pack_pos;
    }
    if (flushed != wpos && ((flushed - wpos) & WINDOW_MASK) < FLUSH_MARGIN) {
      s.win_pos = wpos;
      dest_size = dest;
      flush_window(0);
      dest = dest_size;
      flushed = s.flush_pos;
    }

    const uint32_t symbol =
        decode_at(s.audio_tables[ONE_CHANNEL ? 0 : channel], buf, pos, bit);
    if (symbol == SYMBOL_AUDIO_TABLES) {
      // A table block changes the tables, channels and cur_channel, never the records.
      s.pack_pos = pos;
      s.pack_bit = bit;
      s.cur_channel = channel;
      read_code_tables();
      pos = s.pack_pos;
      bit = s.pack_bit;
      channel = s.cur_channel;
      channel_count = s.channels;
      if (!s.audio_block || (channel_count == 1) != ONE_CHANNEL) break;
      continue;
    }
    AudioChannel& record = records[ONE_CHANNEL ? 0 : channel];
    const int32_t prediction = audio_predict_begin(record, delta);
    const int32_t out =
        audio_predict_end(record, delta, prediction, static_cast<int32_t>(symbol));
    win[wpos] = static_cast<unsigned char>(out);
    wpos = (wpos + 1) & WINDOW_MASK;
    if (!ONE_CHANNEL) {
      channel += 1;
      if (channel >= channel_count) channel = 0;
    }
    dest -= 1;
  }
  std::memcpy(s.audio_channels, records, sizeof records);
  s.pack_pos = pos;
  s.pack_bit = bit;
  s.win_pos = wpos;
  s.cur_channel = channel;
  s.channel_delta = delta;
  dest_size = dest;
}

void decode_audio_steps() {
  if (unpack_state.channels == 1)
    decode_audio_run<true>();
  else
    decode_audio_run<false>();
}
