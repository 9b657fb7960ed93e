// The audio predictor of RAR 2.0 compression, for the module-level state: one step on the
// record of the current channel. The arithmetic itself is in audio_predictor.h, shared with
// the archiver and inlined into the decoding loop of lz.cpp.
#include "unpack_state.h"

int32_t predict_audio(int32_t symbol) {
  UnpackState& s = unpack_state;
  AudioChannel& record = s.audio_channels[s.cur_channel];
  const int32_t prediction = audio_predict_begin(record, s.channel_delta);
  return audio_predict_end(record, s.channel_delta, prediction, symbol);
}
