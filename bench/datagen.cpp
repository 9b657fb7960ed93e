// Seeded generators of the benchmark corpus (see datagen.h).
//
// Only +, -, *, / and floor on doubles (no library maths, no fused multiply-add in ISO C++
// mode), integers and SplitMix64 are used, so the bytes do not depend on the C library.
// Sines come from a parabolic approximation; decays are repeated multiplications.
#include "datagen.h"

#include "splitmix64.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace datagen {
namespace {

// SplitMix64 (small, fully specified, good enough for test data) with the corpus's draws.
class Rng : public SplitMix64 {
 public:
  using SplitMix64::SplitMix64;
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  double bipolar() { return 2.0 * unit() - 1.0; }
  int range(int lo, int hi) {  // inclusive
    return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1));
  }
  bool chance(double p) { return unit() < p; }
  // Roughly Gaussian, unit variance: the sum of four uniforms, rescaled.
  double noise() { return (unit() + unit() + unit() + unit() - 2.0) * 1.7320508; }
};

void put_u16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void put_u32(Bytes& out, uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}
void put_text(Bytes& out, const char* text, size_t width) {  // zero-padded field
  const size_t n = std::min(std::strlen(text), width);
  out.insert(out.end(), text, text + n);
  out.insert(out.end(), width - n, 0);
}

// ---------------------------------------------------------------- synthesis
// sin(2 pi phase) for phase in [0, 1), parabolic approximation with the usual correction
// (error below 0.1%).
double sine(double phase) {
  const double x = 2.0 * (phase - std::floor(phase)) - 1.0;  // [-1, 1)
  const double ax = x < 0 ? -x : x;
  const double y = 4.0 * x * (1.0 - ax);
  const double ay = y < 0 ? -y : y;
  return -(0.775 * y + 0.225 * y * ay);
}

enum class Voice { pluck, square_bass, saw_pad, lead, kick, snare, hat };

// One instrument as floating-point frames in [-1, 1].
std::vector<double> synth_voice(Voice voice, Rng& rng) {
  std::vector<double> out;
  const double noise_floor = 0.004 + 0.004 * rng.unit();  // about -45 dB
  switch (voice) {
    case Voice::pluck: {  // Karplus-Strong: a noise burst circulating with a damping average
      const int period = rng.range(24, 160);
      const int frames = rng.range(6000, 22000);
      std::vector<double> line(static_cast<size_t>(period));
      for (double& v : line) v = rng.bipolar();
      const double damping = 0.4985 + 0.0014 * rng.unit();
      for (int i = 0; i < frames; ++i) {
        const size_t a = static_cast<size_t>(i % period);
        const size_t b = static_cast<size_t>((i + 1) % period);
        const double v = line[a];
        line[a] = (line[a] + line[b]) * damping;
        out.push_back(v * 0.9);
      }
      break;
    }
    case Voice::square_bass: {  // square wave through a one-pole low-pass, decaying
      const double step = 1.0 / rng.range(90, 260);
      const int frames = rng.range(5000, 16000);
      const double decay = 1.0 - 1.0 / rng.range(3000, 9000);
      double phase = 0, amp = 0.85, lp = 0;
      for (int i = 0; i < frames; ++i) {
        const double sq = phase < 0.5 ? 1.0 : -1.0;
        lp += (sq - lp) * 0.12;
        out.push_back(lp * amp);
        phase += step;
        if (phase >= 1.0) phase -= 1.0;
        amp *= decay;
      }
      break;
    }
    case Voice::saw_pad: {  // two detuned saws, slow attack, long sustain
      const double step = 1.0 / rng.range(60, 200);
      const double detune = 1.0 + 0.003 + 0.004 * rng.unit();
      const int frames = rng.range(12000, 30000);
      double p1 = 0, p2 = 0.3, amp = 0;
      for (int i = 0; i < frames; ++i) {
        const double saw = (2.0 * p1 - 1.0) + (2.0 * p2 - 1.0);
        amp += (0.45 - amp) * 0.0008;
        out.push_back(saw * amp);
        p1 += step;
        p2 += step * detune;
        if (p1 >= 1.0) p1 -= 1.0;
        if (p2 >= 1.0) p2 -= 1.0;
      }
      break;
    }
    case Voice::lead: {  // sine with a second harmonic and vibrato, decaying
      const double step = 1.0 / rng.range(40, 120);
      const int frames = rng.range(8000, 20000);
      const double decay = 1.0 - 1.0 / rng.range(6000, 20000);
      double phase = 0, vib = 0, amp = 0.8;
      for (int i = 0; i < frames; ++i) {
        out.push_back(amp * (0.8 * sine(phase) + 0.2 * sine(2 * phase)));
        phase += step * (1.0 + 0.006 * sine(vib));
        vib += 1.0 / 3000.0;
        amp *= decay;
      }
      break;
    }
    case Voice::kick: {  // sine sweeping down in pitch, fast decay
      const int frames = rng.range(3000, 7000);
      double phase = 0, step = 1.0 / 40.0, amp = 1.0;
      for (int i = 0; i < frames; ++i) {
        out.push_back(amp * sine(phase));
        phase += step;
        step = step * 0.9993 + (1.0 / 300.0) * 0.0007;
        amp *= 0.9993;
      }
      break;
    }
    case Voice::snare: {  // noise and a short tonal body
      const int frames = rng.range(3000, 8000);
      double phase = 0, amp = 0.9, body = 0.6;
      for (int i = 0; i < frames; ++i) {
        out.push_back(amp * (0.6 * rng.bipolar()) + body * sine(phase));
        phase += 1.0 / 90.0;
        amp *= 0.9992;
        body *= 0.997;
      }
      break;
    }
    case Voice::hat: {  // high-passed noise (a first difference), very fast decay
      const int frames = rng.range(1500, 4000);
      double amp = 0.7, last = 0;
      for (int i = 0; i < frames; ++i) {
        const double n = rng.bipolar();
        out.push_back(amp * (n - last) * 0.5);
        last = n;
        amp *= 0.998;
      }
      break;
    }
  }
  for (double& v : out) v += noise_floor * rng.noise();
  return out;
}

Voice pick_voice(Rng& rng) {
  static constexpr Voice voices[] = {Voice::pluck, Voice::square_bass, Voice::saw_pad,
                                     Voice::lead,  Voice::kick,        Voice::snare,
                                     Voice::hat,   Voice::pluck,       Voice::lead};
  return voices[rng.next() % (sizeof voices / sizeof voices[0])];
}

int quantise(double v, int full_scale) {
  const double scaled = std::floor(v * full_scale + 0.5);
  if (scaled > full_scale) return full_scale;
  if (scaled < -full_scale - 1) return -full_scale - 1;
  return static_cast<int>(scaled);
}

void append_pcm8(Bytes& out, const std::vector<double>& frames) {
  for (double v : frames) out.push_back(static_cast<unsigned char>(quantise(v, 127) & 0xFF));
}
void append_pcm16(Bytes& out, const std::vector<double>& frames) {
  for (double v : frames) put_u16(out, static_cast<uint32_t>(quantise(v, 32767)) & 0xFFFF);
}

// ---------------------------------------------------------------- pattern rows
// One cell of an XM pattern; 0 means "field absent" for every field.
struct Cell {
  uint8_t note = 0;        // 1..96 (C-0 is 1), 97 key off
  uint8_t instrument = 0;  // 1..128
  uint8_t volume = 0;      // volume column, 0x10..0x50 set volume
  uint8_t effect = 0;      // effect command
  uint8_t param = 0;       // its parameter
};

void pack_cell(Bytes& out, const Cell& c) {
  const uint8_t mask = (c.note ? 1 : 0) | (c.instrument ? 2 : 0) | (c.volume ? 4 : 0) |
                       (c.effect ? 8 : 0) | (c.param ? 16 : 0);
  if (mask == 31) {  // all present: five plain bytes
    out.insert(out.end(), {c.note, c.instrument, c.volume, c.effect, c.param});
    return;
  }
  out.push_back(static_cast<unsigned char>(0x80 | mask));
  if (c.note) out.push_back(c.note);
  if (c.instrument) out.push_back(c.instrument);
  if (c.volume) out.push_back(c.volume);
  if (c.effect) out.push_back(c.effect);
  if (c.param) out.push_back(c.param);
}

constexpr int CHANNELS = 8;
constexpr int ROWS = 64;

// What a song keeps from pattern to pattern: key, progression, bass phrase, melody position.
struct Song {
  int root;            // 0..11
  int scale[7];        // semitone offsets of the scale degrees
  int progression[4];  // scale degree of each pattern's chord
  int bass_rows[8];    // rows of the bass phrase
  int bass_steps[8];   // scale steps of the bass phrase above the chord root
  int kick_extra_row;  // a second kick in every half bar, or -1
  int hat_every;       // hats every 2 or 4 rows
  int melody_degree;   // where the melody's random walk stands
};

Song make_song(Rng& rng) {
  static constexpr int major[7] = {0, 2, 4, 5, 7, 9, 11};
  static constexpr int minor[7] = {0, 2, 3, 5, 7, 8, 10};
  Song s{};
  s.root = rng.range(0, 11);
  std::memcpy(s.scale, rng.chance(0.5) ? major : minor, sizeof s.scale);
  static constexpr int progressions[4][4] = {
      {0, 5, 3, 4}, {0, 3, 4, 0}, {5, 3, 0, 4}, {0, 4, 5, 3}};
  std::memcpy(s.progression, progressions[rng.range(0, 3)], sizeof s.progression);
  for (int i = 0; i < 8; ++i) {
    s.bass_rows[i] = i * 8 + (rng.chance(0.3) ? 4 : 0);
    s.bass_steps[i] = rng.range(0, 4) == 0 ? 4 : (rng.chance(0.2) ? 2 : 0);
  }
  s.kick_extra_row = rng.chance(0.5) ? 10 : -1;
  s.hat_every = rng.chance(0.5) ? 2 : 4;
  s.melody_degree = 7;
  return s;
}

uint8_t note_of(const Song& s, int degree, int octave) {
  const int oct = octave + (degree >= 0 ? degree / 7 : -((6 - degree) / 7));
  const int d = ((degree % 7) + 7) % 7;
  const int n = 1 + 12 * oct + s.root + s.scale[d];
  return static_cast<uint8_t>(std::clamp(n, 1, 96));
}

// One pattern of packed cells (without the pattern header).
Bytes pattern_cells(Song& s, int index, Rng& rng) {
  Cell grid[ROWS][CHANNELS];
  const int chord = s.progression[index % 4];
  const bool fill = index % 4 == 3;
  for (int r = 0; r < ROWS; ++r) {
    // Drums: kick, snare (with a roll at the end of every fourth pattern), hats.
    if (r % 16 == 0 || (s.kick_extra_row >= 0 && r % 16 == s.kick_extra_row))
      grid[r][0] = {49, 1, 0, 0, 0};
    if (r % 16 == 8 || (fill && r >= 56 && r % 2 == 0))
      grid[r][1] = {49, 2, static_cast<uint8_t>(fill && r >= 56 ? 0x30 + (r - 56) * 4 : 0), 0, 0};
    if (r % s.hat_every == 0)
      grid[r][2] = {61, 3, static_cast<uint8_t>(r % 8 == 0 ? 0x40 : 0x20 + rng.range(0, 3) * 4), 0,
                    0};
    // Bass phrase on the chord's root.
    for (int i = 0; i < 8; ++i)
      if (s.bass_rows[i] == r) grid[r][3] = {note_of(s, chord + s.bass_steps[i], 2), 4, 0, 0, 0};
    // Held chord tones, released before the half bar; a vibrato now and then.
    if (r == 0 || r == 32) {
      grid[r][4] = {note_of(s, chord + 2, 4), 5, 0x30, 0, 0};
      grid[r][5] = {note_of(s, chord + 4, 4), 5, 0x30, 0, 0};
    } else if ((r == 30 || r == 62) && rng.chance(0.5)) {
      grid[r][4].note = 97;
      grid[r][5].note = 97;
    } else if ((r == 4 || r == 36) && rng.chance(0.3)) {
      grid[r][4].effect = 4;
      grid[r][4].param = 0x24;
    }
    // Melody: a random walk over the scale on even rows, with common effects.
    if (r % 2 == 0 && rng.chance(0.3)) {
      s.melody_degree = std::clamp(s.melody_degree + rng.range(-2, 2), 0, 14);
      Cell& c = grid[r][6];
      c.note = note_of(s, s.melody_degree, 4);
      c.instrument = static_cast<uint8_t>(rng.chance(0.8) ? 6 : 7);
      const int e = rng.range(0, 19);
      if (e == 0)
        c = {c.note, c.instrument, 0, 3, 0x20};  // portamento to note
      else if (e == 1)
        c = {c.note, c.instrument, 0, 0xA, 0x04};  // volume slide down
      else if (e == 2)
        c = {c.note, c.instrument, 0, 0, 0x37};  // arpeggio
      else if (e == 3)
        c.volume = static_cast<uint8_t>(0x10 + rng.range(32, 64));
    } else if (r % 2 == 1 && rng.chance(0.05)) {
      grid[r][6] = {0, 0, 0, 0xA, 0x02};
    }
  }
  // A counter-melody on the last channel, sparser, an octave lower.
  for (int r = 0; r < ROWS; r += 2)
    if (rng.chance(0.12))
      grid[r][7] = {note_of(s, chord + rng.range(0, 7), 3), 8,
                    static_cast<uint8_t>(0x10 + rng.range(24, 64)), 0, 0};
  // Global effects: speed and tempo in the first pattern, a break now and then.
  if (index == 0) {
    grid[0][7] = {0, 0, 0, 0xF, 0x06};
    grid[1][7] = {0, 0, 0, 0xF, 0x7D};
  }
  if (index % 8 == 7) grid[48][7] = {0, 0, 0, 0xD, 0x00};
  Bytes out;
  for (int r = 0; r < ROWS; ++r)
    for (int c = 0; c < CHANNELS; ++c) pack_cell(out, grid[r][c]);
  return out;
}

// An XM pattern: header (header length, packing type, rows, packed size) and cells.
void append_pattern(Bytes& out, Song& s, int index, Rng& rng) {
  const Bytes cells = pattern_cells(s, index, rng);
  put_u32(out, 9);
  out.push_back(0);
  put_u16(out, ROWS);
  put_u16(out, static_cast<uint32_t>(cells.size()));
  out.insert(out.end(), cells.begin(), cells.end());
}

// ---------------------------------------------------------------- text
const char* const WORDS[] = {
    "the",       "of",       "and",        "to",        "a",        "in",        "that",
    "is",        "was",      "he",         "for",       "it",       "with",      "as",
    "his",       "on",       "be",         "at",        "by",       "i",         "this",
    "had",       "not",      "are",        "but",       "from",     "or",        "have",
    "an",        "they",     "which",      "one",       "you",      "were",      "her",
    "all",       "she",      "there",      "would",     "their",    "we",        "him",
    "been",      "has",      "when",       "who",       "will",     "more",      "no",
    "if",        "out",      "so",         "said",      "what",     "up",        "its",
    "about",     "into",     "than",       "them",      "can",      "only",      "other",
    "new",       "some",     "could",      "time",      "these",    "two",       "may",
    "then",      "do",       "first",      "any",       "my",       "now",       "such",
    "like",      "our",      "over",       "man",       "me",       "even",      "most",
    "made",      "after",    "also",       "did",       "many",     "before",    "must",
    "through",   "back",     "years",      "where",     "much",     "your",      "way",
    "well",      "down",     "should",     "because",   "each",     "just",      "those",
    "people",    "how",      "too",        "little",    "state",    "good",      "very",
    "make",      "world",    "still",      "own",       "see",      "men",       "work",
    "long",      "get",      "here",       "between",   "both",     "life",      "being",
    "under",     "never",    "day",        "same",      "another",  "know",      "while",
    "last",      "might",    "us",         "great",     "old",      "year",      "off",
    "come",      "since",    "against",    "go",        "came",     "right",     "used",
    "take",      "three",    "music",      "song",      "tune",     "window",    "player",
    "disk",      "sound",    "evening",    "harbour",   "lights",   "river",     "garden",
    "machine",   "morning",  "piano",      "drum",      "bass",     "melody",    "rhythm",
    "quiet",     "bright",   "slowly",     "together",  "without",  "around",    "always",
    "something", "nothing",  "everything", "house",     "water",    "light",     "night",
    "small",     "large",    "young",      "place",     "found",    "thought",   "went",
    "looked",    "asked",    "turned",     "became",    "began",    "seemed",    "left",
    "number",    "part",     "city",       "country",   "question", "school",    "family",
    "hand",      "head",     "eyes",       "face",      "door",     "room",      "across",
    "almost",    "enough",   "often",      "however",   "perhaps",  "already",   "whether",
    "during",    "toward",   "within",     "upon",      "among",    "certain",   "several",
    "himself",   "herself",  "themselves", "nobody",    "anyone",   "remember",  "understand",
    "believe",   "consider", "different",  "important", "possible", "beautiful", "afternoon",
    "winter",    "summer",   "station",    "train",     "letter",   "story",     "history",
    "orchestra", "chorus"};
constexpr size_t WORD_COUNT = sizeof WORDS / sizeof WORDS[0];

}  // namespace

Bytes patterns(uint64_t seed, size_t target_bytes) {
  Rng rng(seed);
  Bytes out;
  Song song = make_song(rng);
  for (int index = 0; out.size() < target_bytes; ++index) {
    if (index % 32 == 31) song = make_song(rng);  // a new song now and then
    append_pattern(out, song, index, rng);
  }
  out.resize(target_bytes);
  return out;
}

Bytes samples8(uint64_t seed, size_t target_bytes) {
  Rng rng(seed);
  Bytes out;
  while (out.size() < target_bytes) append_pcm8(out, synth_voice(pick_voice(rng), rng));
  out.resize(target_bytes);
  return out;
}

Bytes samples16(uint64_t seed, size_t target_bytes) {
  Rng rng(seed);
  Bytes out;
  while (out.size() < target_bytes) append_pcm16(out, synth_voice(pick_voice(rng), rng));
  out.resize(target_bytes & ~size_t{1});
  return out;
}

Bytes delta8(const Bytes& pcm) {
  Bytes out(pcm.size());
  unsigned char last = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    out[i] = static_cast<unsigned char>(pcm[i] - last);
    last = pcm[i];
  }
  return out;
}

Bytes delta16(const Bytes& pcm_le) {
  Bytes out(pcm_le.size());
  uint32_t last = 0;
  for (size_t i = 0; i + 1 < pcm_le.size(); i += 2) {
    const uint32_t v = pcm_le[i] | static_cast<uint32_t>(pcm_le[i + 1]) << 8;
    const uint32_t d = (v - last) & 0xFFFF;
    out[i] = static_cast<unsigned char>(d);
    out[i + 1] = static_cast<unsigned char>(d >> 8);
    last = v;
  }
  return out;
}

Bytes module_mix(uint64_t seed, size_t target_bytes) {
  Rng rng(seed);
  Song song = make_song(rng);
  const int pattern_count = std::max(4, static_cast<int>(target_bytes / 40000));
  const int instrument_count = 16;
  const int order_count = pattern_count + pattern_count / 2;

  Bytes out;
  put_text(out, "Extended Module: ", 17);
  put_text(out, "quillbox corpus", 20);
  out.push_back(0x1A);
  put_text(out, "corpus_gen", 20);
  put_u16(out, 0x0104);
  put_u32(out, 276);
  put_u16(out, static_cast<uint32_t>(order_count));
  put_u16(out, 0);
  put_u16(out, CHANNELS);
  put_u16(out, static_cast<uint32_t>(pattern_count));
  put_u16(out, instrument_count);
  put_u16(out, 1);               // linear frequency table
  put_u16(out, 6);               // speed
  put_u16(out, 125);             // tempo
  for (int i = 0; i < 256; ++i)  // order list: the patterns, then a repeat of the first half
    out.push_back(static_cast<unsigned char>(i < order_count ? i % pattern_count : 0));
  for (int p = 0; p < pattern_count; ++p) append_pattern(out, song, p, rng);

  // Instruments share what is left: one or two samples each, 8- and 16-bit alternately.
  const size_t header_bytes = 263 + 40;
  const size_t left = target_bytes > out.size() ? target_bytes - out.size() : 0;
  const size_t per_instrument = left / instrument_count;
  for (int i = 0; i < instrument_count; ++i) {
    const bool wide = i % 2 == 1;
    const size_t sample_bytes = per_instrument > header_bytes ? per_instrument - header_bytes : 0;
    Bytes pcm;
    while (pcm.size() < sample_bytes) {
      const std::vector<double> frames = synth_voice(pick_voice(rng), rng);
      if (wide)
        append_pcm16(pcm, frames);
      else
        append_pcm8(pcm, frames);
    }
    pcm.resize(wide ? sample_bytes & ~size_t{1} : sample_bytes);
    const Bytes coded = wide ? delta16(pcm) : delta8(pcm);

    const size_t start = out.size();
    put_u32(out, 263);
    char name[23];
    std::snprintf(name, sizeof name, "instrument %02d", i + 1);
    put_text(out, name, 22);
    out.push_back(0);
    put_u16(out, 1);               // samples
    put_u32(out, 40);              // sample header size
    out.insert(out.end(), 96, 0);  // keymap: every note plays sample 0
    // Volume envelope: attack, decay, sustain, release; panning envelope flat.
    static constexpr uint16_t env[12] = {0, 64, 4, 48, 16, 40, 64, 0, 0, 0, 0, 0};
    for (uint16_t v : env) put_u16(out, v);
    out.insert(out.end(), 48 - 24, 0);
    out.insert(out.end(), 48, 0);
    out.insert(out.end(), {4, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0});
    put_u16(out, 0x200);  // fade-out
    out.resize(start + 263, 0);
    // Sample header: length, loop start, loop length, volume, finetune, type, panning,
    // relative note, reserved, name.
    put_u32(out, static_cast<uint32_t>(coded.size()));
    put_u32(out, 0);
    put_u32(out, 0);
    out.insert(out.end(), {64, 0, static_cast<unsigned char>(wide ? 0x10 : 0x00), 0x80, 0, 0});
    put_text(out, name, 22);
    out.insert(out.end(), coded.begin(), coded.end());
  }
  return out;
}

Bytes text(uint64_t seed, size_t target_bytes) {
  Rng rng(seed);
  // Zipf-like weights: word k drawn with weight 1 / (k + 2.7).
  std::vector<double> cumulative(WORD_COUNT);
  double total = 0;
  for (size_t k = 0; k < WORD_COUNT; ++k)
    cumulative[k] = total += 1.0 / (static_cast<double>(k) + 2.7);
  auto draw = [&]() -> const char* {
    const double u = rng.unit() * total;
    const auto k = std::upper_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin();
    return WORDS[std::min(static_cast<size_t>(k), WORD_COUNT - 1)];
  };

  Bytes out;
  size_t column = 0;
  auto emit_word = [&](const std::string& w) {
    if (column > 0 && column + 1 + w.size() > 72) {
      out.push_back('\n');
      column = 0;
    } else if (column > 0) {
      out.push_back(' ');
      ++column;
    }
    out.insert(out.end(), w.begin(), w.end());
    column += w.size();
  };
  while (out.size() < target_bytes) {
    const int sentences = rng.range(3, 8);
    for (int s = 0; s < sentences; ++s) {
      const int words = rng.range(4, 22);
      for (int w = 0; w < words; ++w) {
        std::string word = draw();
        if (w == 0 || word == "i") word[0] = static_cast<char>(word[0] - 'a' + 'A');
        if (w == words - 1) {
          const int end = rng.range(0, 99);
          word += end < 93 ? "." : end < 98 ? "?" : "!";
        } else if (rng.chance(0.08)) {
          word += ",";
        }
        emit_word(word);
      }
    }
    out.insert(out.end(), {'\n', '\n'});
    column = 0;
  }
  out.resize(target_bytes);
  return out;
}

Bytes random_bytes(uint64_t seed, size_t target_bytes) {
  Rng rng(seed);
  Bytes out(target_bytes);
  for (size_t i = 0; i < target_bytes; i += 8) {
    const uint64_t v = rng.next();
    for (size_t b = 0; b < 8 && i + b < target_bytes; ++b)
      out[i + b] = static_cast<unsigned char>(v >> (8 * b));
  }
  return out;
}

std::vector<CorpusFile> corpus() {
  constexpr size_t KiB = 1024;
  const Bytes pcm8 = samples8(0x5EED0002, 512 * KiB);
  const Bytes pcm16 = samples16(0x5EED0003, 512 * KiB);
  std::vector<CorpusFile> files;
  files.push_back({"module_mix.bin", module_mix(0x5EED0001, 1024 * KiB), true});
  files.push_back({"patterns.bin", patterns(0x5EED0004, 256 * KiB), false});
  files.push_back({"samples8.raw", pcm8, true});
  files.push_back({"samples8_delta.raw", delta8(pcm8), true});
  files.push_back({"samples16.raw", pcm16, true});
  files.push_back({"samples16_delta.raw", delta16(pcm16), true});
  files.push_back({"text.txt", text(0x5EED0005, 1024 * KiB), false});
  files.push_back({"random.bin", random_bytes(0x5EED0006, 1024 * KiB), false});
  return files;
}

}  // namespace datagen
