// The audio predictor, step by step on its records, and audio mode through rar_extract.
// (The predictor against the reference one over long random runs is in
// tests/unit/rarfile/reference/differential_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "log_capture.h"
#include "rarfile_testing.h"
#include "stream_builder.h"
#include "unpack_state.h"

using rar20::StreamBuilder;

namespace {

class Predictor : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(unpack_state.audio_channels, 0, sizeof unpack_state.audio_channels);
    unpack_state.channel_delta = 0;
    unpack_state.cur_channel = 0;
  }
};

// After a reset everything is zero and the prediction is 0: the byte is -symbol mod 256.
TEST_F(Predictor, FirstByteAfterReset) {
  struct Case {
    int32_t symbol, out;
  };
  for (const Case& c : {Case{0, 0}, Case{1, -1}, Case{255, -255}, Case{128, -128}}) {
    SCOPED_TRACE(c.symbol);
    SetUp();
    const int32_t out = predict_audio(c.symbol);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(unpack_state.audio_channels[0].last_out, c.out);
    // The step is the byte difference read as signed 8 bits; it becomes channel_delta.
    EXPECT_EQ(unpack_state.channel_delta, static_cast<int8_t>(static_cast<uint8_t>(c.out)));
    EXPECT_EQ(unpack_state.audio_channels[0].count, 1u);
  }
}

// The weighted sum is divided by 8 rounding toward minus infinity: with last_out 0, a sum of
// -1 predicts 255 (not 0), -9 predicts 254, 15 predicts 1.
TEST_F(Predictor, NegativeSumRoundsDown) {
  struct Case {
    int32_t weight0, prediction;
  };
  for (const Case& c : {Case{-1, 255}, Case{-9, 254}, Case{15, 1}, Case{-8, 255}, Case{7, 0}}) {
    SCOPED_TRACE(c.weight0);
    AudioChannel r{};
    r.weights[0] = c.weight0;
    r.last_step = 1;  // becomes history[0]; history[1] becomes 1 - 0 with weight 0
    int32_t delta = 0;
    EXPECT_EQ(audio_predict_begin(r, delta), c.prediction);
    EXPECT_EQ(r.history[0], 1);
    EXPECT_EQ(r.history[1], 1);
  }
}

// Adaptation at a channel's 32nd byte, decided by preset error sums (a zero symbol with zero
// inputs adds nothing to any sum): the least sum wins, the lowest index among equals, odd
// indices lower a weight down to -17, even ones raise it up to 16.
TEST_F(Predictor, AdaptationPicksTheLeastSum) {
  struct Case {
    const char* name;
    std::vector<int> least;  // indices whose preset sum is 5 (others 100)
    int weight_index;
    int32_t before, after;
  };
  const Case cases[] = {
      {"tie 3 and 4 lowers weight 1", {3, 4}, 1, 0, -1},
      {"1 lowers weight 0 to -17", {1}, 0, -16, -17},
      {"1 leaves -17", {1}, 0, -17, -17},
      {"2 raises weight 0 to 16", {2}, 0, 15, 16},
      {"2 leaves 16", {2}, 0, 16, 16},
      {"10 raises weight 4", {10}, 4, 3, 4},
      {"9 lowers weight 4", {9, 10}, 4, 3, 2},
      {"0 among equals changes nothing", {0, 1, 2}, 0, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioChannel r{};
    r.count = 31;
    r.weights[c.weight_index] = c.before;
    for (uint32_t& s : r.error_sums) s = 100;
    for (int i : c.least) r.error_sums[i] = 5;
    int32_t delta = 0;
    const int32_t prediction = audio_predict_begin(r, delta);
    audio_predict_end(r, delta, prediction, 0);
    EXPECT_EQ(r.count, 32u);
    EXPECT_EQ(r.weights[c.weight_index], c.after);
    for (uint32_t s : r.error_sums) EXPECT_EQ(s, 0u);
  }
}

// Two interleaved channels fed symbol 1 throughout: every byte steps by -1. Channel 0 adapts
// at its 32nd byte, byte 63 of the stream, channel 1 at byte 64. Channel 0's first byte sees
// no step anywhere; from its second byte on, history[0] and channel_delta are -1, so the sums
// for "weight 0 up" and "weight 4 up" tie at 8 + 31 x 7 and the lower index wins. Channel 1
// sees channel_delta -1 from its first byte, so "weight 4 up" wins alone (32 x 7).
TEST_F(Predictor, FirstAdaptationOfTwoInterleavedChannels) {
  UnpackState& s = unpack_state;
  const AudioChannel& c0 = s.audio_channels[0];
  const AudioChannel& c1 = s.audio_channels[1];
  for (int byte = 1; byte <= 64; ++byte) {
    s.cur_channel = (byte - 1) % 2;
    predict_audio(1);
    if (byte == 62) {
      EXPECT_EQ(c0.error_sums[2], 8u + 30 * 7);
      for (int w : c0.weights) EXPECT_EQ(w, 0);
    }
    if (byte == 63) {
      EXPECT_EQ(c0.weights[0], 1);
      for (int w = 1; w < 5; ++w) EXPECT_EQ(c0.weights[w], 0);
      for (uint32_t e : c0.error_sums) EXPECT_EQ(e, 0u);
      for (int w : c1.weights) EXPECT_EQ(w, 0);
      EXPECT_EQ(c1.error_sums[10], 31u * 7);
    }
  }
  for (int w = 0; w < 4; ++w) EXPECT_EQ(c1.weights[w], 0);
  EXPECT_EQ(c1.weights[4], 1);
  EXPECT_EQ(c0.last_out & 0xFF, (256 - 32) & 0xFF);
}

// ---------------------------------------------------------------- audio mode end to end
// The model: the predictor records as the format keeps them, with the channel sequence
// written out by each test.
struct AudioModel {
  AudioChannel records[4] = {};
  int32_t delta = 0;
  std::vector<unsigned char> out;
  void byte(int channel, uint32_t symbol) {
    AudioChannel& r = records[channel];
    const int32_t p = audio_predict_begin(r, delta);
    out.push_back(
        static_cast<unsigned char>(audio_predict_end(r, delta, p, static_cast<int32_t>(symbol))));
  }
};

std::vector<uint8_t> audio_lengths(uint8_t length_for_low, uint8_t length_for_rest) {
  // Symbols 0..15 get one length, the rest another; 256 keeps a code too.
  std::vector<uint8_t> l(rar20::kAudioSymbols, length_for_rest);
  for (int i = 0; i < 16; ++i) l[i] = length_for_low;
  return l;
}

// Three channels with different codes: bytes go to channels 0, 1, 2, 0, ... A table block
// with two channels in the middle keeps the rotation (cur_channel 1 < 2); a later block with
// one channel while cur_channel is 1 restarts at channel 0; the last block returns to three.
TEST(AudioMode, ThreeChannelsAndTableBlocksMidStream) {
  StreamBuilder s;
  s.audio_tables({audio_lengths(5, 9), audio_lengths(6, 9), audio_lengths(9, 9)});
  AudioModel m;
  std::mt19937 rng(3);
  int channel = 0;
  auto emit = [&](int channels, int count) {
    for (int i = 0; i < count; ++i) {
      const uint32_t sym = rng() % 3 == 0 ? rng() % 256 : rng() % 16;
      s.sym(s.audio[channel], sym);
      m.byte(channel, sym);
      channel = (channel + 1) % channels;
    }
  };
  emit(3, 7);  // channels 0 1 2 0 1 2 0; next is 1
  ASSERT_EQ(channel, 1);
  s.sym(s.audio[1], rar20::kAudioSymbols - 1);  // 256: a table block follows
  s.audio_tables({audio_lengths(6, 10), audio_lengths(9, 9)});
  emit(2, 40);  // continues with channel 1
  ASSERT_EQ(channel, 1);
  s.sym(s.audio[1], rar20::kAudioSymbols - 1);
  s.audio_tables({audio_lengths(8, 9)});
  channel = 0;  // cur_channel 1 is not below the new single channel
  emit(1, 30);
  // Back to three channels: channel 0's record carries on from the one-channel stretch.
  s.sym(s.audio[0], rar20::kAudioSymbols - 1);
  s.audio_tables({audio_lengths(7, 9), audio_lengths(5, 9), audio_lengths(6, 9)});
  emit(3, 31);
  auto image = rar20::archive_of({{"a.pcm", s.finish(), m.out}}, false);
  const rar20::Extracted got = rar20::extract(image, "a.pcm");
  ASSERT_EQ(got.result, 1) << rar_last_failure();
  EXPECT_EQ(got.bytes, m.out);
}

// LZ and audio blocks alternate within one entry: the window and the predictor carry over,
// so an LZ match copies audio bytes, and the audio bytes after a stretch of LZ continue the
// predictor where it stopped (no reset at a table block).
TEST(AudioMode, SwitchesBetweenLzAndAudio) {
  StreamBuilder s;
  s.audio_tables(1);
  AudioModel m;
  for (uint32_t sym : {3u, 250u, 7u, 7u, 1u, 0u, 200u, 9u}) {
    s.sym(s.audio[0], sym);
    m.byte(0, sym);
  }
  s.sym(s.audio[0], 256).lz_tables();
  s.new_match(4, 6).literal('L');
  for (int i = 0; i < 4; ++i) m.out.push_back(m.out[m.out.size() - 6]);
  m.out.push_back('L');
  s.lz_table_symbol().audio_tables(1);
  for (uint32_t sym : {5u, 5u, 100u}) {
    s.sym(s.audio[0], sym);
    m.byte(0, sym);
  }
  auto image = rar20::archive_of({{"mix", s.finish(), m.out}}, false);
  const rar20::Extracted got = rar20::extract(image, "mix");
  ASSERT_EQ(got.result, 1) << rar_last_failure();
  EXPECT_EQ(got.bytes, m.out);
}

// Two entries of a solid archive: the second continues the first's weights, histories and
// counters, and its table; a reset would change its bytes.
TEST(AudioMode, SolidEntryContinuesThePredictor) {
  std::mt19937 rng(11);
  AudioModel m;
  StreamBuilder first;
  first.audio_tables(2);
  for (int i = 0; i < 50; ++i) {
    const uint32_t sym = rng() % 256;
    first.sym(first.audio[i % 2], sym);
    m.byte(i % 2, sym);
  }
  const std::vector<unsigned char> e1 = m.out;
  StreamBuilder second;
  second.audio[0] = first.audio[0];
  second.audio[1] = first.audio[1];
  for (int i = 50; i < 120; ++i) {
    const uint32_t sym = rng() % 256;
    second.sym(second.audio[i % 2], sym);
    m.byte(i % 2, sym);
  }
  const std::vector<unsigned char> e2(m.out.begin() + 50, m.out.end());
  auto image = rar20::archive_of(
      {{"one", first.finish(), e1}, {"two", second.finish(), e2, FLAG_SOLID_ENTRY}}, true);
  const rar20::Extracted got = rar20::extract(image, "two");
  ASSERT_EQ(got.result, 1) << rar_last_failure();
  EXPECT_EQ(got.bytes, e2);
}

// The decoding loop keeps the error sums in 16 bits, which holds only because a sum never
// takes more than 32 terms of at most 1024 + 255. Symbols 128 and 127 are the largest errors
// (d = -1024 and 1016); alternating them makes the steps swing, so history[1..3] reach
// +-255 and single terms 1279. The sums then pass 32767 (where a signed 16-bit compare
// would pick the wrong least sum) on the way to the adaptation. Each run is compared byte
// for byte and, at its end (one byte short of an adaptation, where the sums are largest and
// some lie above 32767 as they are widened back into the 32-bit fields), field for field
// with the 32-bit steps.
TEST(AudioMode, ErrorSumsAtTheirLargest) {
  struct Case {
    const char* name;
    int channels;
    std::vector<uint32_t> pattern;  // repeated
  };
  const Case cases[] = {
      {"all 128, one channel", 1, {128}},
      {"128 127 alternating, one channel", 1, {128, 127}},
      {"128 128 127 127, one channel", 1, {128, 128, 127, 127}},
      {"128 127 alternating, two channels", 2, {128, 128, 127, 127}},
      {"all 128, three channels", 3, {128}},
      {"128 127 per channel, four channels", 4, {128, 127, 128, 127, 127, 128, 127, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamBuilder s;
    s.audio_tables(static_cast<uint32_t>(c.channels));
    AudioModel m;
    int straddling = 0;  // adaptations whose sums lie on both sides of 32768
    const int bytes = (32 * 7 + 31) * c.channels;  // ends one byte short of an adaptation
    for (int i = 0; i < bytes; ++i) {
      const int channel = i % c.channels;
      const uint32_t sym = c.pattern[static_cast<size_t>(i) % c.pattern.size()];
      s.sym(s.audio[channel], sym);
      if ((m.records[channel].count + 1) % 32 == 0) {
        // The sums as the adaptation compares them: this byte's step on a copy that does
        // not adapt (its count is moved off the period).
        AudioChannel r = m.records[channel];
        r.count = 0;
        int32_t delta = m.delta;
        audio_predict_end(r, delta, audio_predict_begin(r, delta), static_cast<int32_t>(sym));
        const auto [least, most] = std::minmax_element(r.error_sums, r.error_sums + 11);
        straddling += *least <= 32767 && *most > 32767;
      }
      m.byte(channel, sym);
    }
    EXPECT_GT(straddling, 0) << "no adaptation compared sums on both sides of 32768";
    auto image = rar20::archive_of({{"loud.pcm", s.finish(), m.out}}, false);
    const rar20::Extracted got = rar20::extract(image, "loud.pcm");
    ASSERT_EQ(got.result, 1) << rar_last_failure();
    EXPECT_EQ(got.bytes, m.out);
    for (int ch = 0; ch < c.channels; ++ch) {
      SCOPED_TRACE(ch);
      const AudioChannel& want = m.records[ch];
      const AudioChannel& have = unpack_state.audio_channels[ch];
      for (int k = 0; k < 5; ++k) EXPECT_EQ(have.weights[k], want.weights[k]) << k;
      for (int k = 0; k < 4; ++k) EXPECT_EQ(have.history[k], want.history[k]) << k;
      for (int k = 0; k < 11; ++k) EXPECT_EQ(have.error_sums[k], want.error_sums[k]) << k;
      EXPECT_EQ(have.last_step, want.last_step);
      EXPECT_EQ(have.count, want.count);
      EXPECT_EQ(have.last_out, want.last_out);
    }
    EXPECT_EQ(unpack_state.channel_delta, m.delta);
  }
}

}  // namespace

namespace {

// Records that the 16-bit loops cannot hold exactly go through the 32-bit per-byte loop,
// which must still give the predictor's own result. Only a test can build such records: the
// decoder starts from zeroed ones. Here error sum 3 starts at 65536 and the others at 20000,
// so the first adaptation must not pick sum 3 (a 16-bit copy of it would start at 0).
TEST(AudioMode, RecordsOutsideTheSixteenBitRangesDecodeExactly) {
  for (int channels = 1; channels <= 2; ++channels) {
    SCOPED_TRACE(channels);
    AudioModel m;
    for (int c = 0; c < channels; ++c) {
      AudioChannel& r = m.records[c];
      for (uint32_t& e : r.error_sums) e = 20000;
      r.error_sums[3] = 0x10000;
      r.count = 20;
    }
    m.delta = m.records[0].last_step;
    const AudioModel start = m;

    StreamBuilder s;
    s.audio_tables(static_cast<uint32_t>(channels));
    const int bytes = 200 * channels;
    for (int i = 0; i < bytes; ++i) {
      const uint32_t sym = static_cast<uint32_t>((i * 37 + 11) % 256);
      s.sym(s.audio[i % channels], sym);
      m.byte(i % channels, sym);
    }
    const std::vector<unsigned char> stream = s.finish();

    UnpackState& st = unpack_state;
    std::memset(st.pack_buf, 0, sizeof st.pack_buf);
    std::memcpy(st.pack_buf, stream.data(), stream.size());
    st.pack_pos = 0;
    st.pack_bit = 0;
    st.cur_channel = 0;
    std::memset(st.prev_lengths, 0, sizeof st.prev_lengths);
    read_code_tables();
    ASSERT_EQ(st.audio_block, 1);
    ASSERT_EQ(st.channels, channels);
    std::memcpy(st.audio_channels, start.records, sizeof st.audio_channels);
    st.channel_delta = start.delta;
    std::vector<unsigned char> window(WINDOW_BYTES);
    st.window = window.data();
    st.win_pos = 0;
    st.flush_pos = 0;
    is_target = 0;
    dest_size = bytes - 1;
    decode_audio_steps();

    EXPECT_EQ(dest_size, -1);
    EXPECT_TRUE(std::equal(m.out.begin(), m.out.end(), window.begin()));
    for (int c = 0; c < channels; ++c) {
      SCOPED_TRACE(c);
      const AudioChannel& want = m.records[c];
      const AudioChannel& have = st.audio_channels[c];
      EXPECT_EQ(0, std::memcmp(&have, &want, sizeof have));
    }
    EXPECT_EQ(st.channel_delta, m.delta);
  }
}

}  // namespace
