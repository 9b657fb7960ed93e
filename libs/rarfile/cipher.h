// The RAR 2.0 entry cipher: a 16-byte block cipher of 32 rounds over a password-permuted
// substitution table, with four 32-bit key words that every processed block changes further
// (the ciphertext of each block is mixed into them). Blocks of one entry therefore have to be
// processed in order, from the entry's first packed byte.
//
// Two layers:
//   - the explicit-state core (CipherState and cipher_init/encrypt/decrypt), for the archiver
//     and for tests that want two independent streams;
//   - the module-level calls on one static CipherState, used by the extraction library's
//     packed-data reader.
//
// Every call reads crc32_table (rar_state.h): crc32_build_table() must have run before.
// A block is 16 bytes read as four little-endian 32-bit words.
#pragma once

#include <cstdint>

struct CipherState {
  uint32_t key_words[4];  // the running key; changed by every block encrypted or decrypted
  uint8_t sbox[256];      // the password's substitution table, a permutation of 0..255
};

// The values that the RAR 2.0 encryption starts from, before a password is applied.
extern const uint32_t CIPHER_INITIAL_KEY_WORDS[4];
extern const uint8_t CIPHER_INITIAL_SBOX[256];

// Sets key_words and sbox from the password alone (zero-terminated, 1..254 bytes).
void cipher_init(CipherState& state, const char* password);
// Encrypts 16 bytes in place, then mixes the ciphertext into the key words.
void cipher_encrypt(CipherState& state, unsigned char* block16);
// Decrypts 16 bytes in place, then mixes the ciphertext (the bytes as they were) into the
// key words.
void cipher_decrypt(CipherState& state, unsigned char* block16);
// Mixes 16 bytes into the key words: key word n ^= crc32_table[byte 4g + n] for g = 0..3.
void cipher_mix_keys(CipherState& state, const unsigned char* block16);

// Module-level calls on the library's one cipher state.
void cipher_set_password(const char* password);
void cipher_encrypt_block(unsigned char* block);
void cipher_decrypt_block(unsigned char* block);
void cipher_update_keys(const unsigned char* block);
// The library's cipher state, for inspection by tests.
extern CipherState cipher_state;
