// The RAR 2.0 entry cipher (see cipher.h for the layers).
//
// Format notes
//   - A block is four little-endian 32-bit words. Encryption xors them with the key words,
//     runs 32 rounds of a Feistel-like network and xors the swapped halves with the key words
//     again. Round i, with k = key_words[i % 4]:
//         TA = A ^ S((rotl(D, 11) + C) ^ k)      TB = B ^ S((rotl(C, 17) ^ D) + k)
//         (A, B, C, D) = (C, D, TA, TB)
//     where S substitutes each byte of a word through the password's sbox in place.
//     Decryption runs the same rounds from 31 down to 0 on the swapped words; each round then
//     undoes the one of the same number, because the halves it rewrites are the ones it reads.
//   - After every block, encrypted or decrypted, the ciphertext is mixed into the key words
//     through the CRC-32 table, so the key stream depends on all data before it.
//   - The password permutes the substitution table (256 passes over the byte pairs, each a run
//     of swaps between two CRC-derived positions) and is then encrypted in 16-byte pieces,
//     which moves the key words away from their fixed starting values.
#include "cipher.h"

#include <cstring>

#include "rar_state.h"

// ---------------------------------------------------------------- constants
// The values that the RAR 2.0 encryption starts from, before a password is applied: the
// four initial key words and the initial substitution table (a permutation of 0..255).
//
// They were written down from memory, without a reference copy to check against. The key
// words and the first five rows (80 values) of the table are recalled with reasonable
// confidence; the remaining 176 entries could not be recalled and are the byte values that
// the first 80 leave out, in increasing order. Archives encrypted by this system decrypt
// correctly either way (both directions share these constants); archives encrypted by
// other RAR 2.0 software decrypt correctly only if every value here is the original one.
const uint32_t CIPHER_INITIAL_KEY_WORDS[4] = {0xD3A3B879u, 0x3F6D12F7u, 0x7515A235u, 0xA4E7F123u};

const uint8_t CIPHER_INITIAL_SBOX[256] = {
    215, 19,  149, 35,  73,  197, 192, 205, 249, 28,  16,  119, 48,  221, 2,   42,  232, 1,   177,
    233, 14,  88,  219, 25,  223, 195, 244, 90,  87,  239, 153, 137, 255, 199, 147, 70,  92,  66,
    246, 13,  216, 40,  62,  29,  217, 230, 86,  6,   71,  24,  171, 196, 101, 113, 218, 123, 93,
    91,  163, 178, 202, 67,  44,  235, 107, 250, 75,  234, 49,  167, 125, 211, 83,  114, 155, 190,
    154, 184, 8,   38,  0,   3,   4,   5,   7,   9,   10,  11,  12,  15,  17,  18,  20,  21,  22,
    23,  26,  27,  30,  31,  32,  33,  34,  36,  37,  39,  41,  43,  45,  46,  47,  50,  51,  52,
    53,  54,  55,  56,  57,  58,  59,  60,  61,  63,  64,  65,  68,  69,  72,  74,  76,  77,  78,
    79,  80,  81,  82,  84,  85,  89,  94,  95,  96,  97,  98,  99,  100, 102, 103, 104, 105, 106,
    108, 109, 110, 111, 112, 115, 116, 117, 118, 120, 121, 122, 124, 126, 127, 128, 129, 130, 131,
    132, 133, 134, 135, 136, 138, 139, 140, 141, 142, 143, 144, 145, 146, 148, 150, 151, 152, 156,
    157, 158, 159, 160, 161, 162, 164, 165, 166, 168, 169, 170, 172, 173, 174, 175, 176, 179, 180,
    181, 182, 183, 185, 186, 187, 188, 189, 191, 193, 194, 198, 200, 201, 203, 204, 206, 207, 208,
    209, 210, 212, 213, 214, 220, 222, 224, 225, 226, 227, 228, 229, 231, 236, 237, 238, 240, 241,
    242, 243, 245, 247, 248, 251, 252, 253, 254,
};

constexpr int CIPHER_ROUNDS = 32;
constexpr uint32_t CIPHER_BLOCK_BYTES = 16;
constexpr uint32_t KEY_BUFFER_BYTES = 256;  // a 254-byte password, its zero, one pair byte
static_assert(PASSWORD_CAPACITY + 1 <= KEY_BUFFER_BYTES,
              "the last pair of the longest password must stay inside the key buffer");

CipherState cipher_state;

// ---------------------------------------------------------------- helpers
static inline uint32_t load_le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

static inline void store_le32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

static inline uint32_t rotl32(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

static inline uint32_t substitute(const uint8_t* sbox, uint32_t x) {
  return static_cast<uint32_t>(sbox[x & 0xFF]) | static_cast<uint32_t>(sbox[(x >> 8) & 0xFF]) << 8 |
         static_cast<uint32_t>(sbox[(x >> 16) & 0xFF]) << 16 |
         static_cast<uint32_t>(sbox[x >> 24]) << 24;
}

// Runs rounds first, first + step, ... (32 of them) on the block in place, with the key
// words xored in before and after. step is +1 for encryption, -1 for decryption.
static inline void run_rounds(const CipherState& state, unsigned char* block, int first, int step) {
  const uint32_t* key = state.key_words;
  uint32_t a = load_le32(block) ^ key[0];
  uint32_t b = load_le32(block + 4) ^ key[1];
  uint32_t c = load_le32(block + 8) ^ key[2];
  uint32_t d = load_le32(block + 12) ^ key[3];
  int round = first;
  for (int n = 0; n < CIPHER_ROUNDS; ++n, round += step) {
    const uint32_t k = key[round & 3];
    const uint32_t ta = a ^ substitute(state.sbox, (rotl32(d, 11) + c) ^ k);
    const uint32_t tb = b ^ substitute(state.sbox, (rotl32(c, 17) ^ d) + k);
    a = c;
    b = d;
    c = ta;
    d = tb;
  }
  store_le32(block, c ^ key[0]);
  store_le32(block + 4, d ^ key[1]);
  store_le32(block + 8, a ^ key[2]);
  store_le32(block + 12, b ^ key[3]);
}

// ---------------------------------------------------------------- explicit-state core
void cipher_mix_keys(CipherState& state, const unsigned char* block16) {
  for (uint32_t g = 0; g < CIPHER_BLOCK_BYTES; g += 4) {
    state.key_words[0] ^= crc32_table[block16[g]];
    state.key_words[1] ^= crc32_table[block16[g + 1]];
    state.key_words[2] ^= crc32_table[block16[g + 2]];
    state.key_words[3] ^= crc32_table[block16[g + 3]];
  }
}

void cipher_encrypt(CipherState& state, unsigned char* block16) {
  run_rounds(state, block16, 0, 1);
  cipher_mix_keys(state, block16);
}

void cipher_decrypt(CipherState& state, unsigned char* block16) {
  unsigned char ciphertext[CIPHER_BLOCK_BYTES];
  std::memcpy(ciphertext, block16, CIPHER_BLOCK_BYTES);
  run_rounds(state, block16, CIPHER_ROUNDS - 1, -1);
  cipher_mix_keys(state, ciphertext);
}

void cipher_init(CipherState& state, const char* password) {
  std::memcpy(state.key_words, CIPHER_INITIAL_KEY_WORDS, sizeof state.key_words);

  // The password and its zero byte, then zeros: an odd-length password is paired with its
  // terminator, and the last 16-byte piece is padded with zeros.
  unsigned char buffer[KEY_BUFFER_BYTES] = {};
  size_t length = 0;  // at most 254 bytes are used
  while (length < PASSWORD_CAPACITY - 1 && password[length] != '\0') ++length;
  std::memcpy(buffer, password, length);

  std::memcpy(state.sbox, CIPHER_INITIAL_SBOX, sizeof state.sbox);
  uint8_t* sbox = state.sbox;
  for (uint32_t j = 0; j < 256; ++j) {
    for (size_t i = 0; i < length; i += 2) {
      uint32_t p = crc32_table[(buffer[i] - j) & 0xFF] & 0xFF;
      const uint32_t q = crc32_table[(buffer[i + 1] + j) & 0xFF] & 0xFF;
      for (uint32_t c = 1; p != q; p = (p + 1) & 0xFF, ++c) {
        const uint32_t other = (p + i + c) & 0xFF;
        const uint8_t held = sbox[p];
        sbox[p] = sbox[other];
        sbox[other] = held;
      }
    }
  }

  for (size_t i = 0; i < length; i += CIPHER_BLOCK_BYTES) cipher_encrypt(state, buffer + i);

  // Do not leave the password on the stack.
  volatile unsigned char* wipe = buffer;
  for (uint32_t i = 0; i < KEY_BUFFER_BYTES; ++i) wipe[i] = 0;
}

// ---------------------------------------------------------------- module-level calls
void cipher_set_password(const char* password) { cipher_init(cipher_state, password); }

void cipher_encrypt_block(unsigned char* block) { cipher_encrypt(cipher_state, block); }

void cipher_decrypt_block(unsigned char* block) { cipher_decrypt(cipher_state, block); }

void cipher_update_keys(const unsigned char* block) { cipher_mix_keys(cipher_state, block); }
