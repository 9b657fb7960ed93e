// Micro benchmarks of the extraction library's parts. They reach into the library's private
// state (unpack_state.h), so they follow its internal calls; the macro benchmarks in
// extract.cpp only use the public rar_extract.
//
//   BM_Crc32/library_1MiB, BM_Crc32/zlib_1MiB   the output check of every call, next to zlib's
//   BM_Crc32/table_build                        the table that every call rebuilds
//   BM_WindowSetup/malloc_clear_free            the 1 MiB window of every compressed entry
//   BM_DecodeSymbol/quick, /limits              main-table symbols through the direct lookup
//                                               and through the plain limit search
//   BM_MatchCopy/d<distance>_l<length>          copy_match in a ring window written all round
//   BM_MatchCopy/ahead/d<distance>_l<length>    copy_match before the chain has come round
//                                               the window: the ahead path of most matches
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_data.h"
#include "rarfile_testing.h"
#include "unpack_state.h"

namespace {

Bytes random_block(size_t n, uint64_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    b[i] = static_cast<unsigned char>(seed >> 56);
  }
  return b;
}

constexpr size_t MIB = 1u << 20;

void bm_crc32_library(benchmark::State& state) {
  const Bytes data = random_block(MIB, 1);
  crc32_build_table();
  const uint32_t want =
      static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  if (~crc32_update(0xFFFFFFFFu, data.data(), data.size()) != want) {
    state.SkipWithError("library CRC-32 differs from zlib's");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32_update(0xFFFFFFFFu, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void bm_crc32_zlib(benchmark::State& state) {
  const Bytes data = random_block(MIB, 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void bm_crc32_table(benchmark::State& state) {
  for (auto _ : state) {
    crc32_build_table();
    benchmark::ClobberMemory();
  }
}

void bm_window_setup(benchmark::State& state) {
  for (auto _ : state) {
    unsigned char* w = static_cast<unsigned char*>(std::malloc(WINDOW_BYTES));
    std::memset(w, 0, WINDOW_BYTES);
    benchmark::DoNotOptimize(w);
    benchmark::ClobberMemory();
    std::free(w);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WINDOW_BYTES);
}

// A main table as real data leaves it: the last one that decoding the text built.
DecodeTable<MAIN_SYMBOLS> text_table;
bool text_table_ready = false;

// Random bits decoded through a complete code give each symbol with probability 2^-length,
// the mix the code was built for.
constexpr size_t SYMBOL_STREAM_BYTES = 64 * 1024;

template <bool QUICK>
void bm_decode_symbol(benchmark::State& state) {
  if (!text_table_ready) {
    state.SkipWithError("no table from the text archive");
    return;
  }
  Bytes stream = random_block(SYMBOL_STREAM_BYTES + 8, 7);
  // Both paths must agree on the whole stream before either is timed.
  uint32_t pos_a = 0, bit_a = 0, pos_b = 0, bit_b = 0;
  while (pos_a < SYMBOL_STREAM_BYTES) {
    const uint32_t a = decode_at(text_table, stream.data(), pos_a, bit_a);
    const uint32_t b =
        decode_from_limits(text_table, bits_peek(stream.data(), pos_b, bit_b), pos_b, bit_b);
    if (a != b || pos_a != pos_b || bit_a != bit_b) {
      state.SkipWithError("direct lookup and limit search disagree");
      return;
    }
  }
  int64_t symbols = 0;
  for (auto _ : state) {
    uint32_t pos = 0, bit = 0, sum = 0;
    while (pos < SYMBOL_STREAM_BYTES) {
      if constexpr (QUICK)
        sum += decode_at(text_table, stream.data(), pos, bit);
      else
        sum += decode_from_limits(text_table, bits_peek(stream.data(), pos, bit), pos, bit);
      ++symbols;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(symbols);
}

// copy_match as the LZ loop makes a match (copy_match_at_state), at one distance and length,
// the window position wrapping through the ring. ahead: the window has not been written all
// round, so that the copy may write past the match (window.h); else every place is written.
void bm_match_copy(benchmark::State& state, uint32_t distance, uint32_t length, bool ahead) {
  Bytes win = random_block(WINDOW_BYTES, 3);
  UnpackState& s = unpack_state;
  s.window = win.data();
  s.win_pos = 0;
  s.flush_pos = 0;
  s.win_full = ahead ? 0 : 1;
  dest_size = INT32_MAX;
  for (auto _ : state) {
    copy_match_at_state(length, distance);
    if (dest_size < (1 << 20)) dest_size = INT32_MAX;
  }
  benchmark::DoNotOptimize(win.data());
  s.window = nullptr;
  s.win_full = 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

}  // namespace

void register_micro_benchmarks(Subject* text) {
  benchmark::RegisterBenchmark("BM_Crc32/library_1MiB", bm_crc32_library)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_Crc32/zlib_1MiB", bm_crc32_zlib)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_Crc32/table_build", bm_crc32_table);
  benchmark::RegisterBenchmark("BM_WindowSetup/malloc_clear_free", bm_window_setup)
      ->Unit(benchmark::kMicrosecond);

  if (text) {
    const Encoded& e = encoded(*text, Coding::rar_lz);
    if (e.error.empty() &&
        rar_extract_once(e.bytes, text->entry_name, static_cast<uint32_t>(text->data.size()))) {
      text_table = unpack_state.main_table;
      text_table_ready = true;
    }
  }
  benchmark::RegisterBenchmark("BM_DecodeSymbol/quick", bm_decode_symbol<true>);
  benchmark::RegisterBenchmark("BM_DecodeSymbol/limits", bm_decode_symbol<false>);

  static constexpr uint32_t copies[][2] = {{1, 5},      {2, 3},       {3, 8},   {5, 32},
                                           {8, 32},     {64, 4},      {64, 16}, {300, 32},
                                           {4096, 100}, {200000, 260}};
  for (const bool ahead : {false, true})
    for (const auto& c : copies)
      benchmark::RegisterBenchmark((std::string(ahead ? "BM_MatchCopy/ahead/d" : "BM_MatchCopy/d") +
                                    std::to_string(c[0]) + "_l" + std::to_string(c[1]))
                                       .c_str(),
                                   bm_match_copy, c[0], c[1], ahead);
}
