// The three format writers, judged by libopenmpt as an independent reader: pitch (the
// fitting of a sample's rate to each format's note tables, relative notes, finetunes and
// periods), pattern cells and effects as the format's own tracker shows them, and the
// jump that loops a song.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rng.h"
#include "song.h"
#include "synth.h"
#include "writers.h"

namespace {

using tunegen::Cell;
using tunegen::Format;
using tunegen::Fx;
using tunegen::Song;

constexpr int RATE = 44100;

const char* format_name(Format f) {
  return f == Format::it ? "it" : f == Format::xm ? "xm" : "mod";
}

// A four-channel song with one sine instrument of the given period and `pattern_count`
// empty 64-row patterns played in order.
Song tiny_song(Format format, int period, int pattern_count) {
  Song s;
  s.title = "writer test";
  s.format = format;
  s.channels = 4;
  s.channel_pan = {32, 32, 32, 32};
  tunegen::ToneRecipe tone;
  tone.period = period;
  tone.loop_cycles = 1;
  tone.harmonics = {1.0};
  tunegen::Rng rng(1);
  s.instruments.push_back(tunegen::make_tone("sine", tone, rng));
  for (int i = 0; i < pattern_count; ++i) {
    s.patterns.emplace_back(64, 4);
    s.orders.push_back(i);
  }
  return s;
}

std::unique_ptr<openmpt::module> load(const Song& song, std::string* log_out = nullptr) {
  std::ostringstream log;
  const std::map<std::string, std::string> no_dither = {{"dither", "0"}};
  auto mod = std::make_unique<openmpt::module>(tunegen::write_module(song), log, no_dither);
  if (log_out) *log_out = log.str();
  return mod;
}

struct PitchCase {
  Format format;
  int period;        // sample period in frames
  int note;          // model note, 60 = C-5 = 261.63 Hz
  bool sixteen_bit;  // sample stored as 16-bit (IT, XM)
};

class WriterPitch : public testing::TestWithParam<PitchCase> {};

TEST_P(WriterPitch, NoteSoundsAtItsFrequency) {
  const PitchCase c = GetParam();
  Song song = tiny_song(c.format, c.period, 1);
  song.instruments[0].sixteen_bit = c.sixteen_bit;
  Cell& cell = song.patterns[0].at(0, 0);
  cell.note = c.note;
  cell.instrument = 1;
  cell.volume = 64;
  std::string log;
  std::unique_ptr<openmpt::module> loaded = load(song, &log);
  openmpt::module& mod = *loaded;
  EXPECT_EQ(log, "");
  EXPECT_EQ(mod.get_metadata("type"), format_name(c.format));

  // Count rising zero crossings of the left channel over one second, after the start.
  std::vector<int16_t> pcm(2 * RATE * 2);
  ASSERT_EQ(mod.read_interleaved_stereo(RATE, pcm.size() / 2, pcm.data()), pcm.size() / 2);
  int crossings = 0;
  for (size_t i = 2 * (RATE / 2); i + 2 < 2 * (RATE / 2 + RATE); i += 2) {
    if (pcm[i] < 0 && pcm[i + 2] >= 0) ++crossings;
  }
  const double expected = tunegen::MIDDLE_C_HZ * std::pow(2.0, (c.note - 60) / 12.0);
  EXPECT_NEAR(crossings, expected, expected * 0.01 + 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    AllFormats, WriterPitch,
    testing::Values(PitchCase{Format::it, 64, 60, false}, PitchCase{Format::it, 32, 43, false},
                    PitchCase{Format::it, 64, 81, true}, PitchCase{Format::xm, 64, 60, false},
                    PitchCase{Format::xm, 32, 45, true}, PitchCase{Format::xm, 64, 79, false},
                    PitchCase{Format::mod, 32, 60, false}, PitchCase{Format::mod, 32, 81, false},
                    PitchCase{Format::mod, 64, 38, false}, PitchCase{Format::mod, 32, 49, false}),
    [](const testing::TestParamInfo<PitchCase>& p) {
      return std::string(format_name(p.param.format)) + "_period" + std::to_string(p.param.period) +
             "_note" + std::to_string(p.param.note) + (p.param.sixteen_bit ? "_16bit" : "");
    });

// How libopenmpt shows a cell: note, instrument, volume column, effect letter and parameter.
struct ShownCell {
  std::string note, instrument, volume, effect, param;
};

ShownCell shown(const openmpt::module& mod, int row, int channel) {
  ShownCell s;
  s.note = mod.format_pattern_row_channel_command(0, row, channel, openmpt::module::command_note);
  s.instrument =
      mod.format_pattern_row_channel_command(0, row, channel, openmpt::module::command_instrument);
  s.volume =
      mod.format_pattern_row_channel_command(0, row, channel, openmpt::module::command_volume);
  s.effect =
      mod.format_pattern_row_channel_command(0, row, channel, openmpt::module::command_effect);
  s.param =
      mod.format_pattern_row_channel_command(0, row, channel, openmpt::module::command_parameter);
  return s;
}

struct CellCase {
  const char* what;
  Cell cell;
  // Expected effect letter and parameter in IT, XM and MOD.
  const char* it_effect;
  const char* it_param;
  const char* xm_effect;
  const char* xm_param;
  const char* mod_effect;
  const char* mod_param;
};

TEST(WriterCells, EffectsReadBackAsEachTrackerWritesThem) {
  const CellCase cases[] = {
      {"arpeggio", {60, 1, -1, Fx::arpeggio, 0x37}, "J", "37", "0", "37", "0", "37"},
      {"porta up", {60, 1, -1, Fx::porta_up, 0x05}, "F", "05", "1", "05", "1", "05"},
      {"porta down", {60, 1, -1, Fx::porta_down, 0x06}, "E", "06", "2", "06", "2", "06"},
      {"tone porta", {62, 0, -1, Fx::tone_porta, 0x40}, "G", "40", "3", "40", "3", "40"},
      {"vibrato", {-1, 0, -1, Fx::vibrato, 0x54}, "H", "54", "4", "54", "4", "54"},
      {"volume slide", {-1, 0, -1, Fx::vol_slide, 0x0A}, "D", "0A", "A", "0A", "A", "0A"},
      {"retrigger", {60, 1, -1, Fx::retrig, 0x03}, "Q", "03", "E", "93", "E", "93"},
      {"note delay", {60, 1, -1, Fx::note_delay, 0x02}, "S", "D2", "E", "D2", "E", "D2"},
      {"note cut", {60, 1, -1, Fx::note_cut, 0x04}, "S", "C4", "E", "C4", "E", "C4"},
      {"offset", {60, 1, -1, Fx::offset, 0x08}, "O", "08", "9", "08", "9", "08"},
      // Song volume 88 of 128: IT's V takes 0..128, XM's G 0..64; ProTracker has none.
      {"global volume", {-1, 0, -1, Fx::global_volume, 88}, "V", "58", "G", "2C", ".", ".."},
  };
  for (Format f : {Format::it, Format::xm, Format::mod}) {
    Song song = tiny_song(f, 32, 1);
    for (size_t i = 0; i < std::size(cases); ++i) song.patterns[0].at(int(i), 1) = cases[i].cell;
    std::unique_ptr<openmpt::module> loaded = load(song);
    openmpt::module& mod = *loaded;
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(std::string(format_name(f)) + ": " + cases[i].what);
      ShownCell s = shown(mod, int(i), 1);
      const CellCase& c = cases[i];
      EXPECT_EQ(s.effect, f == Format::it   ? c.it_effect
                          : f == Format::xm ? c.xm_effect
                                            : c.mod_effect);
      EXPECT_EQ(s.param, f == Format::it ? c.it_param : f == Format::xm ? c.xm_param : c.mod_param);
    }
  }
}

TEST(WriterCells, NotesInstrumentsVolumesAndKeyOffReadBack) {
  for (Format f : {Format::it, Format::xm, Format::mod}) {
    SCOPED_TRACE(format_name(f));
    Song song = tiny_song(f, 32, 1);
    song.patterns[0].at(0, 2) = Cell{60, 1, 40, Fx::none, 0};  // C-5, instrument 1, volume 40
    song.patterns[0].at(1, 2) = Cell{71, 1, -1, Fx::none, 0};  // B-5
    song.patterns[0].at(2, 2) = Cell{tunegen::NOTE_OFF, 0, -1, Fx::none, 0};
    std::unique_ptr<openmpt::module> loaded = load(song);
    openmpt::module& mod = *loaded;
    ShownCell c0 = shown(mod, 0, 2), c1 = shown(mod, 1, 2), c2 = shown(mod, 2, 2);
    EXPECT_EQ(c1.instrument, "01");
    if (f == Format::mod) {
      // No volume column: the volume travels as the set-volume effect (C, hex).
      EXPECT_EQ(c0.effect, "C");
      EXPECT_EQ(c0.param, "28");
      EXPECT_EQ(c0.note, "C-5");
      EXPECT_EQ(c1.note, "B-5");
    } else {
      EXPECT_EQ(c0.note, "C-5");
      EXPECT_EQ(c1.note, "B-5");
      EXPECT_EQ(c0.volume, "28");  // shown in hex
      EXPECT_EQ(c2.note, "===");
    }
  }
}

TEST(WriterSong, LastRowJumpLoopsBackToItsOrder) {
  for (Format f : {Format::it, Format::xm, Format::mod}) {
    SCOPED_TRACE(format_name(f));
    Song song = tiny_song(f, 32, 3);
    for (int p = 0; p < 3; ++p)
      song.patterns[size_t(p)].at(0, 0) = Cell{60 + p, 1, 48, Fx::none, 0};
    song.patterns[2].at(63, 3) = Cell{tunegen::NOTE_NONE, 0, -1, Fx::jump, 1};
    song.restart_order = 1;
    std::unique_ptr<openmpt::module> loaded = load(song);
    openmpt::module& mod = *loaded;
    const double pattern_seconds = 64 * 6 * 2.5 / 125.0;
    EXPECT_NEAR(mod.get_duration_seconds(), 3 * pattern_seconds, 0.05);
    // One repeat plays orders 1 and 2 again, not the whole song.
    mod.set_repeat_count(1);
    std::vector<int16_t> buf(2 * 4096);
    size_t frames = 0, got;
    while ((got = mod.read_interleaved_stereo(RATE, 4096, buf.data())) != 0) frames += got;
    EXPECT_NEAR(double(frames) / RATE, 5 * pattern_seconds, 0.25);
  }
}

}  // namespace
