// The RAR 2.0 cipher: key set-up, block operations and the running key, and encrypted
// entries through rar_extract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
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

}  // namespace
