// Bit input and canonical Huffman decoding, on the module-level state directly.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bit_writer.h"
#include "rarfile_testing.h"
#include "unpack_state.h"

namespace {

struct Decoded {
  uint32_t symbol;
  uint32_t bits;
};

// Puts the 16-bit value v at the start of the input buffer and decodes one symbol.
template <uint32_t N>
Decoded decode_value(const DecodeTable<N>& table, uint32_t v, bool plain) {
  UnpackState& s = unpack_state;
  s.pack_buf[0] = static_cast<uint8_t>(v >> 8);
  s.pack_buf[1] = static_cast<uint8_t>(v);
  s.pack_buf[2] = 0;
  s.pack_pos = 0;
  s.pack_bit = 0;
  const uint32_t symbol = plain ? decode_symbol_plain(table) : decode_symbol(table);
  return {symbol, s.pack_pos * 8 + s.pack_bit};
}

// The direct lookup must give exactly what the limit search gives, for every peek value.
template <uint32_t N>
void expect_fast_equals_plain(const DecodeTable<N>& table) {
  for (uint32_t v = 0; v < 0x10000; ++v) {
    const Decoded fast = decode_value(table, v, false);
    const Decoded plain = decode_value(table, v, true);
    ASSERT_EQ(fast.symbol, plain.symbol) << "peek " << v;
    ASSERT_EQ(fast.bits, plain.bits) << "peek " << v;
  }
}

std::vector<uint8_t> single_code(uint32_t count, uint32_t symbol) {
  std::vector<uint8_t> lengths(count, 0);
  lengths[symbol] = 1;
  return lengths;
}

// Random code lengths that never oversubscribe the code space; `fill` is the chance that a
// symbol gets a code at all.
std::vector<uint8_t> random_lengths(uint32_t count, std::mt19937& rng, double fill) {
  std::vector<uint8_t> lengths(count, 0);
  uint64_t used = 0;  // in units of 2^-15
  std::uniform_real_distribution<double> coin(0, 1);
  std::uniform_int_distribution<int> len(1, 15);
  for (uint32_t i = 0; i < count; ++i) {
    if (coin(rng) > fill) continue;
    const int l = len(rng);
    const uint64_t cost = 1ull << (15 - l);
    if (used + cost > (1ull << 15)) continue;
    used += cost;
    lengths[i] = static_cast<uint8_t>(l);
  }
  return lengths;
}

TEST(DecodeTableBuild, SingleLengthOneCode) {
  DecodeTable<BITLEN_SYMBOLS>& t = unpack_state.bitlen_table;
  // Fill symbols[] first, so that the entries the next build does not write are known.
  const std::vector<uint8_t> all_five(BITLEN_SYMBOLS, 5);
  build_decode_table(all_five.data(), t, BITLEN_SYMBOLS);
  for (uint32_t i = 0; i < BITLEN_SYMBOLS; ++i) ASSERT_EQ(t.symbols[i], i);

  const std::vector<uint8_t> lengths = single_code(BITLEN_SYMBOLS, 7);
  build_decode_table(lengths.data(), t, BITLEN_SYMBOLS);
  EXPECT_EQ(t.limit[1], 0x8000u);
  for (uint32_t v = 0; v < 0x10000; ++v) {
    const Decoded d = decode_value(t, v, false);
    if (v < 0x8000) {
      ASSERT_EQ(d.symbol, 7u) << v;
      ASSERT_EQ(d.bits, 1u) << v;
    } else {
      // Past the only code: the search ends at 15 bits and the index runs into entries that
      // this build did not write (kept from the build before), or past the alphabet (symbol 0
      // of the table, which is 7).
      const uint32_t index = ((v & 0xFFFE) - 0x8000) / 2 + 1;
      ASSERT_EQ(d.symbol, index < BITLEN_SYMBOLS ? index : 7u) << v;
      ASSERT_EQ(d.bits, 15u) << v;
    }
  }
  expect_fast_equals_plain(t);
}

TEST(DecodeTableBuild, CappedLimitDecodesAllOnesAtThatLength) {
  DecodeTable<BITLEN_SYMBOLS>& t = unpack_state.bitlen_table;
  std::vector<uint8_t> lengths(BITLEN_SYMBOLS, 0);
  lengths[3] = 1;
  lengths[11] = 1;
  build_decode_table(lengths.data(), t, BITLEN_SYMBOLS);
  EXPECT_EQ(t.limit[1], 0xFFFFu);  // 2 << 15 does not fit 16 bits
  struct Case {
    uint32_t v, symbol, bits;
  };
  for (const Case& c : {Case{0x0000, 3, 1}, Case{0x7FFF, 3, 1}, Case{0x8000, 11, 1},
                        Case{0xFFFE, 11, 1}, Case{0xFFFF, 11, 1}}) {
    SCOPED_TRACE(c.v);
    const Decoded d = decode_value(t, c.v, false);
    EXPECT_EQ(d.symbol, c.symbol);
    EXPECT_EQ(d.bits, c.bits);
  }
  expect_fast_equals_plain(t);
}

// Lengths 1, 2, ..., 14, 15, 15: a complete code whose two 15-bit codes are 0xFFFC and
// 0xFFFE left-aligned; limit[15] would be 0x10000 and is never consulted.
TEST(DecodeTableBuild, CompleteCodeWithFifteenBitCodes) {
  DecodeTable<BITLEN_SYMBOLS>& t = unpack_state.bitlen_table;
  std::vector<uint8_t> lengths(BITLEN_SYMBOLS, 0);
  for (uint32_t i = 0; i < 15; ++i) lengths[i + 2] = static_cast<uint8_t>(i + 1);
  lengths[17] = 15;
  build_decode_table(lengths.data(), t, BITLEN_SYMBOLS);
  struct Case {
    uint32_t v, symbol, bits;
  };
  for (const Case& c :
       {Case{0x0000, 2, 1}, Case{0x8000, 3, 2}, Case{0xFFF8, 15, 14}, Case{0xFFFC, 16, 15},
        Case{0xFFFD, 16, 15}, Case{0xFFFE, 17, 15}, Case{0xFFFF, 17, 15}}) {
    SCOPED_TRACE(c.v);
    const Decoded d = decode_value(t, c.v, false);
    EXPECT_EQ(d.symbol, c.symbol);
    EXPECT_EQ(d.bits, c.bits);
  }
  expect_fast_equals_plain(t);
}

TEST(DecodeTableBuild, AllZeroLengths) {
  DecodeTable<BITLEN_SYMBOLS>& t = unpack_state.bitlen_table;
  const std::vector<uint8_t> all_five(BITLEN_SYMBOLS, 5);
  build_decode_table(all_five.data(), t, BITLEN_SYMBOLS);  // symbols[i] = i
  const std::vector<uint8_t> zeros(BITLEN_SYMBOLS, 0);
  build_decode_table(zeros.data(), t, BITLEN_SYMBOLS);
  for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(t.limit[k], 0u);
  for (uint32_t v = 0; v < 0x10000; v += 7) {
    const Decoded d = decode_value(t, v, false);
    ASSERT_EQ(d.bits, 15u);
    ASSERT_EQ(d.symbol, (v >> 1) < BITLEN_SYMBOLS ? (v >> 1) : 0u) << v;
  }
  expect_fast_equals_plain(t);
}

// Every symbol's canonical code (assigned by the test's own sort), followed by arbitrary
// bits, decodes to that symbol and consumes exactly the code. Over all five alphabets, with
// complete and incomplete codes.
TEST(DecodeTableBuild, CanonicalCodesDecodeAndLookupMatchesSearch) {
  std::mt19937 rng(20261213);
  UnpackState& s = unpack_state;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const double fill = round % 3 == 0 ? 1.0 : 0.4;
    auto check = [&](auto& table, uint32_t count) {
      const std::vector<uint8_t> lengths = random_lengths(count, rng, fill);
      build_decode_table(lengths.data(), table, count);
      const std::vector<HuffCode> codes = canonical_codes(lengths);
      for (uint32_t sym = 0; sym < count; ++sym) {
        if (codes[sym].length == 0) continue;
        const uint32_t tail = rng() & 0xFFFF;
        const uint32_t v =
            ((codes[sym].code << (16 - codes[sym].length)) | (tail >> codes[sym].length)) & 0xFFFF;
        const Decoded d = decode_value(table, v, false);
        ASSERT_EQ(d.symbol, sym);
        ASSERT_EQ(d.bits, codes[sym].length);
      }
      expect_fast_equals_plain(table);
    };
    check(s.main_table, MAIN_SYMBOLS);
    check(s.dist_table, DIST_SYMBOLS);
    check(s.recent_len_table, RECENT_LEN_SYMBOLS);
    check(s.audio_tables[round % 4], AUDIO_SYMBOLS);
    check(s.bitlen_table, BITLEN_SYMBOLS);
  }
}

// Length bytes above 15: only the low four bits count as the length, but a byte of 16 is
// not 0, so its symbol is still placed (in the slots of length 0).
TEST(DecodeTableBuild, OnlyLowFourBitsOfALengthCount) {
  DecodeTable<BITLEN_SYMBOLS>& t = unpack_state.bitlen_table;
  std::vector<uint8_t> lengths(BITLEN_SYMBOLS, 0);
  lengths[4] = 0x11;  // length 1
  lengths[5] = 0x21;  // length 1
  lengths[9] = 0x10;  // length 0, yet written to symbols[0]
  build_decode_table(lengths.data(), t, BITLEN_SYMBOLS);
  EXPECT_EQ(t.symbols[0], 9u);  // held 4, the first length-1 code, until 9 came
  EXPECT_EQ(t.symbols[1], 5u);
  expect_fast_equals_plain(t);
}

// Bit fields of every width at every offset read back what a BitWriter wrote.
TEST(BitInput, FieldsReadBackWhatWasWritten) {
  std::mt19937 rng(7);
  BitWriter w;
  std::vector<std::pair<uint32_t, unsigned>> fields;
  for (int i = 0; i < 2000; ++i) {
    const unsigned n = 1 + rng() % 16;
    const uint32_t v = rng() & ((1u << n) - 1);
    fields.emplace_back(v, n);
    w.put(v, n);
  }
  w.put(0, 24);
  ASSERT_LE(w.bytes().size(), PACK_BUF_BYTES);
  UnpackState& s = unpack_state;
  std::memcpy(s.pack_buf, w.bytes().data(), w.bytes().size());
  s.pack_pos = 0;
  s.pack_bit = 0;
  for (const auto& [v, n] : fields) ASSERT_EQ(read_bits_field(n), v);
}

class BitInputRefill : public ::testing::Test {
 protected:
  void SetUp() override {
    crc32_build_table();
    std::mt19937 rng(99);
    data_.resize(PACK_BUF_BYTES + 500);
    for (auto& b : data_) b = static_cast<unsigned char>(rng());
    archive_ = MemoryArchive{data_.data(), static_cast<uint32_t>(data_.size()), 0};
    current_archive = &archive_;
    cipher_version = 0;
    packed_reader = read_packed;  // as unpack_entry sets it for the driver
  }
  void TearDown() override {
    current_archive = nullptr;
    packed_reader = nullptr;
  }
  std::vector<unsigned char> data_;
  MemoryArchive archive_{};
};

TEST_F(BitInputRefill, KeepsTheUnreadBitsInTheirNewPlace) {
  UnpackState& s = unpack_state;
  packed_left = static_cast<uint32_t>(data_.size());
  s.pack_bit = 3;
  refill_input(1);
  EXPECT_EQ(s.pack_end, PACK_BUF_BYTES);
  EXPECT_EQ(s.pack_pos, 0u);
  EXPECT_EQ(s.pack_bit, 3u);  // the first fill leaves pack_bit alone
  s.pack_pos = 8170;
  const uint32_t before = peek_bits();
  refill_input(0);
  EXPECT_EQ(s.pack_pos, 10u);
  EXPECT_EQ(s.pack_bit, 3u);
  EXPECT_EQ(peek_bits(), before);
  EXPECT_EQ(s.pack_end, 500u + PACK_KEEP_BYTES);
  EXPECT_EQ(0, std::memcmp(s.pack_buf + 32, data_.data() + PACK_BUF_BYTES, 500));
}

TEST_F(BitInputRefill, ReadOfNothingRereadsTheOldBytes) {
  UnpackState& s = unpack_state;
  packed_left = PACK_BUF_BYTES;  // the archive holds more, but the entry ends here
  s.pack_bit = 0;
  refill_input(1);
  s.pack_pos = 8191;
  refill_input(0);
  EXPECT_EQ(s.pack_pos, 31u);
  EXPECT_EQ(s.pack_end, 31u);
  // Bytes from 32 on were not replaced: still the first fill's.
  EXPECT_EQ(0, std::memcmp(s.pack_buf + 32, data_.data() + 32, PACK_BUF_BYTES - 32));
  EXPECT_EQ(0, std::memcmp(s.pack_buf, data_.data() + 8160, 32));
}

}  // namespace
