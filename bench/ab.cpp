// quillbench ab: two builds of the extraction library side by side in one process, on the
// tunes.
//
//   quillbench ab OLD.so NEW.so ARCHIVE ROUNDS NAME...
//
// Each .so is one build of libs/rarfile with tune_ab_shim.cpp (scripts/bench-ab.sh makes
// them); both are loaded with RTLD_LOCAL, so each keeps its own decoder state. Every round
// extracts each named entry with both builds, one right after the other, the order
// alternating from call to call. The shared machine's noise (other work, frequency) then
// falls on both alike: per entry the median of the paired ratios NEW/OLD is far steadier
// than two separate runs of quillbench tunes. Times are the thread's CPU time per call. Reported,
// never judged.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_data.h"
#include "quillbench.h"
#include "rarfile.h"

namespace {

typedef int (*ExtractFn)(unsigned char**, uint32_t*, const char*, MemoryArchive*, const char*);

ExtractFn load(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "quillbench ab: %s\n", dlerror());
    return nullptr;
  }
  auto fn = reinterpret_cast<ExtractFn>(dlsym(handle, "tune_ab_extract"));
  if (!fn) std::fprintf(stderr, "quillbench ab: %s has no tune_ab_extract\n", path);
  return fn;
}

}  // namespace

int ab_main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: quillbench ab OLD.so NEW.so ARCHIVE ROUNDS NAME...\n");
    return 2;
  }
  const ExtractFn builds[2] = {load(argv[1]), load(argv[2])};
  if (!builds[0] || !builds[1]) return 1;
  std::ifstream file(argv[3], std::ios::binary);
  const std::vector<unsigned char> image((std::istreambuf_iterator<char>(file)), {});
  const int rounds = std::atoi(argv[4]);
  const std::vector<std::string> names(argv + 5, argv + argc);
  std::vector<std::vector<double>> times[2], ratios(names.size());
  for (auto& t : times) t.assign(names.size(), {});

  MemoryArchive archive{image.data(), static_cast<uint32_t>(image.size()), 0};
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < names.size(); ++i) {
      double t[2];
      for (int turn = 0; turn < 2; ++turn) {
        const int which = (round + static_cast<int>(i) + turn) & 1;
        unsigned char* out = nullptr;
        uint32_t size = 0;
        const double start = thread_cpu_seconds();
        const int ok = builds[which](&out, &size, names[i].c_str(), &archive, nullptr);
        t[which] = (thread_cpu_seconds() - start) * 1e6;  // microseconds
        std::free(out);
        if (ok != 1) {
          std::fprintf(stderr, "quillbench ab: %s failed with build %d\n", names[i].c_str(), which);
          return 1;
        }
      }
      times[0][i].push_back(t[0]);
      times[1][i].push_back(t[1]);
      ratios[i].push_back(t[1] / t[0]);
    }
  }
  std::printf("%-32s %9s %9s %9s\n", "entry", "old us", "new us", "new/old");
  double sums[2] = {0, 0};
  for (size_t i = 0; i < names.size(); ++i) {
    const double a = median(times[0][i]), b = median(times[1][i]);
    sums[0] += a;
    sums[1] += b;
    std::printf("%-32s %9.1f %9.1f %9.3f\n", names[i].c_str(), a, b, median(ratios[i]));
  }
  std::printf("%-32s %9.1f %9.1f %9.3f\n", "total (sums of medians)", sums[0], sums[1],
              sums[1] / sums[0]);
  return 0;
}
