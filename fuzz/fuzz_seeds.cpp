// Writes the fuzz target's seed corpus: archives from our own archiver in every mode (stored,
// LZ, audio with 1 to 4 channels, solid chains, encryption), plus hand-laid archives with the
// other block types and broken fields. Each seed carries the target's request prefix.
// With a second directory, it also writes the seeds of the two-call target (rar_sequence):
// each seed followed by the next one, both as bytes.
//
//   fuzz_seeds DIRECTORY [SEQUENCE_DIRECTORY]
#include <cstdio>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "rar_writer.h"

namespace {

// Words are picked by a linear congruential generator with a fixed seed, so every run gives the
// same text; whole words are appended until there are at least n bytes, and the tail is then cut
// to exactly n.
std::vector<unsigned char> text_bytes(size_t n) {
  static const char* words[] = {"pattern ", "sample ", "loop ", "tracker ", "note ",
                                "C-4 ",     "volume ", "the ",  "and ",     "envelope\n"};
  std::vector<unsigned char> out;
  uint32_t x = 1;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    // Only the high bits pick the word, since the low bits of this generator repeat with short
    // periods.
    const std::string w = words[(x >> 16) % 10];
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(n);
  return out;
}

// The samples are interleaved, so byte i belongs to channel i % channels. Each channel has its own
// phase, which steps by 3 + c, so channels must be 1 to 4.
std::vector<unsigned char> pcm_bytes(size_t n, int channels) {
  std::vector<unsigned char> out(n);
  int phase[4] = {0, 40, 80, 120};
  for (size_t i = 0; i < n; ++i) {
    const int c = static_cast<int>(i % channels);
    phase[c] += 3 + c;
    // This is a triangle wave of period 256. For example, phase 130 is at or above 128, so it
    // falls: 127 - 2 = 125.
    const int tri = (phase[c] & 255) < 128 ? (phase[c] & 127) : 127 - (phase[c] & 127);
    // The sum can be negative and wraps in the byte. For example, tri 0 on channel 0 gives -128,
    // which is stored as 128.
    out[i] = static_cast<unsigned char>(tri * 2 - 128 + (c * 17));
  }
  return out;
}

// This is xorshift32 from a fixed nonzero seed (a zero state would stay zero). Each byte takes the
// low 8 bits of the state.
std::vector<unsigned char> random_bytes(size_t n) {
  std::vector<unsigned char> out(n);
  uint32_t x = 0x9E3779B9u;
  for (auto& b : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<unsigned char>(x);
  }
  return out;
}

// Numbers the seed files in the order they are written.
int written = 0;
// Keeps every single seed, so the pairs can be built after all of them exist.
std::vector<std::vector<unsigned char>> all_seeds;

bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The file is closed even after a short write; the result is true only if both the write and the
  // close succeed.
  return std::fclose(f) == 0 && ok;
}

bool write_seed(const std::string& dir, const std::string& name, const std::string& password,
                const std::vector<unsigned char>& image) {
  std::vector<unsigned char> seed;
  // Only bit 0 is ever set here, so these seeds never ask for the plain loops.
  seed.push_back(password.empty() ? 0 : 1);
  seed.push_back(static_cast<unsigned char>(name.size()));
  seed.insert(seed.end(), name.begin(), name.end());
  if (!password.empty()) {
    seed.push_back(static_cast<unsigned char>(password.size()));
    seed.insert(seed.end(), password.begin(), password.end());
  }
  seed.insert(seed.end(), image.begin(), image.end());
  all_seeds.push_back(seed);
  return write_file(dir + "/seed_" + std::to_string(written++), seed);
}

// Two requests as bytes: the mode byte 0, the first one's length, both requests.
bool write_sequence_seeds(const std::string& dir) {
  bool ok = true;
  // Each seed is paired with the next, and the last with the first; a lone seed is paired with
  // itself.
  for (size_t i = 0; i < all_seeds.size(); ++i) {
    const std::vector<unsigned char>& first = all_seeds[i];
    const std::vector<unsigned char>& second = all_seeds[(i + 1) % all_seeds.size()];
    // The first request's length is written low byte first. For example, a 300-byte first request
    // gives 44, 1.
    std::vector<unsigned char> seed = {0, static_cast<unsigned char>(first.size()),
                                       static_cast<unsigned char>(first.size() >> 8)};
    seed.insert(seed.end(), first.begin(), first.end());
    seed.insert(seed.end(), second.begin(), second.end());
    ok = write_file(dir + "/pair_" + std::to_string(i), seed) && ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: fuzz_seeds DIRECTORY [SEQUENCE_DIRECTORY]\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;

  std::vector<PackEntry> entries = {
      {"docs\\readme.txt", text_bytes(3000)},
      {"samples\\mono.pcm", pcm_bytes(2500, 1)},
      {"samples\\stereo.pcm", pcm_bytes(2500, 2)},
      {"samples\\quad.pcm", pcm_bytes(2400, 4)},
      {"noise.bin", random_bytes(700)},
      {"empty", {}},
  };
  struct Variant {
    int level;
    bool solid;
    const char* password;
    PackMode mode;
  } variants[] = {
      {0, false, "", PackMode::Auto},
      {3, false, "", PackMode::Auto},
      {5, false, "", PackMode::Lz},
      {3, false, "", PackMode::Audio},
      {1, true, "", PackMode::Auto},
      {5, true, "", PackMode::Audio},
      {3, false, "pw", PackMode::Auto},
      {0, false, "secret", PackMode::Auto},
      {3, true, "longer password", PackMode::Auto},
  };
  for (const auto& v : variants) {
    PackOptions options;
    options.level = v.level;
    options.solid = v.solid;
    options.password = v.password;
    options.mode = v.mode;
    std::vector<unsigned char> image;
    std::string error;
    // Any build failure stops the program with 1 before the later variants are written.
    if (!rarpack_build(entries, options, image, nullptr, &error)) {
      std::fprintf(stderr, "fuzz_seeds: %s\n", error.c_str());
      return 1;
    }
    // Ask for the last entry of a solid chain (everything before it is decoded), and for
    // one early entry otherwise.
    for (const char* want : {"samples/stereo.pcm", "noise.bin"})
      ok = write_seed(dir, want, v.password, image) && ok;
  }

  using test_archive::Builder;
  using test_archive::bytes_of;
  {
    // An unusual block with data lies between two files, and the second file's header CRC is given
    // explicitly, so the walk has to step across that block to reach "two".
    Builder b(0, 20);
    b.file({.name = "one", .packed = bytes_of("first")})
        .block(0x75, FLAG_DATA_FOLLOWS, 9, 2)
        .file({.name = "two", .packed = bytes_of("second"), .header_crc = 0x4242})
        .end_block();
    ok = write_seed(dir, "two", "", b.bytes()) && ok;
  }
  {
    Builder b;
    // A subheader block with data comes before the only file.
    b.block(TYPE_SUBHEADER, FLAG_DATA_FOLLOWS, 3).file({.name = "x", .packed = bytes_of("x")});
    ok = write_seed(dir, "x", "", b.bytes()) && ok;
  }
  // A bare literal image that holds no blocks made by the builder.
  ok = write_seed(dir, "x", "", bytes_of("RE~^old archive")) && ok;
  std::printf("fuzz_seeds: %d seeds in %s\n", written, dir.c_str());
  // The pairs are written only after every single seed exists in all_seeds.
  if (argc == 3) {
    ok = write_sequence_seeds(argv[2]) && ok;
    std::printf("fuzz_seeds: %zu pairs in %s\n", all_seeds.size(), argv[2]);
  }
  // A failed write does not stop the remaining writes; it only turns the exit status into 1.
  return ok ? 0 : 1;
}
