// quillbench extract: how fast the extraction library decodes, next to zlib's inflate and
// libdeflate run in the same process on the same bytes.
//
// For every subject (a generated corpus file, or one of the 29 tunes):
//   BM_Extract/<coding>/<subject>   rar_extract of a one-entry archive that rarpack wrote:
//                                   default, lz (forced), audio (forced, sample data only),
//                                   stored (level 0)
//   BM_ZlibInflate/<subject>        inflate of compress2 level 9 data
//   BM_Libdeflate/<subject>         libdeflate_zlib_decompress of level 12 data
// Throughput is output bytes per second. Every call of every decoder produces a new malloc'd
// buffer, as the program's use of rar_extract does; rar_extract's own per-call costs (1 MiB
// window allocated and cleared for a compressed entry, CRC-32 table and CRC-32 of the output,
// two debug log lines) are all inside the timed call. The peers set up their state per call
// too (inflateInit/inflateEnd, libdeflate_alloc/free_decompressor) and check their stream's
// Adler-32. Before timing, each benchmark decodes once and compares bytes, and skips with an
// error when they differ.
//
//   BM_TuneLatency/<path>           one rar_extract of a tune from the program's tune archive
//                                   (non-solid, default level): the wait a user feels
//   BM_TuneLatency/all_29           all 29 in table order (what extract mode decodes)
//   BM_CallOverhead/lz_64B          rar_extract of a 64-byte entry: the fixed cost per call
//   BM_CallOverhead/lz_64B_log_off  the same with the debug log off
// and micro benchmarks of the decoder's parts (micro.cpp).
//
// Extra flags, before Google Benchmark's own:
//   --corpus=DIR         generated corpus (quillbench corpus); default <build>/corpus
//   --tunes=DIR          tune files; default <source>/res/tunes
//   --tsv=FILE           the tune table; default <source>/res/tunes.tsv
//   --tune_archive=FILE  the program's archive; default <source>/res/tunes.rar (built from
//                        the tunes with rarpack's defaults when absent)
//   --log=FILE           where the library's debug log goes (truncated per benchmark);
//                        default <build>/extract_debug_log.txt
//   --prepared=DIR       keep the archives and streams made here, and reuse them
//   --profile=CODING:SUBJECT --profile_calls=N
//                        no benchmarks: decode SUBJECT N times through profiled_call(), for
//                        valgrind --tool=callgrind --toggle-collect=profiled_call
// Timings are only reported, never judged here; scripts/bench.sh prints medians and ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_data.h"
#include "quillbench.h"
#include "micro.h"
#include "rar_state.h"
#include "rar_writer.h"
#include "rarfile.h"

namespace {

std::string log_path = QUILLBOX_BINARY_DIR "/extract_debug_log.txt";

// A fresh, empty debug log for the library: every rar_extract appends its two lines to it,
// at the real cost, without touching the log of the program (/tmp/debug_unrar.txt).
void fresh_log() {
  log_open(log_path.c_str());
  extract_first_call = 0;
}

bool is_rar(Coding c) { return c != Coding::zlib9 && c != Coding::deflate12; }

bool decode_once(Coding coding, const Bytes& coded, const Subject& subject) {
  switch (coding) {
    case Coding::zlib9: return zlib_inflate_once(coded, subject.data.size());
    case Coding::deflate12: return libdeflate_once(coded, subject.data.size());
    default:
      return rar_extract_once(coded, subject.entry_name,
                              static_cast<uint32_t>(subject.data.size()));
  }
}

void bm_decode(benchmark::State& state, Subject* subject, Coding coding) {
  const Encoded& e = encoded(*subject, coding);
  if (!e.error.empty()) {
    state.SkipWithError(("cannot prepare: " + e.error).c_str());
    return;
  }
  fresh_log();
  const std::string wrong = check_decode(*subject, coding, e.bytes);
  if (!wrong.empty()) {
    state.SkipWithError(wrong.c_str());
    return;
  }
  for (auto _ : state) {
    if (!decode_once(coding, e.bytes, *subject)) {
      state.SkipWithError("decoder failed inside the timed loop");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(subject->data.size()));
  state.counters["packed_pct"] =
      subject->data.empty() ? 0.0 : 100.0 * e.bytes.size() / subject->data.size();
  if (is_rar(coding) && e.audio_share >= 0) state.counters["audio_pct"] = 100.0 * e.audio_share;
  if (is_rar(coding) && e.table_blocks >= 0) state.counters["table_blocks"] = e.table_blocks;
  if (is_rar(coding) && e.stored) state.counters["stored_entry"] = 1;
}

std::string benchmark_name(Coding coding, const Subject& s) {
  switch (coding) {
    case Coding::zlib9: return "BM_ZlibInflate/" + s.label;
    case Coding::deflate12: return "BM_Libdeflate/" + s.label;
    default: return std::string("BM_Extract/") + coding_name(coding) + "/" + s.label;
  }
}

void register_subject(Subject* s) {
  for (int i = 0; i < CODING_COUNT; ++i) {
    const Coding coding = static_cast<Coding>(i);
    if (coding == Coding::rar_audio && !s->audio_like) continue;
    benchmark::RegisterBenchmark(benchmark_name(coding, *s).c_str(), bm_decode, s, coding)
        ->Unit(benchmark::kMicrosecond);
  }
}

// ---------------------------------------------------------------- the program's tune archive
struct TuneArchive {
  Bytes image;
  std::string source;              // where the image came from
  std::vector<std::string> names;  // entry names in table order
  std::vector<uint32_t> sizes;     // their unpacked sizes
};
TuneArchive tune_archive;

// Checks t.image: every tune extracts (which checks its stored CRC-32) and equals its file
// where the file is known. Fills names and sizes; returns "" or what is wrong.
std::string verify_tune_archive(TuneArchive& t, const std::vector<std::string>& paths,
                                const std::vector<const Subject*>& tunes) {
  t.names.clear();
  t.sizes.clear();
  fresh_log();
  for (const std::string& path : paths) {
    MemoryArchive image{t.image.data(), static_cast<uint32_t>(t.image.size()), 0};
    unsigned char* out = nullptr;
    uint32_t size = 0;
    const std::string name = archive_name_of(path);
    const int ok = rar_extract(&out, &size, name.c_str(), &image, nullptr);
    std::string wrong = ok ? "" : std::string("rar_extract failed: ") + rar_last_failure();
    for (const Subject* s : tunes)
      if (ok && s->entry_name == name &&
          (s->data.size() != size || std::memcmp(s->data.data(), out, size) != 0))
        wrong = "differs from the tune file";
    std::free(out);
    if (!wrong.empty()) {
      t.names.clear();
      t.sizes.clear();
      return path + ": " + wrong;
    }
    t.names.push_back(name);
    t.sizes.push_back(size);
  }
  return "";
}

// Reads the program's archive; when it is missing or does not match the tune files, builds
// one the way the program's archive is built (rarpack's defaults: non-solid, default level).
void prepare_tune_archive(const std::string& archive_path, const std::vector<std::string>& paths,
                          const std::vector<const Subject*>& tunes) {
  TuneArchive& t = tune_archive;
  std::string note;
  if (read_file(archive_path, t.image)) {
    const std::string wrong = verify_tune_archive(t, paths, tunes);
    if (wrong.empty()) {
      t.source = archive_path;
      return;
    }
    note = " (" + archive_path + " not used: " + wrong + ")";
  } else {
    note = " (" + archive_path + " not found)";
  }
  t.image.clear();
  if (tunes.size() != paths.size() || tunes.empty()) return;
  std::vector<PackEntry> entries;
  for (const Subject* s : tunes) {
    PackEntry e;
    e.name = s->entry_name;
    e.data = s->data;
    entries.push_back(std::move(e));
  }
  std::string error;
  if (!rarpack_build(entries, PackOptions{}, t.image, nullptr, &error)) {
    std::fprintf(stderr, "quillbench extract: cannot build the tune archive: %s\n", error.c_str());
    return;
  }
  const std::string wrong = verify_tune_archive(t, paths, tunes);
  if (!wrong.empty()) {
    std::fprintf(stderr, "quillbench extract: the tune archive built here fails: %s\n",
                 wrong.c_str());
    return;
  }
  t.source = "built by rarpack from the tune files with its defaults" + note;
}

void bm_tune_latency(benchmark::State& state, size_t index) {
  const TuneArchive& t = tune_archive;
  fresh_log();
  for (auto _ : state) {
    if (!rar_extract_once(t.image, t.names[index], t.sizes[index])) {
      state.SkipWithError("rar_extract failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * t.sizes[index]);
}

void bm_all_tunes(benchmark::State& state) {
  const TuneArchive& t = tune_archive;
  fresh_log();
  int64_t bytes = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < t.names.size(); ++i) {
      if (!rar_extract_once(t.image, t.names[i], t.sizes[i])) {
        state.SkipWithError("rar_extract failed");
        return;
      }
      bytes += t.sizes[i];
    }
  }
  state.SetBytesProcessed(bytes);
}

// ---------------------------------------------------------------- fixed cost per call
// A 64-byte LZ entry: what every call costs whatever its size (debug log lines, CRC-32
// table, 1 MiB window allocated and cleared, one table block). Repetitive, so that rarpack
// compresses it rather than storing it.
const char TINY_TEXT[] = "tick tock, tick tock, tick tock, tick tock, tick tock, tick tock";
static_assert(sizeof TINY_TEXT - 1 == 64);
Subject tiny_subject;

void bm_call_overhead(benchmark::State& state) {
  if (encoded(tiny_subject, Coding::rar_lz).stored) {
    state.SkipWithError("rarpack stored the small entry instead of compressing it");
    return;
  }
  bm_decode(state, &tiny_subject, Coding::rar_lz);
}

// The same call with the debug log off (it could not be created), to show what its two
// lines cost; the program always has it on when /tmp is writable.
void bm_call_overhead_no_log(benchmark::State& state) {
  const Encoded& e = encoded(tiny_subject, Coding::rar_lz);
  fresh_log();
  const std::string wrong =
      e.error.empty() ? e.stored ? "rarpack stored the small entry instead of compressing it"
                                 : check_decode(tiny_subject, Coding::rar_lz, e.bytes)
                      : e.error;
  if (!wrong.empty()) {
    state.SkipWithError(wrong.c_str());
    return;
  }
  log_open("/nonexistent-directory/rarbench_log.txt");
  for (auto _ : state) {
    if (!decode_once(Coding::rar_lz, e.bytes, tiny_subject)) {
      state.SkipWithError("rar_extract failed");
      break;
    }
  }
  fresh_log();
}

// ---------------------------------------------------------------- the callgrind mode
}  // namespace

// The one function that the callgrind mode collects: one decode of the prepared bytes.
extern "C" __attribute__((noinline)) int profiled_call(int coding, const Bytes* coded,
                                                       const Subject* subject) {
  return decode_once(static_cast<Coding>(coding), *coded, *subject) ? 1 : 0;
}

namespace {

int run_profile(const std::string& request, long calls,
                std::vector<std::unique_ptr<Subject>>& subjects) {
  const size_t colon = request.find(':');
  const std::string coding_text = request.substr(0, colon);
  const std::string label = colon == std::string::npos ? "" : request.substr(colon + 1);
  int coding = -1;
  for (int i = 0; i < CODING_COUNT; ++i)
    if (coding_text == coding_name(static_cast<Coding>(i))) coding = i;
  Subject* subject = nullptr;
  for (auto& s : subjects)
    if (s->label == label) subject = s.get();
  if (coding < 0 || !subject) {
    std::fprintf(
        stderr,
        "quillbench extract: --profile=CODING:SUBJECT, CODING one of default lz audio stored zlib9 "
        "deflate12, SUBJECT a corpus file name or tunes/<path>\n");
    return 2;
  }
  const Encoded& e = encoded(*subject, static_cast<Coding>(coding));
  fresh_log();
  const std::string wrong =
      e.error.empty() ? check_decode(*subject, static_cast<Coding>(coding), e.bytes) : e.error;
  if (!wrong.empty()) {
    std::fprintf(stderr, "quillbench extract: %s: %s\n", request.c_str(), wrong.c_str());
    return 1;
  }
  for (long i = 0; i < calls; ++i) {
    if (!profiled_call(coding, &e.bytes, subject)) {
      std::fprintf(stderr, "quillbench extract: %s: decoder failed\n", request.c_str());
      return 1;
    }
  }
  std::printf("profile %s bytes=%zu calls=%ld packed=%zu\n", request.c_str(), subject->data.size(),
              calls, e.bytes.size());
  return 0;
}


}  // namespace

int extract_main(int argc, char** argv) {
  std::string corpus_dir = QUILLBOX_BINARY_DIR "/corpus";
  std::string tunes_dir = QUILLBOX_SOURCE_DIR "/res/tunes";
  std::string tsv_path = QUILLBOX_SOURCE_DIR "/res/tunes.tsv";
  std::string tune_archive_path = QUILLBOX_SOURCE_DIR "/res/tunes.rar";
  std::string profile, profile_calls = "10";
  take_flag(argc, argv, "--corpus", corpus_dir);
  take_flag(argc, argv, "--tunes", tunes_dir);
  take_flag(argc, argv, "--tsv", tsv_path);
  take_flag(argc, argv, "--tune_archive", tune_archive_path);
  take_flag(argc, argv, "--log", log_path);
  take_flag(argc, argv, "--prepared", prepared_dir);
  take_flag(argc, argv, "--profile", profile);
  take_flag(argc, argv, "--profile_calls", profile_calls);
  fresh_log();

  std::string corpus_note, tunes_note;
  std::vector<std::unique_ptr<Subject>> subjects = load_corpus(corpus_dir, &corpus_note);
  const size_t corpus_count = subjects.size();
  std::vector<std::string> tune_paths;
  for (auto& t : load_tunes(tsv_path, tunes_dir, tune_paths, &tunes_note))
    subjects.push_back(std::move(t));

  if (!profile.empty()) return run_profile(profile, std::atol(profile_calls.c_str()), subjects);

  for (auto& s : subjects) register_subject(s.get());

  std::vector<const Subject*> tunes;
  for (size_t i = corpus_count; i < subjects.size(); ++i) tunes.push_back(subjects[i].get());
  prepare_tune_archive(tune_archive_path, tune_paths, tunes);
  if (!tune_archive.names.empty()) {
    for (size_t i = 0; i < tune_archive.names.size(); ++i)
      benchmark::RegisterBenchmark(("BM_TuneLatency/" + tune_paths[i]).c_str(), bm_tune_latency, i)
          ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_TuneLatency/all_29", bm_all_tunes)
        ->Unit(benchmark::kMillisecond);
  }

  tiny_subject.label = tiny_subject.entry_name = "tiny.txt";
  tiny_subject.data.assign(TINY_TEXT, TINY_TEXT + sizeof TINY_TEXT - 1);
  benchmark::RegisterBenchmark("BM_CallOverhead/lz_64B", bm_call_overhead)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_CallOverhead/lz_64B_log_off", bm_call_overhead_no_log)
      ->Unit(benchmark::kMicrosecond);

  Subject* text = nullptr;
  for (size_t i = 0; i < corpus_count; ++i)
    if (subjects[i]->label == "text.txt") text = subjects[i].get();
  register_micro_benchmarks(text);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("corpus",
                              corpus_dir + (corpus_note.empty() ? "" : " (" + corpus_note + ")"));
  benchmark::AddCustomContext("tunes", std::to_string(subjects.size() - corpus_count) + " from " +
                                           tunes_dir +
                                           (tunes_note.empty() ? "" : " (" + tunes_note + ")"));
  benchmark::AddCustomContext("tune_archive",
                              tune_archive.names.empty() ? "none" : tune_archive.source);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
