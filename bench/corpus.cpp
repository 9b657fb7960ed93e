// quillbench corpus: writes the benchmark corpus (datagen.h) into a directory.
//
//   quillbench corpus <directory>
//
// The files are a pure function of the code: running it twice, anywhere, gives the same
// bytes. It prints one line per file with its size and CRC-32, so two corpora can be
// compared at a glance.
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "datagen.h"
#include "quillbench.h"

int corpus_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillbench corpus <directory>\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);  // may exist already; the writes below report real failures
  for (const datagen::CorpusFile& file : datagen::corpus()) {
    const std::string path = dir + "/" + file.name;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(file.data.data(), 1, file.data.size(), out) != file.data.size() ||
        std::fclose(out) != 0) {
      std::fprintf(stderr, "quillbench corpus: cannot write %s\n", path.c_str());
      return 1;
    }
    const uLong crc =
        crc32(crc32(0, nullptr, 0), file.data.data(), static_cast<uInt>(file.data.size()));
    std::printf("%-22s %8zu bytes  crc32 %08lx%s\n", file.name.c_str(), file.data.size(), crc,
                file.audio_like ? "  (audio-like)" : "");
  }
  return 0;
}
