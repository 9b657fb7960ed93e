// The tunes' random numbers: SplitMix64 (a fixed algorithm, so that a tune's seed gives the same
// numbers with every compiler and standard library) and the draws that composing needs.
#pragma once

#include <cstdint>
#include <vector>

#include "splitmix64.h"

namespace tunegen {

class Rng : public SplitMix64 {
 public:
  using SplitMix64::SplitMix64;
  // Uniform in [0, 1).
  double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
  // Uniform in [-1, 1).
  double bipolar() { return 2.0 * uniform() - 1.0; }
  // Uniform integer in [lo, hi].
  int range(int lo, int hi) { return lo + int(next() % uint64_t(hi - lo + 1)); }
  bool chance(double p) { return uniform() < p; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[size_t(range(0, int(items.size()) - 1))];
  }
};

}  // namespace tunegen
