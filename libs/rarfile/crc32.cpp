// CRC-32, the standard reflected form (polynomial 0xEDB88320), as RAR uses it for header
// and data checks and as the RAR 2.0 cipher uses its table.
//
// crc32_table is the plain 256-entry table; the cipher reads it directly, and the extraction
// call rebuilds it at the start of every call. crc32_update runs "slicing by 8": eight
// derived tables, computed at compile time, fold eight input bytes per step, which is several
// times faster than one table look-up per byte and gives exactly the same value.
#include <cstring>

#include "rar_state.h"

namespace {

constexpr uint32_t CRC32_POLY = 0xEDB88320u;

constexpr uint32_t crc32_entry(uint32_t i) {
  for (int k = 0; k < 8; ++k) i = (i >> 1) ^ ((i & 1) ? CRC32_POLY : 0);
  return i;
}

struct SliceTables {
  uint32_t t[8][256];  // t[0] is the plain table; t[k][i] = CRC of byte i followed by k zero bytes
};

constexpr SliceTables make_slice_tables() {
  SliceTables s{};
  for (uint32_t i = 0; i < 256; ++i) s.t[0][i] = crc32_entry(i);
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) s.t[k][i] = (s.t[k - 1][i] >> 8) ^ s.t[0][s.t[k - 1][i] & 0xFF];
  return s;
}

constexpr SliceTables SLICES = make_slice_tables();
static_assert(SLICES.t[0][1] == 0x77073096u, "CRC-32 table entry 1");

}  // namespace

uint32_t crc32_table[256];

void crc32_build_table() {
  for (uint32_t i = 0; i < 256; ++i) crc32_table[i] = crc32_entry(i);
}

uint32_t crc32_update(uint32_t value, const unsigned char* bytes, size_t count) {
  const auto& t = SLICES.t;
  while (count >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, bytes, 4);
    std::memcpy(&hi, bytes + 4, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    lo = __builtin_bswap32(lo);
    hi = __builtin_bswap32(hi);
#endif
    lo ^= value;
    value = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    bytes += 8;
    count -= 8;
  }
  while (count--) value = t[0][(value ^ *bytes++) & 0xFF] ^ (value >> 8);
  return value;
}
