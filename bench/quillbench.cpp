// quillbench: every benchmark of the extraction library and the archiver in one program.
//
//   quillbench corpus DIR          writes the generated corpus (datagen.h) into DIR
//   quillbench extract [FLAGS]     rar_extract next to zlib's inflate and libdeflate on the
//                                  corpus and the tunes, the tune latencies, the call overhead
//                                  and the micro benchmarks (Google Benchmark; extract.cpp)
//   quillbench micro [FLAGS]       the micro benchmarks alone (CRC-32, window set-up, symbol
//                                  decoding, match copies) and the call overhead: extract
//                                  with a filter, unless FLAGS give one of their own
//   quillbench tunes [FLAGS]       the disk's own work: one rar_extract per tune, page faults,
//                                  rarpack's decode weights, real modules (tunes.cpp)
//   quillbench ab OLD.so NEW.so ARCHIVE ROUNDS NAME...
//                                  two builds of the library call by call (ab.cpp; the
//                                  shared objects come from scripts/bench-ab.sh)
//
// scripts/bench.sh, bench-compare.sh and bench-ab.sh drive it; bench/notes.md says which
// figure each decision rests on and which command measures it again. Timings are reported,
// never judged.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quillbench.h"

namespace {

const char MICRO_FILTER[] =
    "--benchmark_filter=^BM_(Crc32|WindowSetup|DecodeSymbol|MatchCopy|CallOverhead)/";

int usage(FILE* out) {
  std::fprintf(
      out,
      "usage: quillbench corpus DIR\n"
      "       quillbench extract [--corpus=DIR] [--prepared=DIR] [--profile=CODING:SUBJECT]"
      " [--benchmark_...]\n"
      "       quillbench micro [--benchmark_...]\n"
      "       quillbench tunes [--rounds=N | --faults=N | --modules=DIR | --pack_choices=LEVEL |"
      " --profile=PATH] ...\n"
      "       quillbench ab OLD.so NEW.so ARCHIVE ROUNDS NAME...\n"
      "The flags of each are described at the head of bench/<subcommand>.cpp.\n");
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(stderr);
  const std::string command = argv[1];
  if (command == "-h" || command == "--help") return usage(stdout);
  // The subcommand's name stands in for the program's name.
  int sub_argc = argc - 1;
  char** sub_argv = argv + 1;
  if (command == "corpus") return corpus_main(sub_argc, sub_argv);
  if (command == "extract") return extract_main(sub_argc, sub_argv);
  if (command == "tunes") return tunes_main(sub_argc, sub_argv);
  if (command == "ab") return ab_main(sub_argc, sub_argv);
  if (command == "micro") {
    std::vector<char*> args(sub_argv, sub_argv + sub_argc);
    bool filtered = false;
    for (char* a : args) filtered |= std::strncmp(a, "--benchmark_filter=", 19) == 0;
    std::string filter = MICRO_FILTER;
    if (!filtered) args.push_back(filter.data());
    args.push_back(nullptr);
    return extract_main(static_cast<int>(args.size()) - 1, args.data());
  }
  std::fprintf(stderr, "quillbench: unknown subcommand %s\n", command.c_str());
  return usage(stderr);
}
