// quillbench tunes: the disk's own work, one rar_extract per tune, next to zlib's inflate
// (level 9) and libdeflate (level 12) of the same tune, and the same comparison on module files of
// one's own.
//
// Modes (flags in any order):
//   (default)          every tune of the tune archive: per round, each tune is decoded by
//                      rar_extract, zlib and libdeflate in turn (the order of the three
//                      rotates from round to round, and the tunes come in another
//                      order each round); --rounds rounds (31) after one warm-up
//                      round. Prints per tune the median time of each decoder and the ratios
//                      zlib/rar and libdeflate/rar (above 1: rar_extract is faster), then the
//                      totals (the sum of the tunes' medians, and the median of the rounds'
//                      sums) and the tunes with the lowest ratios. Times are the thread's CPU
//                      time (user and system).
//   --modules=DIR      the same for every file under DIR (tracker modules, say), each packed
//                      by itself with rarpack in LZ mode, and all of them concatenated as one
//                      entry ("mix"); the module files are the subjects, not the tunes.
//                      With --weights=W1,W2,... every file is packed with each (labels [1],
//                      [2], ...; no mix), all timed in the same rounds.
//   --faults=N         N rar_extract calls over the tunes after a warm-up; prints the minor
//                      and major page faults per call (getrusage).
//   --pack_choices=LEVEL [--gzip_bytes=N] [--weights=T:A,T:A,...]
//                      the tune archive built in process by rarpack at LEVEL (mode auto) with
//                      each of several decode weights, next to the --archive as it is (PackOptions::decode_weights): its size
//                      (and its share of N, the tunes' gzip -9 size), table blocks, audio
//                      share, LZ symbols, and the tunes' decoding time and ratios, side by
//                      side; T:A is a table-block charge in bits and an audio charge in 1/16
//                      bit a byte, and the optional L:P:R:S:N after it the charges per LZ
//                      symbol in 1/16 bit (literal, repeat, recent, short, new match).
//   --profile=PATH --calls=N
//                      only N rar_extract calls of one tune (PATH "all": of each tune in
//                      turn), inside profiled_tune(), for
//                      valgrind --tool=callgrind --toggle-collect=profiled_tune
// Other flags:
//   --archive=FILE     the tune archive (default <source>/res/tunes.rar)
//   --tsv=FILE         the tune table (default <source>/res/tunes.tsv)
//   --tunes=DIR        the tune files (default <source>/res/tunes)
//   --log=FILE         the library's debug log (default <build>/tunes_debug_log.txt):
//                      every call writes its lines there, at the real cost
//   --rounds=N         rounds of the timed modes (default 31)
//
// The archive image is handed over as the program hands it: one MemoryArchive record that
// points at the image, passed to every call, with no copy per call. Each call of each decoder
// makes a new malloc'd buffer and frees it; the peers set up and free their state per call
// and check their Adler-32, as rar_extract checks its CRC-32. Every decode is checked against
// the tune's bytes once before anything is timed. Timings are reported, never judged.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench_data.h"
#include "quillbench.h"
#include "rar_state.h"
#include "rar_writer.h"
#include "rarfile.h"

namespace {

// One thing to decode three ways: its bytes, the archive that holds it, and the peers' streams.
struct Case {
  std::string label;
  std::string entry_name;
  Bytes data;
  Bytes archive;  // a RAR archive that holds entry_name (empty: the tune archive)
  Bytes zlib;     // compress2 level 9
  Bytes deflate;  // libdeflate level 12
  MemoryArchive image{};
};

bool extract(Case& c) {
  unsigned char* out = nullptr;
  uint32_t size = 0;
  const int ok = rar_extract(&out, &size, c.entry_name.c_str(), &c.image, nullptr);
  std::free(out);
  return ok == 1 && size == c.data.size();
}

std::string check(Case& c) {
  unsigned char* out = nullptr;
  uint32_t size = 0;
  if (rar_extract(&out, &size, c.entry_name.c_str(), &c.image, nullptr) != 1)
    return std::string("rar_extract failed: ") + rar_last_failure();
  const bool same = size == c.data.size() && std::memcmp(out, c.data.data(), size) == 0;
  std::free(out);
  if (!same) return "rar_extract gave other bytes";
  Subject s;
  s.data = c.data;
  std::string wrong = check_decode(s, Coding::zlib9, c.zlib);
  if (wrong.empty()) wrong = check_decode(s, Coding::deflate12, c.deflate);
  return wrong;
}

Bytes peer_stream(const Bytes& data, Coding coding, const std::string& prepared_name) {
  Subject s;
  s.label = prepared_name;
  s.data = data;
  const Encoded& e = encoded(s, coding);
  return e.bytes;
}

// What a timed run comes to: the sums of the medians (rar, zlib, libdeflate) and the lowest
// per-case ratios.
struct Summary {
  double sums[3] = {0, 0, 0};
  double worst_zlib = 0, worst_ldf = 0;
};

// Times every case with all three decoders, interleaved; prints the table (unless quiet) and
// the totals.
int time_cases(std::vector<Case>& cases, int rounds, const char* what, Summary* summary = nullptr,
               bool quiet = false) {
  for (Case& c : cases) {
    const std::string wrong = check(c);
    if (!wrong.empty()) {
      std::fprintf(stderr, "quillbench tunes: %s: %s\n", c.label.c_str(), wrong.c_str());
      return 1;
    }
  }
  const size_t n = cases.size();
  // The totals leave out a last case that holds all the others (the modules' mix).
  const size_t summed = n > 1 && cases.back().label.rfind("mix", 0) == 0 ? n - 1 : n;
  std::vector<std::vector<double>> t[3];  // [decoder][case][round], seconds
  for (auto& d : t) d.assign(n, {});
  std::vector<double> totals[3];
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::mt19937 shuffler(19);
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up
    double sum[3] = {0, 0, 0};
    // Each round visits the cases in another order (a fixed sequence of shuffles), so that
    // no case always comes right after the same one: a 3.9 MB decode (the modules' mix)
    // leaves the caches cold for whatever follows it, and the first module used to pay for
    // that in every round.
    if (round >= 0) std::shuffle(order.begin(), order.end(), shuffler);
    for (const size_t i : order) {
      const bool counted = i < summed;
      Case& c = cases[i];
      for (int k = 0; k < 3; ++k) {
        const int d = (k + (round < 0 ? 0 : round)) % 3;
        const double start = thread_cpu_seconds();
        bool ok;
        if (d == 0)
          ok = extract(c);
        else if (d == 1)
          ok = zlib_inflate_once(c.zlib, c.data.size());
        else
          ok = libdeflate_once(c.deflate, c.data.size());
        const double took = thread_cpu_seconds() - start;
        if (!ok) {
          std::fprintf(stderr, "quillbench tunes: %s: decoder %d failed inside the timed loop\n",
                       c.label.c_str(), d);
          return 1;
        }
        if (round >= 0) t[d][i].push_back(took), sum[d] += counted ? took : 0;
      }
    }
    if (round >= 0)
      for (int d = 0; d < 3; ++d) totals[d].push_back(sum[d]);
  }

  if (!quiet) {
    std::printf(
        "%s: medians of %d interleaved rounds, microseconds of CPU time per call; ratio = peer "
        "time / "
        "rar time (above 1: rar_extract is faster)\n",
        what, rounds);
    std::printf("%-32s %8s %9s %9s %9s %9s %9s\n", "subject", "bytes", "rar", "zlib9", "ldeflate12",
                "zlib/rar", "ldf/rar");
  }
  double worst_zlib = 1e9, worst_ldf = 1e9;
  std::string worst_zlib_label, worst_ldf_label;
  for (size_t i = 0; i < n; ++i) {
    const double r = median(t[0][i]), z = median(t[1][i]), l = median(t[2][i]);
    if (!quiet)
      std::printf("%-32s %8zu %9.1f %9.1f %9.1f %9.2f %9.2f\n", cases[i].label.c_str(),
                  cases[i].data.size(), r * 1e6, z * 1e6, l * 1e6, z / r, l / r);
    if (z / r < worst_zlib) worst_zlib = z / r, worst_zlib_label = cases[i].label;
    if (l / r < worst_ldf) worst_ldf = l / r, worst_ldf_label = cases[i].label;
  }
  double sums[3] = {0, 0, 0};
  for (int d = 0; d < 3; ++d)
    for (size_t i = 0; i < summed; ++i) sums[d] += median(t[d][i]);
  if (summary) {
    for (int d = 0; d < 3; ++d) summary->sums[d] = sums[d];
    summary->worst_zlib = worst_zlib;
    summary->worst_ldf = worst_ldf;
  }
  if (quiet) return 0;
  std::printf("%-32s %8s %9.1f %9.1f %9.1f %9.2f %9.2f\n",
              summed < n ? "total w/o mix (sum of medians)" : "total (sum of the medians)", "",
              sums[0] * 1e6, sums[1] * 1e6, sums[2] * 1e6, sums[1] / sums[0], sums[2] / sums[0]);
  const double r = median(totals[0]), z = median(totals[1]), l = median(totals[2]);
  std::printf("%-32s %8s %9.1f %9.1f %9.1f %9.2f %9.2f\n",
              summed < n ? "total w/o mix (median of rounds)" : "total (median of round totals)",
              "", r * 1e6, z * 1e6, l * 1e6, z / r, l / r);
  std::printf("lowest zlib/rar: %.2f (%s); lowest libdeflate/rar: %.2f (%s)\n", worst_zlib,
              worst_zlib_label.c_str(), worst_ldf, worst_ldf_label.c_str());
  return 0;
}

// Every regular file under dir, sorted by path.
void list_files(const std::string& dir, std::vector<std::string>& out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      list_files(path, out);
    else if (S_ISREG(st.st_mode))
      out.push_back(path);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The tunes of the program's archive, in table order, each with its own peer streams.
Bytes tune_image;  // the program's tune archive, one image for every tune

bool load_tune_cases(const std::string& archive_path, const std::string& tsv,
                     const std::string& tunes_dir, std::vector<Case>& cases) {
  if (!read_file(archive_path, tune_image)) {
    std::fprintf(stderr, "quillbench tunes: cannot read %s\n", archive_path.c_str());
    return false;
  }
  std::vector<std::string> paths;
  std::string note;
  auto tunes = load_tunes(tsv, tunes_dir, paths, &note);
  if (tunes.size() != paths.size() || tunes.empty()) {
    std::fprintf(stderr, "quillbench tunes: tunes missing: %s\n", note.c_str());
    return false;
  }
  cases.resize(tunes.size());
  for (size_t i = 0; i < tunes.size(); ++i) {
    Case& c = cases[i];
    c.label = paths[i];
    c.entry_name = tunes[i]->entry_name;
    c.data = tunes[i]->data;
    c.zlib = peer_stream(c.data, Coding::zlib9, c.label);
    c.deflate = peer_stream(c.data, Coding::deflate12, c.label);
  }
  return true;
}

// Points each case's record at its archive (after the vector has stopped moving).
void bind_images(std::vector<Case>& cases) {
  for (Case& c : cases) {
    const Bytes& bytes = c.archive.empty() ? tune_image : c.archive;
    c.image = MemoryArchive{bytes.data(), static_cast<uint32_t>(bytes.size()), 0};
  }
}

// "T:A[:L:P:R:S:N],...": decode weights (PackOptions::decode_weights), one set per comma.
std::vector<DecodeWeights> parse_weights(const std::string& text) {
  std::vector<DecodeWeights> out;
  const char* p = text.c_str();
  unsigned t = 0, a = 0;
  int used = 0;
  while (std::sscanf(p, "%u:%u%n", &t, &a, &used) == 2) {
    DecodeWeights w{t, a};
    p += used;
    for (unsigned& k : w.symbol_sixteenths) {
      unsigned v = 0;
      if (*p != ':' || std::sscanf(p + 1, "%u%n", &v, &used) != 1) break;
      k = v;
      p += 1 + used;
    }
    out.push_back(w);
    if (*p != ',') break;
    ++p;
  }
  return out;
}

bool pack_lz(Case& c, const DecodeWeights& weights) {
  PackEntry e;
  e.name = c.entry_name;
  e.data = c.data;
  PackOptions options;
  options.mode = PackMode::Lz;
  options.decode_weights = weights;
  std::string error;
  if (!rarpack_build({e}, options, c.archive, nullptr, &error)) {
    std::fprintf(stderr, "quillbench tunes: %s: rarpack: %s\n", c.label.c_str(), error.c_str());
    return false;
  }
  c.zlib = peer_stream(c.data, Coding::zlib9, c.label);
  c.deflate = peer_stream(c.data, Coding::deflate12, c.label);
  return true;
}

// The modules under dir, each packed with each of weights (label "[k] name" when there are
// several; the mix only with one).
bool load_module_cases(const std::string& dir, const std::vector<DecodeWeights>& weights,
                       std::vector<Case>& cases) {
  std::vector<std::string> files;
  list_files(dir, files);
  if (weights.size() > 1) {
    for (size_t k = 0; k < weights.size(); ++k) {
      size_t packed = 0, unpacked = 0;
      for (const std::string& path : files) {
        Case c;
        if (!read_file(path, c.data) || c.data.empty()) continue;
        char tag[24];
        std::snprintf(tag, sizeof tag, "[%zu] ", k + 1);
        c.label = tag;
        c.label += base_name(path);
        c.entry_name = "module.bin";
        if (!pack_lz(c, weights[k])) return false;
        packed += c.archive.size();
        unpacked += c.data.size();
        cases.push_back(std::move(c));
      }
      std::printf("[%zu] weights %u:%u:%u:%u:%u:%u:%u: %zu files, %zu bytes, archives %zu bytes\n",
                  k + 1, weights[k].table_block_bits, weights[k].audio_byte_sixteenths,
                  weights[k].symbol_sixteenths[0], weights[k].symbol_sixteenths[1],
                  weights[k].symbol_sixteenths[2], weights[k].symbol_sixteenths[3],
                  weights[k].symbol_sixteenths[4], cases.size() / (k + 1), unpacked, packed);
    }
    return !cases.empty();
  }
  Case mix;
  mix.label = "mix (all of them as one entry)";
  mix.entry_name = "mix.bin";
  for (const std::string& path : files) {
    Case c;
    if (!read_file(path, c.data) || c.data.empty()) continue;
    c.label = base_name(path);
    c.entry_name = "module.bin";
    if (!pack_lz(c, weights[0])) return false;
    mix.data.insert(mix.data.end(), c.data.begin(), c.data.end());
    cases.push_back(std::move(c));
  }
  if (cases.empty()) {
    std::fprintf(stderr, "quillbench tunes: no files under %s\n", dir.c_str());
    return false;
  }
  if (!pack_lz(mix, weights[0])) return false;
  cases.push_back(std::move(mix));
  return true;
}

// Size and decoding time of the tune archive as rarpack builds it with each of several
// decode weights, side by side. Every archive is built first; then each round decodes each
// tune from every archive, each call after one of a peer (zlib and libdeflate in turn), in
// an order that rotates from round to round, so that the load of a shared machine falls on
// all choices alike.
int compare_pack_choices(std::vector<Case>& cases, int level, int rounds, long gzip_bytes,
                         const std::string& weights_text) {
  std::vector<DecodeWeights> choices = {{0, 0},    {100, 0},  {200, 0}, {400, 0}, {0, 8},
                                        {0, 16},   {0, 24},   {0, 32},  {200, 8}, {200, 16},
                                        {400, 16}, {200, 32}, {3200, 0}};
  if (!weights_text.empty()) choices = parse_weights(weights_text);
  std::vector<PackEntry> entries;
  for (const Case& c : cases) {
    PackEntry e;
    e.name = c.entry_name;
    e.data = c.data;
    entries.push_back(std::move(e));
  }
  // The archive given by --archive (res/tunes.rar by default) comes first, as it is.
  const size_t nc = choices.size() + 1;
  std::vector<Bytes> images(nc);
  std::vector<PackStats> stats(nc);
  images[0] = tune_image;
  choices.insert(choices.begin(), DecodeWeights{});
  for (size_t k = 1; k < nc; ++k) {
    PackOptions options;
    options.level = level;
    options.decode_weights = choices[k];
    std::string error;
    if (!rarpack_build(entries, options, images[k], &stats[k], &error)) {
      std::fprintf(stderr, "quillbench tunes: rarpack: %s\n", error.c_str());
      return 1;
    }
  }
  // Every archive must give every tune's bytes before anything is timed.
  for (size_t k = 0; k < nc; ++k) {
    for (Case& c : cases) {
      c.archive = images[k];
      c.image = MemoryArchive{c.archive.data(), static_cast<uint32_t>(c.archive.size()), 0};
      const std::string wrong = check(c);
      if (!wrong.empty()) {
        std::fprintf(stderr, "quillbench tunes: choice %zu: %s: %s\n", k + 1, c.label.c_str(),
                     wrong.c_str());
        return 1;
      }
    }
  }
  const size_t nt = cases.size();
  const size_t nd = nc + 2;  // decoders: one per archive, then zlib and libdeflate
  std::vector<MemoryArchive> records(nc);
  for (size_t k = 0; k < nc; ++k)
    records[k] = MemoryArchive{images[k].data(), static_cast<uint32_t>(images[k].size()), 0};
  std::vector<std::vector<std::vector<double>>> t(nd, std::vector<std::vector<double>>(nt));
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up
    for (size_t i = 0; i < nt; ++i) {
      Case& c = cases[i];
      // Every rar_extract call comes right after a peer's call (zlib and libdeflate in
      // turn), as in the default mode, never right after another rar_extract call of the
      // same tune (which found its caches and branch history warmer: the archives' times
      // came out closer to each other in the default mode than back to back).
      const size_t r0 = static_cast<size_t>(round < 0 ? 0 : round);
      for (size_t j = 0; j < 2 * nc; ++j) {
        const size_t d = j % 2 == 0 ? nc + (j / 2 + r0) % 2 : (j / 2 + r0) % nc;
        const double start = thread_cpu_seconds();
        bool ok;
        if (d < nc) {
          c.image = records[d];
          ok = extract(c);
        } else if (d == nc) {
          ok = zlib_inflate_once(c.zlib, c.data.size());
        } else {
          ok = libdeflate_once(c.deflate, c.data.size());
        }
        const double took = thread_cpu_seconds() - start;
        if (!ok) {
          std::fprintf(stderr, "quillbench tunes: %s: decoder %zu failed inside the timed loop\n",
                       c.label.c_str(), d);
          return 1;
        }
        if (round >= 0) t[d][i].push_back(took);
      }
    }
  }
  std::vector<double> med_zlib(nt), med_ldf(nt);
  double sum_zlib = 0, sum_ldf = 0;
  for (size_t i = 0; i < nt; ++i) {
    med_zlib[i] = median(t[nc][i]);
    med_ldf[i] = median(t[nc + 1][i]);
    sum_zlib += med_zlib[i];
    sum_ldf += med_ldf[i];
  }
  std::printf(
      "the tune archive as rarpack -m%d --mode=auto builds it with each decode weight; times are "
      "sums "
      "of the tunes' medians over %d rounds, every choice and both peers interleaved (CPU time); "
      "zlib %.0f us, libdeflate %.0f us\n",
      level, rounds, sum_zlib * 1e6, sum_ldf * 1e6);
  std::printf("%8s %8s %-19s %9s %7s %7s %7s %7s %8s %8s %8s %8s %8s %8s %8s  %s\n", "table",
              "audio/16", "symbols/16 L:P:R:S:N", "bytes", "/gzip9", "tables", "t.bytes", "audio%",
              "literals", "matches", "rar us", "zlib/rar", "ldf/rar", "min zlib", "min ldf",
              "lowest ldf/rar");
  for (size_t k = 0; k < nc; ++k) {
    const DecodeWeights& w = choices[k];
    const PackStats& st = stats[k];
    double sum = 0, worst_zlib = 1e9, worst_ldf = 1e9;
    std::string worst_label;
    for (size_t i = 0; i < nt; ++i) {
      const double r = median(t[k][i]);
      sum += r;
      worst_zlib = std::min(worst_zlib, med_zlib[i] / r);
      if (med_ldf[i] / r < worst_ldf) worst_ldf = med_ldf[i] / r, worst_label = cases[i].label;
    }
    uint64_t audio = 0, total = 0;
    for (uint64_t n : st.audio_bytes) audio += n;
    for (const Case& c : cases) total += c.data.size();
    uint64_t matches = st.repeat_matches + st.short_matches + st.new_matches;
    for (uint64_t n : st.recent_matches) matches += n;
    char symbols[64];
    std::snprintf(symbols, sizeof symbols, "%u:%u:%u:%u:%u", w.symbol_sixteenths[0],
                  w.symbol_sixteenths[1], w.symbol_sixteenths[2], w.symbol_sixteenths[3],
                  w.symbol_sixteenths[4]);
    if (k == 0) {
      std::printf(
          "%-37s %9zu %7.4f %48s %8.0f %8.3f %8.3f %8.2f %8.2f  %s\n", "(--archive, as it is)",
          images[k].size(),
          gzip_bytes > 0 ? static_cast<double>(images[k].size()) / static_cast<double>(gzip_bytes)
                         : 0.0,
          "", sum * 1e6, sum_zlib / sum, sum_ldf / sum, worst_zlib, worst_ldf, worst_label.c_str());
      continue;
    }
    std::printf(
        "%8u %8u %-19s %9zu %7.4f %7llu %7llu %6.1f%% %8llu %8llu %8.0f %8.3f %8.3f %8.2f %8.2f  "
        "%s\n",
        w.table_block_bits, w.audio_byte_sixteenths, symbols, images[k].size(),
        gzip_bytes > 0 ? static_cast<double>(images[k].size()) / static_cast<double>(gzip_bytes)
                       : 0.0,
        static_cast<unsigned long long>(st.lz_table_blocks + st.audio_table_blocks),
        static_cast<unsigned long long>(st.table_bits / 8),
        100.0 * static_cast<double>(audio) / static_cast<double>(total),
        static_cast<unsigned long long>(st.literals), static_cast<unsigned long long>(matches),
        sum * 1e6, sum_zlib / sum, sum_ldf / sum, worst_zlib, worst_ldf, worst_label.c_str());
  }
  for (Case& c : cases) c.archive.clear();
  bind_images(cases);
  return 0;
}

}  // namespace

// The one function that the callgrind mode collects.
extern "C" __attribute__((noinline)) int profiled_tune(void* c) {
  return extract(*static_cast<Case*>(c)) ? 1 : 0;
}

int tunes_main(int argc, char** argv) {
  std::string archive = QUILLBOX_SOURCE_DIR "/res/tunes.rar";
  std::string tsv = QUILLBOX_SOURCE_DIR "/res/tunes.tsv";
  std::string tunes_dir = QUILLBOX_SOURCE_DIR "/res/tunes";
  std::string log = QUILLBOX_BINARY_DIR "/tunes_debug_log.txt";
  std::string rounds_text = "31", modules, faults, profile, calls = "10";
  take_flag(argc, argv, "--archive", archive);
  take_flag(argc, argv, "--tsv", tsv);
  take_flag(argc, argv, "--tunes", tunes_dir);
  take_flag(argc, argv, "--log", log);
  take_flag(argc, argv, "--rounds", rounds_text);
  take_flag(argc, argv, "--modules", modules);
  take_flag(argc, argv, "--faults", faults);
  take_flag(argc, argv, "--profile", profile);
  take_flag(argc, argv, "--calls", calls);
  take_flag(argc, argv, "--prepared", prepared_dir);
  std::string pack_choices, gzip_bytes = "0";
  take_flag(argc, argv, "--pack_choices", pack_choices);
  take_flag(argc, argv, "--gzip_bytes", gzip_bytes);
  std::string weights;
  take_flag(argc, argv, "--weights", weights);
  if (argc > 1) {
    std::fprintf(stderr,
                 "quillbench tunes: unknown argument %s (see the head of bench/tunes.cpp)\n",
                 argv[1]);
    return 2;
  }
  // The library's debug log, on and fresh, as in the program after its first call.
  log_open(log.c_str());
  extract_first_call = 0;
  const int rounds = std::max(1, std::atoi(rounds_text.c_str()));

  std::vector<Case> cases;
  if (!modules.empty()) {
    std::vector<DecodeWeights> w = parse_weights(weights);
    if (w.empty()) w.push_back(DecodeWeights{});
    if (!load_module_cases(modules, w, cases)) return 1;
    bind_images(cases);
    return time_cases(cases, rounds,
                      ("modules under " + modules + ", each packed in LZ mode").c_str());
  }
  if (!load_tune_cases(archive, tsv, tunes_dir, cases)) return 1;
  bind_images(cases);

  if (!pack_choices.empty())
    return compare_pack_choices(cases, std::atoi(pack_choices.c_str()), rounds,
                                std::atol(gzip_bytes.c_str()), weights);

  if (!profile.empty()) {
    bool found = false;
    for (Case& c : cases) {
      if (c.label != profile && profile != "all") continue;
      found = true;
      const std::string wrong = check(c);
      if (!wrong.empty()) {
        std::fprintf(stderr, "quillbench tunes: %s: %s\n", c.label.c_str(), wrong.c_str());
        return 1;
      }
      const long n = std::atol(calls.c_str());
      for (long i = 0; i < n; ++i)
        if (!profiled_tune(&c)) return 1;
      std::printf("profile %s bytes=%zu calls=%ld\n", c.label.c_str(), c.data.size(), n);
    }
    if (found) return 0;
    std::fprintf(stderr, "quillbench tunes: no tune %s\n", profile.c_str());
    return 2;
  }

  if (!faults.empty()) {
    const long n = std::atol(faults.c_str());
    for (Case& c : cases)  // warm-up: one call of each
      if (!extract(c)) return 1;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (long i = 0; i < n; ++i)
      if (!extract(cases[static_cast<size_t>(i) % cases.size()])) return 1;
    getrusage(RUSAGE_SELF, &after);
    std::printf(
        "page faults over %ld rar_extract calls (tunes in turn, after one warm-up call each): "
        "minor %ld (%.3f a call), major %ld\n",
        n, after.ru_minflt - before.ru_minflt,
        n ? static_cast<double>(after.ru_minflt - before.ru_minflt) / static_cast<double>(n) : 0.0,
        after.ru_majflt - before.ru_majflt);
    return 0;
  }

  std::printf("tune archive %s, %zu bytes\n", archive.c_str(), tune_image.size());
  return time_cases(cases, rounds, "the tunes, one rar_extract per tune");
}
