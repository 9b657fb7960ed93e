// The RAR 2.0 cipher: key set-up, block operations and the running key, and encrypted
// entries through rar_extract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cipher.h"
#include "stream_builder.h"

using rar20::StreamBuilder;

namespace {

class Cipher : public ::testing::Test {
 protected:
  void SetUp() override { crc32_build_table(); }
};

bool is_permutation(const uint8_t* table) {
  bool seen[256] = {};
  for (int i = 0; i < 256; ++i) {
    if (seen[table[i]]) return false;
    seen[table[i]] = true;
  }
  return true;
}

std::string password_of_length(size_t n) {
  std::string p;
  for (size_t i = 0; i < n; ++i) p.push_back(static_cast<char>('!' + (i * 37) % 90));
  return p;
}

TEST_F(Cipher, SubstitutionTablesArePermutations) {
  EXPECT_TRUE(is_permutation(CIPHER_INITIAL_SBOX));
  for (size_t n : {1u, 2u, 15u, 16u, 17u, 100u, 254u}) {
    SCOPED_TRACE(n);
    CipherState state;
    cipher_init(state, password_of_length(n).c_str());
    EXPECT_TRUE(is_permutation(state.sbox));
    EXPECT_FALSE(std::equal(state.sbox, state.sbox + 256, CIPHER_INITIAL_SBOX));
  }
}

// After the substitution table is permuted, the password is encrypted in 16-byte pieces from
// the initial key words: one piece for 1 byte (the byte and 15 zeros) and for 16 bytes (no
// terminator), two for 17 (the 17th byte and 15 zeros), sixteen for 254 (the last piece ends
// with two zeros, at the buffer's 256th byte). Replaying those pieces with the permuted table
// must land on the same key words; one piece more or less must not.
TEST_F(Cipher, KeySetUpEncryptsThePasswordInZeroPaddedPieces) {
  struct Case {
    size_t length, pieces;
  };
  for (const Case& c : {Case{1, 1}, Case{16, 1}, Case{17, 2}, Case{254, 16}}) {
    SCOPED_TRACE(c.length);
    const std::string password = password_of_length(c.length);
    CipherState state;
    cipher_init(state, password.c_str());

    unsigned char buffer[256 + 16] = {};
    std::memcpy(buffer, password.data(), password.size());
    CipherState replay;
    std::memcpy(replay.sbox, state.sbox, 256);
    std::memcpy(replay.key_words, CIPHER_INITIAL_KEY_WORDS, sizeof replay.key_words);
    for (size_t i = 0; i < c.pieces; ++i) {
      EXPECT_NE(0, std::memcmp(replay.key_words, state.key_words, 16)) << "after " << i;
      cipher_encrypt(replay, buffer + 16 * i);
    }
    EXPECT_EQ(0, std::memcmp(replay.key_words, state.key_words, 16));
    cipher_encrypt(replay, buffer + 16 * c.pieces);
    EXPECT_NE(0, std::memcmp(replay.key_words, state.key_words, 16));
  }
}

// The set-up depends on the password alone, not on what the state held.
TEST_F(Cipher, SamePasswordSameStateWhateverCameBefore) {
  CipherState fresh;
  cipher_init(fresh, "melody");
  CipherState used;
  cipher_init(used, "another one");
  unsigned char block[16] = {1, 2, 3};
  for (int i = 0; i < 5; ++i) cipher_decrypt(used, block);
  cipher_init(used, "melody");
  EXPECT_EQ(0, std::memcmp(&fresh, &used, sizeof fresh));
}

// Key word n is xored with the CRC-32 table entries of bytes n, n + 4, n + 8, n + 12: in a
// block of 16 equal bytes they cancel, so the key words stay and decrypting the same block
// twice gives the same bytes.
TEST_F(Cipher, BlockOfSixteenEqualBytesLeavesTheKeyWords) {
  CipherState state;
  cipher_init(state, "k");
  uint32_t keys[4];
  std::memcpy(keys, state.key_words, sizeof keys);
  unsigned char a[16], b[16];
  std::memset(a, 0x5A, 16);
  std::memset(b, 0x5A, 16);
  cipher_decrypt(state, a);
  EXPECT_EQ(0, std::memcmp(keys, state.key_words, sizeof keys));
  cipher_decrypt(state, b);
  EXPECT_EQ(0, std::memcmp(a, b, 16));
  // A block that differs in one byte moves exactly the key word of that byte's position.
  unsigned char c[16];
  std::memset(c, 0x5A, 16);
  c[6] = 0x5B;
  cipher_update_keys(c);  // on the module-level state: compare with the explicit core
  CipherState copy = state;
  cipher_mix_keys(copy, c);
  EXPECT_EQ(copy.key_words[0], keys[0]);
  EXPECT_EQ(copy.key_words[1], keys[1]);
  EXPECT_EQ(copy.key_words[2], keys[2] ^ crc32_table[0x5A] ^ crc32_table[0x5B]);
  EXPECT_EQ(copy.key_words[3], keys[3]);
}

// Encrypting a run of blocks and decrypting the results from a fresh set-up with the same
// password restores the bytes and ends in the same key words; the module-level calls do
// what the explicit core does.
TEST_F(Cipher, EncryptThenDecryptRestoresTheBytes) {
  std::mt19937 rng(5);
  std::vector<unsigned char> plain(16 * 40);
  for (auto& b : plain) b = static_cast<unsigned char>(rng());
  std::vector<unsigned char> data = plain;
  CipherState enc;
  cipher_init(enc, "a password of some length, over sixteen bytes");
  for (size_t i = 0; i < data.size(); i += 16) cipher_encrypt(enc, &data[i]);
  EXPECT_NE(data, plain);
  cipher_set_password("a password of some length, over sixteen bytes");
  for (size_t i = 0; i < data.size(); i += 16) cipher_decrypt_block(&data[i]);
  EXPECT_EQ(data, plain);
  EXPECT_EQ(0, std::memcmp(enc.key_words, cipher_state.key_words, 16));
  // A block skipped puts the key out of step for every later block.
  std::vector<unsigned char> again = plain;
  CipherState enc2;
  cipher_init(enc2, "p");
  for (size_t i = 0; i < again.size(); i += 16) cipher_encrypt(enc2, &again[i]);
  CipherState dec;
  cipher_init(dec, "p");
  for (size_t i = 16; i < again.size(); i += 16) cipher_decrypt(dec, &again[i]);
  EXPECT_FALSE(std::equal(again.end() - 16, again.end(), plain.end() - 16));
}

// An encrypted compressed entry: the packed stream is encrypted with the core (padded to
// whole blocks) and decrypted by the library's reader, across several input refills.
TEST_F(Cipher, EncryptedEntryThroughExtraction) {
  StreamBuilder s;
  s.lz_tables();
  std::vector<unsigned char> expected;
  std::mt19937 rng(8);
  for (int i = 0; i < 30000; ++i) {
    const uint8_t b = static_cast<uint8_t>(rng() % 64 + 32);
    s.literal(b);
    expected.push_back(b);
  }
  s.new_match(200, 1000);
  for (int i = 0; i < 200; ++i) expected.push_back(expected[expected.size() - 1000]);
  std::vector<unsigned char> packed = s.finish();
  packed.resize((packed.size() + 15) / 16 * 16, 0);
  ASSERT_GT(packed.size(), 3u * 8192);
  CipherState enc;
  cipher_init(enc, "secret");
  for (size_t i = 0; i < packed.size(); i += 16) cipher_encrypt(enc, &packed[i]);

  auto image = rar20::archive_of({{"x", packed, expected, FLAG_ENCRYPTED}}, false);
  struct Case {
    const char* password;
    int result;
  };
  for (const Case& c : {Case{"secret", 1}, Case{nullptr, 0}, Case{"Secret", 0}}) {
    SCOPED_TRACE(c.password ? c.password : "(none)");
    const rar20::Extracted got = rar20::extract(image, "x", c.password);
    EXPECT_EQ(got.result, c.result);
    if (c.result) {
      EXPECT_EQ(got.bytes, expected);
    }
  }
}

// In a solid chain each encrypted entry starts its own key stream from the password.
TEST_F(Cipher, EachEncryptedEntryOfASolidChainRestartsTheKey) {
  std::vector<rar20::Entry> entries;
  std::vector<unsigned char> all;
  for (int e = 0; e < 3; ++e) {
    // The first entry reads a table block; the solid ones after it use the same tables.
    StreamBuilder s;
    if (e == 0) {
      s.lz_tables();
    } else {
      StreamBuilder tables;
      tables.lz_tables();
      s.main = tables.main;
      s.dist = tables.dist;
    }
    std::vector<unsigned char> expected;
    for (int i = 0; i < 40; ++i) {
      const uint8_t b = static_cast<uint8_t>('a' + (i * (e + 3)) % 26);
      s.literal(b);
      expected.push_back(b);
    }
    s.new_match(10, 50);
    for (int i = 0; i < 10; ++i) {
      const long from = static_cast<long>(all.size() + expected.size()) - 50;
      const long in_all = static_cast<long>(all.size());
      expected.push_back(from < 0 ? 0 : from < in_all ? all[from] : expected[from - in_all]);
    }
    std::vector<unsigned char> packed = s.finish();
    packed.resize((packed.size() + 15) / 16 * 16, 0);
    CipherState enc;
    cipher_init(enc, "chain");
    for (size_t i = 0; i < packed.size(); i += 16) cipher_encrypt(enc, &packed[i]);
    all.insert(all.end(), expected.begin(), expected.end());
    entries.emplace_back(std::string(1, static_cast<char>('0' + e)), packed, expected,
                         static_cast<uint16_t>(FLAG_ENCRYPTED | (e ? FLAG_SOLID_ENTRY : 0)));
  }
  auto image = rar20::archive_of(entries, true);
  const rar20::Extracted got = rar20::extract(image, "2", "chain");
  ASSERT_EQ(got.result, 1) << rar_last_failure();
  EXPECT_EQ(got.bytes, entries[2].expected);
}

// ---------------------------------------------------------------- independent vectors
// Everything above runs the library's cipher against itself, and the archiver encrypts with
// that very code, so a misreading shared by both sides (a rotation, a round order, a key
// byte) would pass every round trip. The vectors below come from a second, plain
// implementation written here from the algorithm: its own CRC-32 entries (computed bit by
// bit), its own word loads, the rounds as a rotation of four words, the key set-up as
// written. It shares only the two starting constants with the library, which nothing here
// can check (see cipher.cpp).
namespace plain {

uint32_t crc_entry(uint8_t byte) {
  uint32_t c = byte;
  for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  return c;
}

uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

struct Key {
  uint32_t words[4];
  uint8_t sbox[256];
};

uint32_t substituted(const Key& key, uint32_t x) {
  uint32_t out = 0;
  for (int b = 0; b < 4; ++b) out |= uint32_t{key.sbox[(x >> (8 * b)) & 0xFF]} << (8 * b);
  return out;
}

uint32_t word_at(const uint8_t* block, int n) {
  uint32_t w = 0;
  for (int b = 3; b >= 0; --b) w = w << 8 | block[4 * n + b];
  return w;
}

void put_word(uint8_t* block, int n, uint32_t w) {
  for (int b = 0; b < 4; ++b) block[4 * n + b] = static_cast<uint8_t>(w >> (8 * b));
}

void mix(Key& key, const uint8_t* block) {
  for (int i = 0; i < 16; ++i) key.words[i % 4] ^= crc_entry(block[i]);
}

void crypt(Key& key, uint8_t* block, bool encrypt) {
  uint8_t before[16];
  std::memcpy(before, block, 16);
  uint32_t w[4];
  for (int n = 0; n < 4; ++n) w[n] = word_at(block, n) ^ key.words[n];
  for (int r = 0; r < 32; ++r) {
    const uint32_t k = key.words[(encrypt ? r : 31 - r) % 4];
    const uint32_t ta = w[0] ^ substituted(key, (rotate_left(w[3], 11) + w[2]) ^ k);
    const uint32_t tb = w[1] ^ substituted(key, (rotate_left(w[2], 17) ^ w[3]) + k);
    const uint32_t next[4] = {w[2], w[3], ta, tb};
    std::memcpy(w, next, sizeof w);
  }
  const uint32_t out[4] = {w[2], w[3], w[0], w[1]};
  for (int n = 0; n < 4; ++n) put_word(block, n, out[n] ^ key.words[n]);
  mix(key, encrypt ? block : before);
}

Key set_password(const std::string& password) {
  Key key;
  std::memcpy(key.words, CIPHER_INITIAL_KEY_WORDS, sizeof key.words);
  std::memcpy(key.sbox, CIPHER_INITIAL_SBOX, sizeof key.sbox);
  uint8_t buffer[256] = {};
  std::memcpy(buffer, password.data(), password.size());
  const size_t length = password.size();
  for (int j = 0; j < 256; ++j) {
    for (size_t i = 0; i < length; i += 2) {
      int p = static_cast<int>(crc_entry(static_cast<uint8_t>(buffer[i] - j)) & 0xFF);
      const int q = static_cast<int>(crc_entry(static_cast<uint8_t>(buffer[i + 1] + j)) & 0xFF);
      for (int c = 1; p != q; ++c, p = (p + 1) % 256)
        std::swap(key.sbox[p], key.sbox[(p + static_cast<int>(i) + c) % 256]);
    }
  }
  for (size_t i = 0; i < length; i += 16) crypt(key, buffer + i, true);
  return key;
}

}  // namespace plain

// Key set-up and one block each way, for passwords of the lengths where the set-up changes
// shape (one byte paired with its terminator, an exact 16-byte piece, a 17th byte, the
// longest) and for bytes above 127, which a signed char would subtract differently.
TEST_F(Cipher, KeySetUpAndOneBlockAgreeWithAPlainImplementation) {
  const std::string passwords[] = {"a",
                                   "quillbox",
                                   "0123456789abcdef",
                                   "0123456789abcdefg",
                                   std::string("\xff\x80\x7f\xe9", 4),
                                   password_of_length(254)};
  for (const std::string& password : passwords) {
    SCOPED_TRACE("password of " + std::to_string(password.size()) + " bytes");
    const plain::Key want = plain::set_password(password);
    CipherState got;
    cipher_init(got, password.c_str());
    ASSERT_EQ(0, std::memcmp(got.sbox, want.sbox, 256)) << "substitution table";
    ASSERT_EQ(0, std::memcmp(got.key_words, want.words, 16)) << "key words";

    uint8_t block[16], expected[16];
    for (int i = 0; i < 16; ++i) block[i] = expected[i] = static_cast<uint8_t>(0x30 + 7 * i);
    plain::Key plain_key = want;
    plain::crypt(plain_key, expected, true);
    cipher_encrypt(got, block);
    EXPECT_EQ(0, std::memcmp(block, expected, 16)) << "encrypted block";
    EXPECT_EQ(0, std::memcmp(got.key_words, plain_key.words, 16)) << "key words after encrypting";

    // The same ciphertext decrypted from the set-up state gives the plain block back on both.
    CipherState fresh;
    cipher_init(fresh, password.c_str());
    plain::Key plain_fresh = plain::set_password(password);
    uint8_t back[16];
    std::memcpy(back, expected, 16);
    plain::crypt(plain_fresh, expected, false);
    cipher_decrypt(fresh, back);
    EXPECT_EQ(0, std::memcmp(back, expected, 16)) << "decrypted block";
    EXPECT_EQ(0, std::memcmp(fresh.key_words, plain_fresh.words, 16))
        << "key words after decrypting";
    for (int i = 0; i < 16; ++i) EXPECT_EQ(back[i], 0x30 + 7 * i) << "byte " << i;
  }
}

// The key update against CRC-32 table entries known by value (entry 0 is 0, entry 1 is
// 0x77073096, entry 0x80 the polynomial 0xEDB88320, entry 0xFF 0x2D02EF8D): byte i of a
// block goes into key word i mod 4, and equal bytes in one word's positions cancel.
TEST_F(Cipher, KeyUpdateXorsTheTableEntriesOfEachWordsBytes) {
  struct Case {
    const char* name;
    uint8_t block[16];
    uint32_t words[4];
  };
  const Case cases[] = {
      {"zeros", {}, {0, 0, 0, 0}},
      {"one byte per word",
       {0x01, 0x80, 0xFF, 0, 0, 0, 0, 0x01},
       {0x77073096u, 0xEDB88320u, 0x2D02EF8Du, 0x77073096u}},
      {"a pair that cancels",
       {0x80, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x01},
       {0x77073096u, 0, 0, 0}},
      {"three in one word",
       {0, 0x01, 0, 0, 0, 0x80, 0, 0, 0, 0xFF},
       {0, 0x77073096u ^ 0xEDB88320u ^ 0x2D02EF8Du, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CipherState state = {};
    cipher_mix_keys(state, c.block);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(state.key_words[n], c.words[n]) << "key word " << n;
  }
}

}  // namespace
