// The audio trial in vector lanes (see rar20_audio_trial.h for why it may be).
//
// How one byte x of a channel is coded (audio_predictor.h): with the channel's history
// h0..h3 (its last step, and the changes of step before), the last step on any channel cd
// and the weights w0..w4,
//   pred   = (last + ((w0 h0 + w1 h1 + w2 h2 + w3 h3 + w4 cd) >> 3)) mod 256,
//   symbol = (pred - x) mod 256,  d = 8 * symbol as a signed byte,
// eleven error sums grow by |d|, |d -+ h0| .. |d -+ h3| and |d -+ cd|, and after every 32nd
// byte of the channel the weight whose step would have made the least error moves. Here
// `last` is the channel's byte before (modulo 256: the decoder's output equals the byte),
// and the step is x - last as a signed byte: both known from the input alone. So the
// histories are formed first, a channel at a time, then each stretch between two updates
// in lanes of 16 bits: a product is at most 17 * 255, their sum below 2^15; an error term
// at most 1024 + 255, and a lane adds at most four of them before the window's sums are
// folded, below 2^16 as they are.
#include "rar20_audio_trial.h"

#include <algorithm>
#include <cstring>

namespace rar20 {

namespace {

typedef int16_t Lanes __attribute__((vector_size(16)));
typedef uint16_t ULanes __attribute__((vector_size(16)));
constexpr int LANES = 8;
constexpr int WINDOW = 32;  // bytes of a channel between two weight updates
// Stream bytes formed at once: the histories of a chunk take 16 bytes per byte of stack.
constexpr size_t CHUNK = 2048;
constexpr size_t ROOM = CHUNK + WINDOW;  // a window's lanes may read past the last byte

Lanes lanes_at(const int16_t* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Lanes magnitude(Lanes v) {
  const Lanes sign = v >> 15;
  return (v ^ sign) - sign;
}

// The sum of the lanes (each below 2^16 as unsigned, the sum too).
uint32_t lane_sum(Lanes v) {
  ULanes u = reinterpret_cast<ULanes>(v);
  u += __builtin_shufflevector(u, u, 4, 5, 6, 7, 0, 1, 2, 3);
  u += __builtin_shufflevector(u, u, 2, 3, 0, 1, 2, 3, 0, 1);
  u += __builtin_shufflevector(u, u, 1, 0, 1, 0, 1, 0, 1, 0);
  return u[0];
}

// One channel's bytes of a chunk, as the predictor sees them: the byte, the byte before
// (mod 256), the history and the last step on any channel.
struct ChannelLanes {
  int16_t x[ROOM], last[ROOM], h0[ROOM], h1[ROOM], h2[ROOM], h3[ROOM], cd[ROOM];
  int16_t symbol[ROOM];
};

// Bytes [from, to) of the channel (to - from at most WINDOW) with the weights as they are:
// their symbols into lanes.symbol, and their error terms added to sums.
void code_window(ChannelLanes& c, size_t from, size_t to, const int32_t* weights,
                 uint32_t* sums) {
  const Lanes w0 = Lanes{} + static_cast<int16_t>(weights[0]);
  const Lanes w1 = Lanes{} + static_cast<int16_t>(weights[1]);
  const Lanes w2 = Lanes{} + static_cast<int16_t>(weights[2]);
  const Lanes w3 = Lanes{} + static_cast<int16_t>(weights[3]);
  const Lanes w4 = Lanes{} + static_cast<int16_t>(weights[4]);
  Lanes lane_index;
  for (int k = 0; k < LANES; ++k) lane_index[k] = static_cast<int16_t>(k);
  Lanes e[11] = {};
  for (size_t at = from; at < to; at += LANES) {
    const Lanes x = lanes_at(c.x + at), h0 = lanes_at(c.h0 + at), h1 = lanes_at(c.h1 + at),
                h2 = lanes_at(c.h2 + at), h3 = lanes_at(c.h3 + at), cd = lanes_at(c.cd + at);
    const Lanes sum = w0 * h0 + w1 * h1 + w2 * h2 + w3 * h3 + w4 * cd;
    const Lanes pred = (lanes_at(c.last + at) + (sum >> 3)) & 255;
    const Lanes symbol = (pred - x) & 255;
    std::memcpy(c.symbol + at, &symbol, sizeof symbol);
    const Lanes d = ((symbol ^ 128) - 128) * 8;
    // Lanes past `to` hold other bytes (or none): their terms are not counted.
    const Lanes in = lane_index < static_cast<int16_t>(to - at);
    e[0] += magnitude(d) & in;
    e[1] += magnitude(d - h0) & in;
    e[2] += magnitude(d + h0) & in;
    e[3] += magnitude(d - h1) & in;
    e[4] += magnitude(d + h1) & in;
    e[5] += magnitude(d - h2) & in;
    e[6] += magnitude(d + h2) & in;
    e[7] += magnitude(d - h3) & in;
    e[8] += magnitude(d + h3) & in;
    e[9] += magnitude(d - cd) & in;
    e[10] += magnitude(d + cd) & in;
  }
  for (int k = 0; k < 11; ++k) sums[k] += lane_sum(e[k]);
}

// After the 32nd byte of a channel: the one weight change (by one step) that would have
// given the least summed error, as audio_predict_end makes it.
void adapt(AudioChannel& r) {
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
    if (best & 1) {
      if (w >= -16) w -= 1;
    } else {
      if (w < 16) w += 1;
    }
  }
}

void trial_chunk(const unsigned char* in, size_t n, int channels, AudioChannel* channel,
                 int32_t& channel_delta, int& cur_channel, uint8_t* symbols,
                 uint32_t (*freq)[AUDIO_SYMBOLS], ChannelLanes& c, int16_t* step) {
  const size_t stride = static_cast<size_t>(channels);
  // Every byte's step, in stream order: to the byte `channels` places back, or to the
  // channel's last output before the chunk.
  for (size_t i = 0; i < n; ++i) {
    const int before = i >= stride ? in[i - stride]
                                   : channel[(static_cast<size_t>(cur_channel) + i) % stride]
                                             .last_out;
    step[i] = static_cast<int8_t>(static_cast<uint8_t>(in[i] - before));
  }
  for (size_t first = 0; first < std::min(n, stride); ++first) {
    AudioChannel& r = channel[(static_cast<size_t>(cur_channel) + first) % stride];
    const size_t m = (n - first + stride - 1) / stride;  // this channel's bytes
    // The histories, as audio_predict_begin shifts them in before each byte.
    int32_t h0 = r.history[0], h1 = r.history[1], h2 = r.history[2], h3 = r.history[3];
    int32_t last_step = r.last_step;
    int32_t last = r.last_out & 255;
    for (size_t j = 0, i = first; j < m; ++j, i += stride) {
      h3 = h2;
      h2 = h1;
      h1 = last_step - h0;
      h0 = last_step;
      c.x[j] = in[i];
      c.last[j] = static_cast<int16_t>(last);
      c.h0[j] = static_cast<int16_t>(h0);
      c.h1[j] = static_cast<int16_t>(h1);
      c.h2[j] = static_cast<int16_t>(h2);
      c.h3[j] = static_cast<int16_t>(h3);
      c.cd[j] = static_cast<int16_t>(i == 0 ? channel_delta : step[i - 1]);
      last_step = step[i];
      last = in[i];
    }
    for (size_t j = m; j < m + WINDOW; ++j)  // the lanes past the last byte: defined values
      c.x[j] = c.last[j] = c.h0[j] = c.h1[j] = c.h2[j] = c.h3[j] = c.cd[j] = 0;
    // A window at a time, each ending where the channel's count reaches a multiple of 32.
    for (size_t j = 0; j < m;) {
      const size_t to = std::min(m, j + (WINDOW - r.count % WINDOW));
      code_window(c, j, to, r.weights, r.error_sums);
      r.count += static_cast<uint32_t>(to - j);
      if (r.count % WINDOW == 0) adapt(r);
      j = to;
    }
    const int ch = static_cast<int>(&r - channel);
    for (size_t j = 0, i = first; j < m; ++j, i += stride) {
      const uint8_t s = static_cast<uint8_t>(c.symbol[j]);
      symbols[i] = s;
      freq[ch][s] += 1;
    }
    // The state the last byte left.
    const int32_t s = c.symbol[m - 1];
    r.last_out = ((in[first + (m - 1) * stride] + s) & 255) - s;  // prediction - symbol
    r.last_step = last_step;
    r.history[0] = h0;
    r.history[1] = h1;
    r.history[2] = h2;
    r.history[3] = h3;
  }
  channel_delta = step[n - 1];
  cur_channel = static_cast<int>((static_cast<size_t>(cur_channel) + n) % stride);
}

}  // namespace

void audio_trial(const unsigned char* in, size_t n, int channels, AudioChannel* channel,
                 int32_t& channel_delta, int& cur_channel, uint8_t* symbols,
                 uint32_t (*freq)[AUDIO_SYMBOLS]) {
  ChannelLanes lanes;
  int16_t step[CHUNK];
  for (size_t done = 0; done < n;) {
    const size_t len = std::min(CHUNK, n - done);
    trial_chunk(in + done, len, channels, channel, channel_delta, cur_channel, symbols + done,
                freq, lanes, step);
    done += len;
  }
}

}  // namespace rar20
