// The ways crc32.cpp computes CRC-32, reachable one by one so that tests can hold them equal
// for every length and alignment. crc32_update (rar_state.h) picks the fastest this processor
// runs; other library code calls only crc32_update.
#ifndef QUILLBOX_RARFILE_CRC32_IMPL_H
#define QUILLBOX_RARFILE_CRC32_IMPL_H

#include <cstddef>
#include <cstdint>

// Table code ("slicing by 8"), portable; the only path on processors without carry-less
// multiplication and the path for short inputs everywhere.
uint32_t crc32_update_table(uint32_t value, const unsigned char* bytes, size_t count);

// 1 when this processor runs crc32_update_clmul, else 0 (always 0 off x86).
int crc32_clmul_supported();

// Folding with carry-less multiplication (PCLMULQDQ); any count, short inputs go to the table
// code. Call it only when crc32_clmul_supported() is 1; off x86 it is the table code.
uint32_t crc32_update_clmul(uint32_t value, const unsigned char* bytes, size_t count);

// 1 when this processor runs crc32_update_vclmul (AVX2 and VPCLMULQDQ), else 0 (always 0 off
// x86, and on Windows builds).
int crc32_vclmul_supported();

// The same folding two lanes per instruction on 256-bit registers; any count, shorter inputs go
// to crc32_update_clmul. Call it only when crc32_vclmul_supported() is 1.
uint32_t crc32_update_vclmul(uint32_t value, const unsigned char* bytes, size_t count);

using Crc32UpdateFn = uint32_t (*)(uint32_t value, const unsigned char* bytes, size_t count);

#endif
