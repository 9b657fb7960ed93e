// Cheap looks at the data (entropy of bytes and differences, incompressible stretches)
// and the audio trial, which runs the decoder's predictor over a stretch.
#include "rar20_internal.h"
#include <cmath>

namespace rar20 {

// Shannon bits of a channel's symbols, N log2 N - sum f log2 f, in 1/256 bit. Integer
// table values keep the choice, and so the archive, the same on every machine. Trial
// counts never exceed a segment (at most 4 KiB unless a test forces larger blocks, where
// the clamp only blurs the ranking).
constexpr uint32_t TABLE_MAX = 65536;
static const std::vector<uint64_t> f_log_f = [] {
  std::vector<uint64_t> t(TABLE_MAX + 1, 0);
  for (uint32_t f = 2; f <= TABLE_MAX; ++f)
    t[f] = static_cast<uint64_t>(std::llround(f * std::log2(static_cast<double>(f)) * 256));
  return t;
}();

uint64_t entropy_bits(const uint32_t* freq) {
  uint64_t total = 0, sum = 0;
  for (int i = 0; i < AUDIO_SYMBOLS; ++i) {
    total += freq[i];
    sum += f_log_f[std::min(freq[i], TABLE_MAX)];
  }
  return f_log_f[std::min<uint64_t>(total, TABLE_MAX)] - sum;
}

// The same for any alphabet and any counts, each term rounded to 1/256 bit (so the result
// may be off by half a 1/256 bit per symbol).
uint64_t entropy_bits_of(const uint32_t* freq, int symbols) {
  auto term = [](uint64_t f) {
    return f <= TABLE_MAX ? f_log_f[f]
                          : static_cast<uint64_t>(std::llround(
                                static_cast<double>(f) * std::log2(static_cast<double>(f)) * 256));
  };
  uint64_t total = 0, sum = 0;
  for (int i = 0; i < symbols; ++i) {
    total += freq[i];
    sum += term(freq[i]);
  }
  const uint64_t all = term(total);
  return all > sum ? all - sum : 0;
}

ByteProbe probe_bytes(const unsigned char* p, size_t n, bool with_deltas) {
  uint32_t f[5][AUDIO_SYMBOLS] = {};
  for (size_t i = 0; i < n; ++i) f[0][p[i]] += 1;
  ByteProbe r;
  r.raw = entropy_bits(f[0]);
  if (!with_deltas) return r;
  for (size_t i = 4; i < n; ++i) {
    f[1][(p[i] - p[i - 1]) & 0xFF] += 1;
    f[2][(p[i] - p[i - 2]) & 0xFF] += 1;
    f[3][(p[i] - p[i - 3]) & 0xFF] += 1;
    f[4][(p[i] - p[i - 4]) & 0xFF] += 1;
  }
  for (int c = 0; c < 4; ++c) r.delta[c] = entropy_bits(f[c + 1]);
  return r;
}

// Whether [from, to) (at most PROBE_WINDOW bytes) will hardly shrink: its bytes and their
// differences all carry nearly 8 bits of entropy, and hardly a four-byte string in it
// occurred before, inside it or in what the finder holds. Such a stretch is coded as
// literals (or stored) without the parse, which on such data finds nothing and is slowest.
bool EncoderState::incompressible(size_t from, size_t to) {
  const size_t n = to - from;
  if (n < PROBE_MIN_BYTES || n > PROBE_WINDOW) return false;
  const unsigned char* p = data + from;
  const uint64_t least = params.incompressible_bits;
  if (probe_bytes(p, n, false).raw < n * least) return false;
  if (repeats(from, to) * 64 > n) return false;
  const ByteProbe d = probe_bytes(p, n, true);
  for (int c = 0; c < 4; ++c)
    if (d.delta[c] < (n - 4) * least) return false;
  return true;
}

// The end of the probe window that starts at pos: PROBE_WINDOW bytes, or the rest, split
// in two when a window would leave a tail too short to probe.
size_t probe_window_end(size_t pos, size_t end) {
  const size_t rest = end - pos;
  if (rest <= PROBE_WINDOW) return end;
  if (rest < PROBE_WINDOW + PROBE_MIN_BYTES) return pos + rest / 2;
  return pos + PROBE_WINDOW;
}

void EncoderState::run_audio(size_t begin, size_t end, int channels, AudioState& st, Block& b) {
  b.audio = true;
  b.channels = channels;
  if (st.cur_channel >= channels) st.cur_channel = 0;
  int ch = st.cur_channel;
  b.audio_symbols.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    AudioChannel& r = st.channel[ch];
    const int32_t prediction = audio_predict_begin(r, st.channel_delta);
    const int32_t symbol = (prediction - data[i]) & 0xFF;
    audio_predict_end(r, st.channel_delta, prediction, symbol);
    b.audio_symbols.push_back(static_cast<uint8_t>(symbol));
    b.audio_counts.freq[ch][symbol] += 1;
    ch = ch + 1 == channels ? 0 : ch + 1;
  }
  st.cur_channel = ch;
}


}  // namespace rar20
