// CRC-32, the standard reflected form (polynomial 0xEDB88320), as RAR uses it for header
// and data checks and as the RAR 2.0 cipher uses its table.
//
// crc32_table is the plain 256-entry table; the cipher reads it directly, and the extraction
// call rebuilds it at the start of every call. crc32_update has three ways to the same value:
//
//   - "Slicing by 8" (crc32_update_table): eight derived tables, computed at compile time, fold
//     eight input bytes per step. Portable; used for short inputs (header checks are 7..40
//     bytes; below 32 bytes it is fastest) and for the last 0..15 bytes of long ones.
//   - Folding with carry-less multiplication (crc32_update_clmul, x86 with PCLMULQDQ): the
//     input is read as four 128-bit lanes at a time; each lane is multiplied forward by x^512
//     modulo P and added to the lane 64 bytes on, so four independent multiply chains keep
//     the multiplier busy. At the end the lanes fold into one, the 128-bit remainder is cut to
//     64 and then 32 bits, and a Barrett reduction gives the register value. This is the
//     method of Intel's white paper "Fast CRC Computation for Generic Polynomials Using
//     PCLMULQDQ Instruction", as zlib and Linux also use it for this polynomial.
//   - The same folding on 256-bit registers (crc32_update_vclmul, x86 with AVX2 and
//     VPCLMULQDQ), eight lanes per 128-byte step, for inputs of 128 bytes and more; it ends by
//     folding into the four lanes of the 128-bit path.
//
// Four lanes of each width: more gave nothing or was slower, since both loops are bound by
// the multiplier's throughput, not by the latency of one chain (bench/notes.md#crc32 has the
// figures).
//
// The processor is asked once (a thread-safe static) which of these it runs; each SIMD function
// carries its own target attribute, so the library still builds for plain x86-64 (and for
// Windows with MinGW, without the 256-bit path) without -march flags, and other processors
// build only the table code.
#include "crc32_impl.h"

#include <cstring>

#include "rar_state.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define CRC32_HAVE_CLMUL 1
#include <immintrin.h>
#else
#define CRC32_HAVE_CLMUL 0
#endif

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
    for (uint32_t i = 0; i < 256; ++i)
      s.t[k][i] = (s.t[k - 1][i] >> 8) ^ s.t[0][s.t[k - 1][i] & 0xFF];
  return s;
}

constexpr SliceTables SLICES = make_slice_tables();
static_assert(SLICES.t[0][1] == 0x77073096u, "CRC-32 table entry 1");

inline uint32_t slice8_update(uint32_t value, const unsigned char* bytes, size_t count) {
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

#if CRC32_HAVE_CLMUL

// Inputs shorter than this go to the table code. Even one lane ends in a chain of five
// dependent multiplications (one fold, then the reduction), so slicing by 8 wins below 32
// bytes and folding from 32 on (bench/notes.md#crc32).
constexpr size_t CLMUL_MIN_BYTES = 32;

// ---- Folding constants, derived from the polynomial.
//
// Reflected form: in a 32-bit register value, bit 31 - i is the coefficient of x^i, and the
// first message byte lands in the low byte. Loaded little-endian into a 128-bit lane, lane bit
// k stands for x^(127 - k) relative to the lane's end: the low 64-bit half holds the high
// degrees.
//
// x^n mod P in that 32-bit reflected form: multiplying by x is a right shift, and the bit that
// leaves at the bottom (x^32) comes back as P's lower terms.
constexpr uint32_t xpow_mod(unsigned n) {
  uint32_t v = 0x80000000u;  // x^0
  while (n--) v = (v & 1) ? (v >> 1) ^ CRC32_POLY : v >> 1;
  return v;
}

// A constant c for PCLMULQDQ is stored as a 33-bit reflected value, bit j the coefficient of
// x^(32 - j): the 32-bit form shifted left by one. Multiplying a 64-bit lane half H (bit i
// = x^(63 - i)) by it puts the coefficient of x^(95 - k) at bit k = i + j; read as a lane
// (bit k = x^(127 - k)) that is the product times x^32. Each fold constant therefore carries x^-32: to move a lane
// forward by d bits, the high-degree half (the low 64 bits, x^64 above the low half) needs
// x^(d + 64 - 32) and the low-degree half x^(d - 32).
constexpr uint64_t fold_constant(unsigned n) { return uint64_t{xpow_mod(n)} << 1; }

constexpr unsigned LANE_BITS = 128;
constexpr unsigned LANE_COUNT = 4;
constexpr size_t STEP_BYTES = LANE_COUNT * LANE_BITS / 8;  // 64 bytes: four lanes per step
static_assert(CLMUL_MIN_BYTES >= 16, "the folding path loads one whole lane first");

// Four lanes on: d = 512.
constexpr uint64_t K_FOLD4_HIGH = fold_constant(LANE_COUNT * LANE_BITS + 32);  // x^544 mod P
constexpr uint64_t K_FOLD4_LOW = fold_constant(LANE_COUNT * LANE_BITS - 32);   // x^480 mod P
// One lane on: d = 128. The low constant also cuts 128 bits to 96 (fold_one_and_reduce).
constexpr uint64_t K_FOLD1_HIGH = fold_constant(LANE_BITS + 32);  // x^160 mod P
constexpr uint64_t K_FOLD1_LOW = fold_constant(LANE_BITS - 32);   // x^96 mod P
// 96 bits to 64: the top 32 coefficients times x^64.
constexpr uint64_t K_FOLD_64 = fold_constant(64);  // x^64 mod P

// P itself with its x^32 term, 33 bits reflected (x^32 at bit 0, x^0 at bit 32).
constexpr uint64_t P_REFLECTED = (uint64_t{CRC32_POLY} << 1) | 1;

constexpr uint64_t reflect_bits(uint64_t v, int bits) {
  uint64_t r = 0;
  for (int i = 0; i < bits; ++i)
    if ((v >> i) & 1) r |= uint64_t{1} << (bits - 1 - i);
  return r;
}

// Barrett constant mu = floor(x^64 / P), degree 32, in the same 33-bit reflected form: with it
// the quotient of a 64-bit remainder by P comes from two multiplications instead of a division.
// The long division runs in normal bit order (bit i = x^i), P = x^32 + the reflected lower terms.
constexpr uint64_t barrett_mu() {
  const uint64_t p_normal = reflect_bits(CRC32_POLY, 32) | (uint64_t{1} << 32);
  uint64_t rem = 0, quotient = 0;
  for (int i = 64; i >= 0; --i) {  // dividend x^64: one 1 bit, then 64 zeros
    rem = (rem << 1) | (i == 64 ? 1u : 0u);
    quotient <<= 1;
    if ((rem >> 32) & 1) {
      rem ^= p_normal;
      quotient |= 1;
    }
  }
  return reflect_bits(quotient, 33);
}
constexpr uint64_t K_BARRETT_MU = barrett_mu();

// The same values as published for this polynomial (Intel's paper, Linux's crc32-pclmul, zlib).
static_assert(K_FOLD4_HIGH == 0x154442bd4u && K_FOLD4_LOW == 0x1c6e41596u, "x^544, x^480 mod P");
static_assert(K_FOLD1_HIGH == 0x1751997d0u && K_FOLD1_LOW == 0x0ccaa009eu, "x^160, x^96 mod P");
static_assert(K_FOLD_64 == 0x163cd6124u, "x^64 mod P");
static_assert(P_REFLECTED == 0x1db710641u && K_BARRETT_MU == 0x1f7011641u, "P and x^64 / P");

#define CRC32_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

// One lane moved forward by the distance k was made for, added to the lane that is there.
CRC32_CLMUL_TARGET inline __m128i fold_lane(__m128i lane, __m128i k, __m128i there) {
  const __m128i high = _mm_clmulepi64_si128(lane, k, 0x00);  // low half (high degrees) * k low
  const __m128i low = _mm_clmulepi64_si128(lane, k, 0x11);   // high half (low degrees) * k high
  return _mm_xor_si128(_mm_xor_si128(high, low), there);
}

CRC32_CLMUL_TARGET inline __m128i load_lane(const unsigned char* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

CRC32_CLMUL_TARGET inline __m128i pair(uint64_t high_half, uint64_t low_half) {
  return _mm_set_epi64x(static_cast<long long>(high_half), static_cast<long long>(low_half));
}

// Four lanes x0..x3 (x0 the earliest) hold the message up to 'bytes', congruent modulo P and
// shifted to end there. Folds the rest of the input in 64-byte steps, then the four lanes into
// one; on return fewer than 64 bytes remain.
CRC32_CLMUL_TARGET inline __m128i fold_four(__m128i x0, __m128i x1, __m128i x2, __m128i x3,
                                            const unsigned char*& bytes, size_t& count) {
  const __m128i k4 = pair(K_FOLD4_LOW, K_FOLD4_HIGH);
  while (count >= STEP_BYTES) {
    x0 = fold_lane(x0, k4, load_lane(bytes));
    x1 = fold_lane(x1, k4, load_lane(bytes + 16));
    x2 = fold_lane(x2, k4, load_lane(bytes + 32));
    x3 = fold_lane(x3, k4, load_lane(bytes + 48));
    bytes += STEP_BYTES;
    count -= STEP_BYTES;
  }
  const __m128i k1 = pair(K_FOLD1_LOW, K_FOLD1_HIGH);
  __m128i x = fold_lane(x0, k1, x1);
  x = fold_lane(x, k1, x2);
  return fold_lane(x, k1, x3);
}

// One lane x holds the message up to 'bytes'. Folds in the whole 16-byte lanes that are left,
// reduces x to the 32-bit register value and runs the last 0..15 bytes through the table.
CRC32_CLMUL_TARGET inline uint32_t fold_one_and_reduce(__m128i x, const unsigned char* bytes,
                                                       size_t count) {
  const __m128i k1 = pair(K_FOLD1_LOW, K_FOLD1_HIGH);
  while (count >= 16) {
    x = fold_lane(x, k1, load_lane(bytes));
    bytes += 16;
    count -= 16;
  }

  // The register after x is x * x^32 mod P. Cut the 128 bits to 96 carrying that factor: the
  // high-degree half times x^96 (with the x^-32 of the product: x^64 on) plus the low-degree
  // half moved down 64 bits leaves x * x^64, whose 96 significant bits (lane bits 0..95)
  // read as a 96-bit polynomial Y are congruent to x * x^32.
  const __m128i mask_low32 = _mm_setr_epi32(-1, 0, -1, 0);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, k1, 0x10));
  // 96 bits to 64: Y = A * x^64 + B with A its top 32 coefficients (lane bits 0..31);
  // A * (x^64 mod P) + B, a 64-bit value Z in lane bits 0..63 (bit k = x^(63 - k)).
  const __m128i b = _mm_srli_si128(x, 4);
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask_low32), pair(0, K_FOLD_64), 0x00),
                    b);
  // Barrett: q = floor(Zh * mu / x^32) with Zh = Z's top 32 coefficients (lane bits 0..31),
  // then Z - q * P has degree < 32: the register value, in lane bits 32..63.
  const __m128i kb = pair(K_BARRETT_MU, P_REFLECTED);
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, mask_low32), kb, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, mask_low32), kb, 0x00);
  const uint32_t value = static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));

  return slice8_update(value, bytes, count);
}

#endif  // CRC32_HAVE_CLMUL

// ---- The wide path: VPCLMULQDQ on 256-bit registers, two 128-bit lanes per register.
//
// On x86 processors that have it (AMD Zen 3 on, Intel Ice Lake on) one instruction multiplies
// in two lanes at once, so the same loop moves twice the bytes per multiplication; the 128-bit
// path runs at the multiplier's rate, so this is where the further speed is. Left out on
// Windows: GCC does not keep 32-byte stack alignment there (GCC bug 54412), and a 256-bit
// spill to the stack could fault.
#if CRC32_HAVE_CLMUL && !defined(_WIN32)
#define CRC32_HAVE_VCLMUL 1

// Four 256-bit registers, eight lanes, 128 bytes per step: d = 1024.
constexpr size_t WIDE_STEP_BYTES = 4 * 32;
constexpr uint64_t K_FOLD8_HIGH = fold_constant(8 * LANE_BITS + 32);  // x^1056 mod P
constexpr uint64_t K_FOLD8_LOW = fold_constant(8 * LANE_BITS - 32);   // x^992 mod P
// From one step on: at 128..256 bytes the wide path measured no slower than the 128-bit one.
constexpr size_t VCLMUL_MIN_BYTES = WIDE_STEP_BYTES;

#define CRC32_VCLMUL_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

CRC32_VCLMUL_TARGET inline __m256i fold_wide(__m256i lanes, __m256i k, __m256i there) {
  const __m256i high = _mm256_clmulepi64_epi128(lanes, k, 0x00);
  const __m256i low = _mm256_clmulepi64_epi128(lanes, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(high, low), there);
}

CRC32_VCLMUL_TARGET inline __m256i load_wide(const unsigned char* bytes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

#else
#define CRC32_HAVE_VCLMUL 0
#endif  // CRC32_HAVE_VCLMUL

}  // namespace

uint32_t crc32_table[256];

// Every call asks for the table; it is the same every time, so it is computed once.
void crc32_build_table() {
  static bool built = false;
  if (built) return;
  for (uint32_t i = 0; i < 256; ++i) crc32_table[i] = crc32_entry(i);
  built = true;
}

uint32_t crc32_update_table(uint32_t value, const unsigned char* bytes, size_t count) {
  return slice8_update(value, bytes, count);
}

#if CRC32_HAVE_CLMUL

int crc32_clmul_supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

CRC32_CLMUL_TARGET uint32_t crc32_update_clmul(uint32_t value, const unsigned char* bytes,
                                               size_t count) {
  if (count < CLMUL_MIN_BYTES) return slice8_update(value, bytes, count);

  // The register value is added to the first four message bytes, as slicing by 8 does.
  const __m128i first = _mm_xor_si128(load_lane(bytes), _mm_cvtsi32_si128(static_cast<int>(value)));
  if (count < STEP_BYTES)
    return fold_one_and_reduce(first, bytes + 16, count - 16);  // 32..63 bytes
  const __m128i x1 = load_lane(bytes + 16);
  const __m128i x2 = load_lane(bytes + 32);
  const __m128i x3 = load_lane(bytes + 48);
  bytes += STEP_BYTES;
  count -= STEP_BYTES;
  const __m128i x = fold_four(first, x1, x2, x3, bytes, count);
  return fold_one_and_reduce(x, bytes, count);
}

#endif

#if CRC32_HAVE_VCLMUL

int crc32_vclmul_supported() {
  __builtin_cpu_init();
  return crc32_clmul_supported() && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("vpclmulqdq");
}

CRC32_VCLMUL_TARGET uint32_t crc32_update_vclmul(uint32_t value, const unsigned char* bytes,
                                                 size_t count) {
  if (count < VCLMUL_MIN_BYTES) return crc32_update_clmul(value, bytes, count);

  // Lanes L0..L7 of the first 128 bytes: y0 = L0 L1, y1 = L2 L3, y2 = L4 L5, y3 = L6 L7.
  __m256i y0 = _mm256_xor_si256(load_wide(bytes),
                                _mm256_setr_epi32(static_cast<int>(value), 0, 0, 0, 0, 0, 0, 0));
  __m256i y1 = load_wide(bytes + 32);
  __m256i y2 = load_wide(bytes + 64);
  __m256i y3 = load_wide(bytes + 96);
  bytes += WIDE_STEP_BYTES;
  count -= WIDE_STEP_BYTES;

  // Invariant: each lane holds the message up to 'bytes' that fell on it (congruent modulo P,
  // shifted to end at the last bytes read); each lane moves 128 bytes per step.
  const __m256i k8 = _mm256_broadcastsi128_si256(pair(K_FOLD8_LOW, K_FOLD8_HIGH));
  while (count >= WIDE_STEP_BYTES) {
    y0 = fold_wide(y0, k8, load_wide(bytes));
    y1 = fold_wide(y1, k8, load_wide(bytes + 32));
    y2 = fold_wide(y2, k8, load_wide(bytes + 64));
    y3 = fold_wide(y3, k8, load_wide(bytes + 96));
    bytes += WIDE_STEP_BYTES;
    count -= WIDE_STEP_BYTES;
  }

  // Eight lanes to the four of the 128-bit path: L0..L3 each move 64 bytes on onto L4..L7.
  const __m128i k4 = pair(K_FOLD4_LOW, K_FOLD4_HIGH);
  const __m128i x0 = fold_lane(_mm256_castsi256_si128(y0), k4, _mm256_castsi256_si128(y2));
  const __m128i x1 =
      fold_lane(_mm256_extracti128_si256(y0, 1), k4, _mm256_extracti128_si256(y2, 1));
  const __m128i x2 = fold_lane(_mm256_castsi256_si128(y1), k4, _mm256_castsi256_si128(y3));
  const __m128i x3 =
      fold_lane(_mm256_extracti128_si256(y1, 1), k4, _mm256_extracti128_si256(y3, 1));
  const __m128i x = fold_four(x0, x1, x2, x3, bytes, count);
  return fold_one_and_reduce(x, bytes, count);
}

#elif CRC32_HAVE_CLMUL

int crc32_vclmul_supported() { return 0; }

uint32_t crc32_update_vclmul(uint32_t value, const unsigned char* bytes, size_t count) {
  return crc32_update_clmul(value, bytes, count);
}

#endif

#if CRC32_HAVE_CLMUL

// The fastest path this processor runs, chosen on the first call.
static Crc32UpdateFn choose_update() {
  if (crc32_vclmul_supported()) return crc32_update_vclmul;
  if (crc32_clmul_supported()) return crc32_update_clmul;
  return crc32_update_table;
}

// Long inputs. Kept out of line so that the short path in crc32_update needs no stack frame
// (the one-time initialisation guard would force one: 8-10 more instructions per header
// check, measured with callgrind).
__attribute__((noinline)) static uint32_t update_long(uint32_t value, const unsigned char* bytes,
                                                      size_t count) {
  static const Crc32UpdateFn update = choose_update();
  return update(value, bytes, count);
}

uint32_t crc32_update(uint32_t value, const unsigned char* bytes, size_t count) {
  if (count < CLMUL_MIN_BYTES) return slice8_update(value, bytes, count);
  return update_long(value, bytes, count);
}

#else  // no carry-less multiplication on this processor family: the table code only

int crc32_clmul_supported() { return 0; }
int crc32_vclmul_supported() { return 0; }

uint32_t crc32_update_clmul(uint32_t value, const unsigned char* bytes, size_t count) {
  return slice8_update(value, bytes, count);
}

uint32_t crc32_update_vclmul(uint32_t value, const unsigned char* bytes, size_t count) {
  return slice8_update(value, bytes, count);
}

uint32_t crc32_update(uint32_t value, const unsigned char* bytes, size_t count) {
  return slice8_update(value, bytes, count);
}

#endif
