// The RAR 2.0 audio predictor, one channel step at a time.
//
// In audio mode the coded symbol is the prediction error: output = prediction - symbol
// (mod 256). The prediction is last_out plus a weighted sum of the channel's last steps
// and the last step seen on any channel, divided by 8 and rounded toward minus infinity.
// Every 32 bytes of a channel the one weight change (by one step) that would have given
// the least summed absolute error is applied.
//
// The step is split in two so that the archiver can run the very same predictor:
// the decoder calls begin, then end with the decoded symbol; the encoder calls begin,
// derives the symbol from the byte it wants (symbol = (prediction - byte) & 0xFF), then end.
// Header-only so that both sides inline it into their per-byte loops.
#pragma once

#include <cstdint>
#include <cstring>

struct AudioChannel {
  int32_t weights[5];       // prediction weights for history[0..3] and channel_delta; -17..16
  int32_t history[4];       // [0] last step, [1] change of step, [2], [3] older [1] values
  int32_t last_step;        // step of the channel's last byte, as signed 8-bit (-128..127)
  uint32_t error_sums[11];  // summed |error| * 8 for the weights as they are, and each +-1
  uint32_t count;           // bytes produced on this channel since the records were cleared
  int32_t last_out;         // value last returned for this channel, full width (-255..255)
};

// Steps 1 to 4: count the byte, shift the history, and return the prediction (0..255).
// channel_delta is the step of the last byte produced on any channel.
inline int32_t audio_predict_begin(AudioChannel& r, int32_t channel_delta) {
  r.count += 1;
  r.history[3] = r.history[2];
  r.history[2] = r.history[1];
  r.history[1] = r.last_step - r.history[0];
  r.history[0] = r.last_step;
  const int32_t sum = r.weights[0] * r.history[0] + r.weights[1] * r.history[1] +
                      r.weights[2] * r.history[2] + r.weights[3] * r.history[3] +
                      r.weights[4] * channel_delta;
  // Arithmetic shift: rounds toward minus infinity, as the format requires.
  return ((8 * r.last_out + sum) >> 3) & 0xFF;
}

// Step 9, after every 32nd byte of a channel: the one weight change (by one step) whose
// error sum is least is applied, and the sums start again.
inline void audio_adapt_weights(AudioChannel& r) {
  uint32_t least = r.error_sums[0];
  int best = 0;
  for (int i = 1; i < 11; ++i) {
    if (r.error_sums[i] < least) {  // strict: of equal sums the lowest index wins
      least = r.error_sums[i];
      best = i;
    }
  }
  for (uint32_t& s : r.error_sums) s = 0;
  if (best != 0) {
    int32_t& w = r.weights[(best - 1) / 2];
    if (best & 1) {  // odd: decrease, allowed down to -17
      if (w >= -16) w -= 1;
    } else {  // even: increase, never above 16
      if (w < 16) w += 1;
    }
  }
}

// Four 32-bit lanes (GCC and Clang vector extensions, lowered to SSE2 on x86-64 or to the
// target's own vectors): the eight error sums of history[0..3] are formed four at a time.
// Fewer instructions and less time than eleven scalar absolute differences, with the same
// sums (bench/notes.md#audio-error-sums).
typedef int32_t AudioLanes __attribute__((vector_size(16)));
typedef uint32_t AudioSumLanes __attribute__((vector_size(16)));

// Steps 5 to 9: apply the symbol (0..255), account the errors, update the steps and adapt
// the weights every 32 bytes of the channel. Returns the output value (-255..255); its
// low 8 bits are the output byte.
inline int32_t audio_predict_end(AudioChannel& r, int32_t& channel_delta, int32_t prediction,
                                 int32_t symbol) {
  const int32_t out = prediction - symbol;
  const int32_t d = static_cast<int8_t>(static_cast<uint8_t>(symbol)) * 8;
  const auto mag = [](int32_t v) { return static_cast<uint32_t>(v < 0 ? -v : v); };
  // error_sums[0] |d|; [1 + 2k] |d - history[k]|; [2 + 2k] |d + history[k]|;
  // [9] |d - channel_delta|; [10] |d + channel_delta|.
  r.error_sums[0] += mag(d);
  AudioLanes history;
  std::memcpy(&history, r.history, sizeof history);
  const AudioLanes dd = {d, d, d, d};
  AudioLanes minus = dd - history;
  AudioLanes plus = dd + history;
  minus = (minus ^ (minus >> 31)) - (minus >> 31);  // absolute values, lane by lane
  plus = (plus ^ (plus >> 31)) - (plus >> 31);
  AudioSumLanes sums_low, sums_high;  // error_sums[1..4] and [5..8]
  std::memcpy(&sums_low, r.error_sums + 1, sizeof sums_low);
  std::memcpy(&sums_high, r.error_sums + 5, sizeof sums_high);
  sums_low += reinterpret_cast<AudioSumLanes>(__builtin_shufflevector(minus, plus, 0, 4, 1, 5));
  sums_high += reinterpret_cast<AudioSumLanes>(__builtin_shufflevector(minus, plus, 2, 6, 3, 7));
  std::memcpy(r.error_sums + 1, &sums_low, sizeof sums_low);
  std::memcpy(r.error_sums + 5, &sums_high, sizeof sums_high);
  r.error_sums[9] += mag(d - channel_delta);
  r.error_sums[10] += mag(d + channel_delta);

  const int32_t step = static_cast<int8_t>(static_cast<uint8_t>(out - r.last_out));
  r.last_step = step;
  channel_delta = step;
  r.last_out = out;

  if ((r.count & 31) == 0) audio_adapt_weights(r);
  return out;
}
