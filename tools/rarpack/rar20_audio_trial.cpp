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
// Stream bytes formed at once: a chunk takes 12 bytes of stack per byte.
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

// One channel's bytes of a chunk as the predictor sees them, each array led by what the
// state holds before the channel's first byte: byte[j + 1] is the channel's j-th byte and
// byte[0] the one before it (mod 256); step[j + 1] its step, step[0] the last step before;
// change[j + 3] the change of step, step[j + 1] - step[j], and change[0..2] the history
// before (history[2], history[1], and the last step less history[0]). So the j-th byte
// sees x = byte[j + 1], the byte before byte[j], h0 = step[j], h1 = change[j + 2],
// h2 = change[j + 1], h3 = change[j], and cd[j], the last step on any channel.
struct ChannelLanes {
  int16_t byte[ROOM + 1], step[ROOM + 1], change[ROOM + 3], cd[ROOM], symbol[ROOM];
};

// Bytes [from, to) of the channel (to - from at most WINDOW) with the weights as they are:
// their symbols into lanes.symbol, and their error terms added to sums.
void code_window(ChannelLanes& c, size_t from, size_t to, const int32_t* weights, uint32_t* sums) {
  const Lanes w0 = Lanes{} + static_cast<int16_t>(weights[0]);
  const Lanes w1 = Lanes{} + static_cast<int16_t>(weights[1]);
  const Lanes w2 = Lanes{} + static_cast<int16_t>(weights[2]);
  const Lanes w3 = Lanes{} + static_cast<int16_t>(weights[3]);
  const Lanes w4 = Lanes{} + static_cast<int16_t>(weights[4]);
  Lanes lane_index;
  for (int k = 0; k < LANES; ++k) lane_index[k] = static_cast<int16_t>(k);
  Lanes e[11] = {};
  for (size_t at = from; at < to; at += LANES) {
    const Lanes x = lanes_at(c.byte + at + 1), h0 = lanes_at(c.step + at),
                h1 = lanes_at(c.change + at + 2), h2 = lanes_at(c.change + at + 1),
                h3 = lanes_at(c.change + at), cd = lanes_at(c.cd + at);
    const Lanes sum = w0 * h0 + w1 * h1 + w2 * h2 + w3 * h3 + w4 * cd;
    const Lanes pred = (lanes_at(c.byte + at) + (sum >> 3)) & 255;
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

template <int C>
void trial_chunk(const unsigned char* in, size_t n, AudioChannel* channel, int32_t& channel_delta,
                 int& cur_channel, uint8_t* symbols, uint32_t (*freq)[AUDIO_SYMBOLS],
                 ChannelLanes& c, int16_t* step) {
  constexpr size_t stride = C;
  // Every byte's step, in stream order: to the byte C places back, or for the first to the
  // channel's last output before the chunk.
  for (size_t i = 0; i < std::min(n, stride); ++i) {
    const int before = channel[(static_cast<size_t>(cur_channel) + i) % stride].last_out;
    step[i] = static_cast<int8_t>(static_cast<uint8_t>(in[i] - before));
  }
  for (size_t i = stride; i < n; ++i)
    step[i] = static_cast<int8_t>(static_cast<uint8_t>(in[i] - in[i - stride]));
  for (size_t first = 0; first < std::min(n, stride); ++first) {
    AudioChannel& r = channel[(static_cast<size_t>(cur_channel) + first) % stride];
    const size_t m = (n - first + stride - 1) / stride;  // this channel's bytes
    c.byte[0] = static_cast<int16_t>(r.last_out & 255);
    c.step[0] = static_cast<int16_t>(r.last_step);
    for (size_t j = 0, i = first; j < m; ++j, i += stride) {
      c.byte[j + 1] = in[i];
      c.step[j + 1] = step[i];
    }
    c.cd[0] = static_cast<int16_t>(first == 0 ? channel_delta : step[first - 1]);
    for (size_t j = 1, i = first + stride; j < m; ++j, i += stride) c.cd[j] = step[i - 1];
    c.change[0] = static_cast<int16_t>(r.history[2]);
    c.change[1] = static_cast<int16_t>(r.history[1]);
    c.change[2] = static_cast<int16_t>(r.last_step - r.history[0]);
    for (size_t j = 0; j < m; ++j)
      c.change[j + 3] = static_cast<int16_t>(c.step[j + 1] - c.step[j]);
    // The lanes past the last byte read defined values.
    std::fill_n(c.byte + m + 1, WINDOW, int16_t{0});
    std::fill_n(c.step + m + 1, WINDOW, int16_t{0});
    std::fill_n(c.change + m + 3, WINDOW, int16_t{0});
    std::fill_n(c.cd + m, WINDOW, int16_t{0});
    // A window at a time, each ending where the channel's count reaches a multiple of 32.
    for (size_t j = 0; j < m;) {
      const size_t to = std::min(m, j + (WINDOW - r.count % WINDOW));
      code_window(c, j, to, r.weights, r.error_sums);
      r.count += static_cast<uint32_t>(to - j);
      if (r.count % WINDOW == 0) audio_adapt_weights(r);
      j = to;
    }
    uint32_t* const counts = freq[&r - channel];
    for (size_t j = 0, i = first; j < m; ++j, i += stride) {
      const uint8_t s = static_cast<uint8_t>(c.symbol[j]);
      symbols[i] = s;
      counts[s] += 1;
    }
    // The state the last byte left: its output (prediction - symbol, the prediction being
    // byte + symbol mod 256), its step and the history it saw.
    const int32_t s = c.symbol[m - 1];
    r.last_out = ((c.byte[m] + s) & 255) - s;
    r.last_step = c.step[m];
    r.history[0] = c.step[m - 1];
    r.history[1] = c.change[m + 1];
    r.history[2] = c.change[m];
    r.history[3] = c.change[m - 1];
  }
  channel_delta = step[n - 1];
  cur_channel = static_cast<int>((static_cast<size_t>(cur_channel) + n) % stride);
}

}  // namespace

void audio_trial(const unsigned char* in, size_t n, int channels, AudioChannel* channel,
                 int32_t& channel_delta, int& cur_channel, uint8_t* symbols,
                 uint32_t (*freq)[AUDIO_SYMBOLS]) {
  // A chunk's loops made for each channel count (a channel's bytes a fixed stride apart).
  static constexpr decltype(&trial_chunk<1>) chunk_of[4] = {trial_chunk<1>, trial_chunk<2>,
                                                            trial_chunk<3>, trial_chunk<4>};
  ChannelLanes lanes;
  int16_t step[CHUNK];
  for (size_t done = 0; done < n;) {
    const size_t len = std::min(CHUNK, n - done);
    chunk_of[channels - 1](in + done, len, channel, channel_delta, cur_channel, symbols + done,
                           freq, lanes, step);
    done += len;
  }
}

}  // namespace rar20
