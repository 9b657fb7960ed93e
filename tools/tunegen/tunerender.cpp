// tunerender: plays a module through libopenmpt (default settings, 44.1 kHz stereo 16-bit,
// one pass up to the song's loop point) and writes the result as a WAV file, so the tunes
// can be listened to and looked at. libopenmpt's dither is turned off so that a render is
// repeatable byte for byte.
//
//   tunerender <module> <output.wav>
//   tunerender --dump <module>      prints the order list and every pattern as text
//   tunerender --help
//
// Prints the module type, the duration libopenmpt reports, the peak level and any line
// that libopenmpt logged while loading. A wrong command line prints the usage on standard
// error with status 2.
#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "quillbox_version.h"

static void put_u32(std::ofstream& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.put(char((v >> (8 * i)) & 0xFF));
}
static void put_u16(std::ofstream& out, uint16_t v) {
  out.put(char(v & 0xFF));
  out.put(char(v >> 8));
}

static int dump(const std::vector<char>& data) {
  openmpt::module mod(data);
  std::printf("%s (%s), %d channels\norders:", mod.get_metadata("title").c_str(),
              mod.get_metadata("type").c_str(), mod.get_num_channels());
  for (int o = 0; o < mod.get_num_orders(); ++o) std::printf(" %d", mod.get_order_pattern(o));
  std::printf("\n");
  for (int p = 0; p < mod.get_num_patterns(); ++p) {
    std::printf("pattern %d\n", p);
    for (int r = 0; r < mod.get_pattern_num_rows(p); ++r) {
      std::printf("%02d", r);
      for (int c = 0; c < mod.get_num_channels(); ++c)
        std::printf("|%s", mod.format_pattern_row_channel(p, r, c, 13).c_str());
      std::printf("\n");
    }
  }
  return 0;
}

static std::vector<char> read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

static const char USAGE[] =
    "usage: tunerender <module> <output.wav>\n"
    "       tunerender --dump <module>\n";

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::printf(
          "%s\nRenders a module with libopenmpt (44.1 kHz stereo 16-bit, no dither, one pass\n"
          "up to its loop point) to a WAV file and prints its type, duration, peak and\n"
          "what libopenmpt logged; --dump prints the order list and the patterns.\n",
          USAGE);
      return 0;
    }
    if (arg == "--version") {
      std::printf("tunerender %s\n", QUILLBOX_VERSION);
      return 0;
    }
    if (arg.size() > 1 && arg[0] == '-' && !(i == 1 && arg == "--dump")) {
      std::fprintf(stderr, "tunerender: unknown option %s\n%s", arg.c_str(), USAGE);
      return 2;
    }
  }
  if (argc == 3 && std::string(argv[1]) == "--dump") {
    std::vector<char> data = read_all(argv[2]);
    if (data.empty()) {
      std::fprintf(stderr, "tunerender: cannot read %s\n", argv[2]);
      return 1;
    }
    try {
      return dump(data);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tunerender: %s\n", e.what());
      return 1;
    }
  }
  if (argc != 3) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  std::vector<char> data = read_all(argv[1]);
  if (data.empty()) {
    std::fprintf(stderr, "tunerender: cannot read %s\n", argv[1]);
    return 1;
  }
  try {
    std::ostringstream log;
    openmpt::module mod(data, log, {{"dither", "0"}});
    constexpr int RATE = 44100;
    std::vector<int16_t> pcm;
    std::vector<int16_t> buf(2 * 4096);
    for (;;) {
      size_t frames = mod.read_interleaved_stereo(RATE, 4096, buf.data());
      if (frames == 0) break;
      pcm.insert(pcm.end(), buf.begin(), buf.begin() + std::ptrdiff_t(2 * frames));
    }
    int peak = 0;
    size_t clipped = 0;
    for (int16_t v : pcm) {
      peak = std::max(peak, std::abs(int(v)));
      if (v == 32767 || v == -32768) ++clipped;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    const uint32_t data_bytes = uint32_t(pcm.size() * 2);
    out.write("RIFF", 4);
    put_u32(out, 36 + data_bytes);
    out.write("WAVEfmt ", 8);
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, 2);
    put_u32(out, RATE);
    put_u32(out, RATE * 4);
    put_u16(out, 4);
    put_u16(out, 16);
    out.write("data", 4);
    put_u32(out, data_bytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(data_bytes));
    std::printf("type %s\nduration %.2f s\npeak %d (%.2f dBFS)\nclipped %zu\n",
                mod.get_metadata("type").c_str(), mod.get_duration_seconds(), peak,
                peak ? 20.0 * std::log10(peak / 32768.0) : -999.0, clipped);
    if (!log.str().empty()) std::printf("log:\n%s", log.str().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tunerender: %s\n", e.what());
    return 1;
  }
  return 0;
}
