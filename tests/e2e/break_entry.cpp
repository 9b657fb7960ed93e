// break_entry: copies a RAR 2.x archive with one byte of one entry's packed data
// inverted, so that this entry fails its CRC-32 check (or its decoding) while every other
// entry still extracts. For the test build of the program whose first tune is broken.
//
//   break_entry IN OUT ENTRY_INDEX
//
// Block layout walked here: the 7-byte marker, then blocks that each start with
// HEAD_CRC (2 bytes), HEAD_TYPE (1), HEAD_FLAGS (2), HEAD_SIZE (2). A file block (type
// 0x74) goes on with PACK_SIZE (4), and its packed data follows the HEAD_SIZE bytes of its
// header; other blocks carry ADD_SIZE (4) after HEAD_SIZE when flag 0x8000 is set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

static uint32_t le(const std::vector<unsigned char>& b, size_t at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | b.at(at + i);
  return value;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: break_entry IN OUT ENTRY_INDEX\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<unsigned char> archive{std::istreambuf_iterator<char>(in), {}};
  const long wanted = std::strtol(argv[3], nullptr, 10);

  size_t at = 7;  // past the marker
  long entry = 0;
  while (at + 7 <= archive.size()) {
    const unsigned type = archive[at + 2];
    const unsigned flags = le(archive, at + 3, 2);
    const uint32_t head_size = le(archive, at + 5, 2);
    uint32_t data_size = 0;
    if (type == 0x74)
      data_size = le(archive, at + 7, 4);
    else if (flags & 0x8000)
      data_size = le(archive, at + 7, 4);
    if (type == 0x74 && entry++ == wanted) {
      if (data_size == 0) break;
      archive.at(at + head_size + data_size / 2) ^= 0xFF;
      std::ofstream out(argv[2], std::ios::binary);
      out.write(reinterpret_cast<const char*>(archive.data()), archive.size());
      return out.good() ? 0 : 1;
    }
    at += head_size + data_size;
  }
  std::fprintf(stderr, "break_entry: no entry %ld with packed data\n", wanted);
  return 1;
}
