// SplitMix64: the one seeded generator of the tree (tunes, benchmark corpus, random test
// streams). Its algorithm is fixed, so a seed gives the same numbers with every compiler and
// standard library, and the committed tunes and benchmark data can be made again byte for byte.
// Users derive their own helpers (ranges, chances, doubles) from next().
#pragma once

#include <cstdint>

class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;  // advanced by the golden-ratio constant at every call
};
