// Cheap looks at the data (entropy of bytes and differences, incompressible stretches)
// and the audio trial, which codes a stretch with the decoder's predictor (its symbols
// formed in vector lanes: rar20_audio_trial.cpp).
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

// Sampled sound repeats byte values (and differences) from one byte to the next: counted
// in one table, each count then waited for the store of the one before it. Neighbouring
// bytes are counted in tables of their own, added up at the end.
ByteProbe probe_bytes(const unsigned char* p, size_t n, bool with_deltas) {
  uint32_t f[5][AUDIO_SYMBOLS] = {};
  {
    uint32_t g[4][AUDIO_SYMBOLS] = {};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      g[0][p[i]] += 1;
      g[1][p[i + 1]] += 1;
      g[2][p[i + 2]] += 1;
      g[3][p[i + 3]] += 1;
    }
    for (; i < n; ++i) g[0][p[i]] += 1;
    for (int v = 0; v < AUDIO_SYMBOLS; ++v) f[0][v] = g[0][v] + g[1][v] + g[2][v] + g[3][v];
  }
  ByteProbe r;
  r.raw = entropy_bits(f[0]);
  if (!with_deltas) return r;
  // The differences are formed a chunk at a time into buffers (a loop the compiler turns
  // into vector subtractions), then counted: byte by byte, each count was a load, a
  // subtraction and a widening for every distance.
  constexpr size_t CHUNK = 256;
  uint8_t d[4][CHUNK];
  uint32_t h[8][AUDIO_SYMBOLS] = {};  // every distance twice: even and odd positions
  for (size_t at = 4; at < n;) {
    const size_t m = std::min(CHUNK, n - at);
    const unsigned char* q = p + at;
    for (size_t i = 0; i < m; ++i) d[0][i] = static_cast<uint8_t>(q[i] - q[i - 1]);
    for (size_t i = 0; i < m; ++i) d[1][i] = static_cast<uint8_t>(q[i] - q[i - 2]);
    for (size_t i = 0; i < m; ++i) d[2][i] = static_cast<uint8_t>(q[i] - q[i - 3]);
    for (size_t i = 0; i < m; ++i) d[3][i] = static_cast<uint8_t>(q[i] - q[i - 4]);
    size_t i = 0;
    for (; i + 2 <= m; i += 2) {
      h[0][d[0][i]] += 1;
      h[1][d[1][i]] += 1;
      h[2][d[2][i]] += 1;
      h[3][d[3][i]] += 1;
      h[4][d[0][i + 1]] += 1;
      h[5][d[1][i + 1]] += 1;
      h[6][d[2][i + 1]] += 1;
      h[7][d[3][i + 1]] += 1;
    }
    for (; i < m; ++i)
      for (int c = 0; c < 4; ++c) h[c][d[c][i]] += 1;
    at += m;
  }
  for (int c = 0; c < 4; ++c) {
    for (int v = 0; v < AUDIO_SYMBOLS; ++v) f[c + 1][v] = h[c][v] + h[c + 4][v];
    r.delta[c] = entropy_bits(f[c + 1]);
  }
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

// Whether [begin, end) repeats itself from one probe window to another, which the windows'
// own probe cannot see before the finder holds the earlier ones (a file of the same noise
// twice looks random a window at a time). Asked only of data whose every window looks
// random, where each byte value is about as common as any other: the eight bytes after
// each zero byte (a position in 256, wherever a copy starts, found at memchr's speed) are
// looked up among those picked within a window's reach before; the repeated positions
// this estimates are weighed as in incompressible().
bool EncoderState::repeats_across(size_t begin, size_t end) const {
  if (end - begin < 2 * PROBE_MIN_BYTES) return false;
  struct Pick {
    uint32_t tag;
    uint32_t pos;  // from begin, plus one (0: empty)
  };
  std::vector<Pick> picks(size_t{1} << 12, Pick{0, 0});
  size_t hits = 0;
  const unsigned char* const first = data + begin;
  const unsigned char* const last = data + end - 9;  // a pick needs its eight bytes after it
  for (const unsigned char* p = first; p < last; ++p) {
    p = static_cast<const unsigned char*>(std::memchr(p, 0, static_cast<size_t>(last - p)));
    if (!p) break;
    uint64_t v;
    std::memcpy(&v, p + 1, 8);
    const uint64_t h = v * 0x9E3779B97F4A7C15ull;
    Pick& slot = picks[h >> 52];
    const uint32_t tag = static_cast<uint32_t>(h);
    const size_t at = static_cast<size_t>(p - first) + 1;
    hits += slot.pos != 0 && slot.tag == tag && at - slot.pos <= WINDOW_BYTES;
    slot = {tag, static_cast<uint32_t>(at)};
  }
  return hits * 256 * 64 > end - begin;
}

// The end of the probe window that starts at pos: PROBE_WINDOW bytes, or the rest, split
// in two when a window would leave a tail too short to probe.
size_t probe_window_end(size_t pos, size_t end) {
  const size_t rest = end - pos;
  if (rest <= PROBE_WINDOW) return end;
  if (rest < PROBE_WINDOW + PROBE_MIN_BYTES) return pos + rest / 2;
  return pos + PROBE_WINDOW;
}

// The trial's symbols go straight into the block, after any it holds.
void EncoderState::run_audio(size_t begin, size_t end, int channels, AudioState& st, Block& b) {
  b.audio = true;
  b.channels = channels;
  if (st.cur_channel >= channels) st.cur_channel = 0;
  const size_t at = b.audio_symbols.size();
  b.audio_symbols.resize(at + (end - begin));
  audio_trial(data + begin, end - begin, channels, st.channel, st.channel_delta, st.cur_channel,
              b.audio_symbols.data() + at, b.audio_counts.freq);
}

}  // namespace rar20
