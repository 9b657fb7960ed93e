// The warble of a held note: how far its level swings at 3 to 8 Hz, the rate at which a
// swing is heard as a throb rather than as a swell. Shared by tunemeasure (notes played
// through libopenmpt) and the tests (sample data as it plays at note 60).
//
// The level is taken every 5 ms as the RMS of the 30 ms around it, in dB. A straight line
// through it is removed (a decaying note falls steadily; that is no throb), the ends are
// tapered, and the DFT keeps 3..8 Hz; the figure is the peak-to-peak swing of what remains,
// in dB. A steady tone gives a few tenths; a timbre sweep baked into a short loop gives 5 to
// 10.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tunegen {

inline double warble_db(const std::vector<float>& mono, double rate) {
  const double pi = 3.141592653589793;
  const size_t hop = size_t(std::lround(rate * 0.005));
  const size_t half = size_t(std::lround(rate * 0.015));
  if (hop == 0 || mono.size() < 2 * half + 64 * hop) return 0.0;
  std::vector<double> level;
  for (size_t c = half; c + half < mono.size(); c += hop) {
    double sum = 0.0;
    for (size_t i = c - half; i < c + half; ++i) sum += double(mono[i]) * double(mono[i]);
    level.push_back(10.0 * std::log10(std::max(sum / double(2 * half), 1e-10)));
  }
  const size_t n = level.size();
  // Least-squares line out.
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < n; ++i) {
    sx += double(i);
    sy += level[i];
    sxx += double(i) * double(i);
    sxy += double(i) * level[i];
  }
  const double slope = (double(n) * sxy - sx * sy) / std::max(double(n) * sxx - sx * sx, 1e-9);
  const double icept = (sy - slope * sx) / double(n);
  // Tukey taper: 10 % at each end.
  const size_t edge = n / 10;
  for (size_t i = 0; i < n; ++i) {
    double v = level[i] - (icept + slope * double(i));
    const size_t d = std::min(i, n - 1 - i);
    if (d < edge) v *= 0.5 - 0.5 * std::cos(pi * double(d) / double(edge));
    level[i] = v;
  }
  // Band 3..8 Hz of a curve sampled at 200 Hz.
  const double curve_rate = rate / double(hop);
  const size_t k_lo = size_t(std::ceil(3.0 * double(n) / curve_rate));
  const size_t k_hi = size_t(std::floor(8.0 * double(n) / curve_rate));
  std::vector<double> band(n, 0.0);
  for (size_t k = std::max<size_t>(k_lo, 1); k <= k_hi && k < n / 2; ++k) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
      const double a = 2.0 * pi * double(k) * double(i) / double(n);
      re += level[i] * std::cos(a);
      im -= level[i] * std::sin(a);
    }
    for (size_t i = 0; i < n; ++i) {
      const double a = 2.0 * pi * double(k) * double(i) / double(n);
      band[i] += 2.0 / double(n) * (re * std::cos(a) - im * std::sin(a));
    }
  }
  // Peak to peak away from the tapered ends.
  double lo = 1e9, hi = -1e9;
  for (size_t i = edge; i + edge < n; ++i) {
    lo = std::min(lo, band[i]);
    hi = std::max(hi, band[i]);
  }
  return hi > lo ? hi - lo : 0.0;
}

}  // namespace tunegen
