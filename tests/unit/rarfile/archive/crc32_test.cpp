// CRC-32 paths: crc32_update, the table code and the two carry-less-multiplication paths must
// give the value of a plain bit-at-a-time reference for every length, alignment and split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "crc32_impl.h"
#include "rar_state.h"

namespace {

// Bit at a time, straight from the definition of the reflected CRC: independent of the tables
// and of the folding constants.
uint32_t reference_update(uint32_t value, const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    value ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ ((value & 1) ? 0xEDB88320u : 0);
  }
  return value;
}

std::vector<unsigned char> random_bytes(size_t n, uint64_t seed) {
  std::vector<unsigned char> b(n);
  for (auto& c : b) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<unsigned char>(seed >> 56);
  }
  return b;
}

struct Path {
  const char* name;
  Crc32UpdateFn fn;
  int (*supported)();  // null: runs everywhere
};

void PrintTo(const Path& path, std::ostream* os) { *os << path.name; }

const Path PATHS[] = {
    {"dispatch", crc32_update, nullptr},
    {"table", crc32_update_table, nullptr},
    {"clmul", crc32_update_clmul, crc32_clmul_supported},
    {"vclmul", crc32_update_vclmul, crc32_vclmul_supported},
};

class Crc32Path : public testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (GetParam().supported && !GetParam().supported())
      GTEST_SKIP() << "this processor lacks the instructions";
  }
  uint32_t crc(uint32_t value, const unsigned char* bytes, size_t count) const {
    return GetParam().fn(value, bytes, count);
  }
};

TEST_P(Crc32Path, CheckValueOf123456789) {
  const unsigned char digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(~crc(0xFFFFFFFFu, digits, sizeof digits), 0xCBF43926u);
  // The same digits repeated past the folding threshold, against the reference.
  std::vector<unsigned char> many;
  for (int i = 0; i < 40; ++i) many.insert(many.end(), digits, digits + sizeof digits);
  EXPECT_EQ(crc(0xFFFFFFFFu, many.data(), many.size()),
            reference_update(0xFFFFFFFFu, many.data(), many.size()));
}

// Every length up to 520 (each remainder after the 128-byte and 64-byte steps, the 16-byte
// lanes and the table tail) at every start offset within a 16-byte lane, from several
// register values.
TEST_P(Crc32Path, EveryLengthAndAlignmentMatchesReference) {
  const std::vector<unsigned char> buf = random_bytes(520 + 16, 11);
  const uint32_t starts[] = {0xFFFFFFFFu, 0u, 0x12345678u};
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t len = 0; len <= 520; ++len) {
      for (uint32_t start : starts) {
        const unsigned char* p = buf.data() + offset;
        const uint32_t want = reference_update(start, p, len);
        const uint32_t got = crc(start, p, len);
        if (got != want) {
          ADD_FAILURE() << "offset " << offset << " length " << len << " start " << std::hex
                        << start << ": got " << got << ", want " << want;
          return;
        }
      }
    }
  }
}

// Large buffers whose length is no multiple of 16 or 64, on an odd address, and all-zero and
// all-ones data (no help from a nonzero message to hide a lost register value).
TEST_P(Crc32Path, LargeBuffersMatchReference) {
  const size_t lengths[] = {(1u << 20) + 13, (1u << 20) + 64 + 7, 100003};
  for (size_t len : lengths) {
    std::vector<unsigned char> buf = random_bytes(len + 1, len);
    const unsigned char* p = buf.data() + 1;
    SCOPED_TRACE(len);
    EXPECT_EQ(crc(0xFFFFFFFFu, p, len), reference_update(0xFFFFFFFFu, p, len));
    std::memset(buf.data(), 0, buf.size());
    EXPECT_EQ(crc(0xFFFFFFFFu, p, len), reference_update(0xFFFFFFFFu, p, len));
    std::memset(buf.data(), 0xFF, buf.size());
    EXPECT_EQ(crc(0xFFFFFFFFu, p, len), reference_update(0xFFFFFFFFu, p, len));
  }
}

// A buffer fed in pieces gives the value of the whole: the register carries between calls,
// whichever path each piece takes.
TEST_P(Crc32Path, SplitBufferEqualsWhole) {
  const std::vector<unsigned char> buf = random_bytes(70000, 5);
  const uint32_t whole = reference_update(0xFFFFFFFFu, buf.data(), buf.size());
  const size_t piece_sizes[] = {1, 7, 15, 16, 17, 63, 64, 65, 200, 4099, 65536};
  for (size_t piece : piece_sizes) {
    SCOPED_TRACE(piece);
    uint32_t value = 0xFFFFFFFFu;
    for (size_t pos = 0; pos < buf.size(); pos += piece)
      value = crc(value, buf.data() + pos, std::min(piece, buf.size() - pos));
    EXPECT_EQ(value, whole);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Crc32Path, testing::ValuesIn(PATHS),
                         [](const testing::TestParamInfo<Path>& path) {
                           return std::string(path.param.name);
                         });

}  // namespace
