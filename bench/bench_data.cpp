// Subjects, their codings and one-shot decodes for the benchmark (see bench_data.h).
#include "bench_data.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "datagen.h"
#include "rar_writer.h"
#include "rarfile.h"
#include "tunes_tsv.h"

// When not empty, encoded() first looks here for a coding written by an earlier run and stores
// each new successful coding here, so a later run can skip the encoding.
std::string prepared_dir;

// The name becomes part of a prepared file's name (prepared_path); "?" is returned only for a
// value outside the six listed codings.
const char* coding_name(Coding coding) {
  switch (coding) {
    case Coding::rar_default: return "default";
    case Coding::rar_lz: return "lz";
    case Coding::rar_audio: return "audio";
    case Coding::rar_stored: return "stored";
    case Coding::zlib9: return "zlib9";
    case Coding::deflate12: return "deflate12";
  }
  return "?";
}

// False only when the file cannot be opened or the read goes bad; an empty file gives an empty
// `out` and true.
bool read_file(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Truncates any earlier file; encoded() ignores the result, so a failed write only means the
// coding is made again next run.
static bool write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Turns the tune table's "folder/file.ext" into "folder\file.ext", the form load_tunes gives as
// the entry name inside the archive.
std::string archive_name_of(const std::string& path) {
  std::string name = path;
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

// ---------------------------------------------------------------- coding
static Encoded make_encoded(const Subject& subject, Coding coding) {
  // On any failure `bytes` is left empty and `error` holds a message, so callers can test `error`
  // alone.
  Encoded e;
  switch (coding) {
    case Coding::rar_default:
    case Coding::rar_lz:
    case Coding::rar_audio:
    case Coding::rar_stored: {
      PackEntry entry;
      entry.name = subject.entry_name;
      entry.data = subject.data;
      PackOptions options;  // default level, not solid, no password, mode chosen per block
      if (coding == Coding::rar_lz) options.mode = PackMode::Lz;
      if (coding == Coding::rar_audio) options.mode = PackMode::Audio;
      if (coding == Coding::rar_stored) options.level = 0;
      PackStats stats;
      // One entry per archive; a failure without a message from the packer still gets one, keeping
      // `error` non-empty on every failure.
      if (!rarpack_build({entry}, options, e.bytes, &stats, &e.error)) {
        e.bytes.clear();
        if (e.error.empty()) e.error = "rarpack_build failed";
        break;
      }
      uint64_t audio = 0;
      for (uint64_t n : stats.audio_bytes) audio += n;
      // The share of the input the packer coded as audio, e.g. 600 audio bytes of a 1,000-byte
      // subject give 0.6; an empty subject gives 0 and avoids dividing by zero.
      e.audio_share = subject.data.empty() ? 0.0 : static_cast<double>(audio) / subject.data.size();
      e.table_blocks = static_cast<double>(stats.lz_table_blocks + stats.audio_table_blocks);
      e.stored = stats.stored_entries > 0;
      break;
    }
    case Coding::zlib9: {
      // `bound` is both the buffer's capacity going in and the coded length coming out, so the
      // resize below trims the worst-case buffer to the real size.
      uLongf bound = compressBound(static_cast<uLong>(subject.data.size()));
      e.bytes.resize(bound);
      if (compress2(e.bytes.data(), &bound, subject.data.data(),
                    static_cast<uLong>(subject.data.size()), 9) != Z_OK) {
        e.bytes.clear();
        e.error = "compress2 failed";
        break;
      }
      e.bytes.resize(bound);
      break;
    }
    case Coding::deflate12: {
      // Level 12 is libdeflate's highest.
      libdeflate_compressor* c = libdeflate_alloc_compressor(12);
      if (!c) {
        e.error = "libdeflate_alloc_compressor failed";
        break;
      }
      e.bytes.resize(libdeflate_zlib_compress_bound(c, subject.data.size()));
      const size_t n = libdeflate_zlib_compress(c, subject.data.data(), subject.data.size(),
                                                e.bytes.data(), e.bytes.size());
      libdeflate_free_compressor(c);
      // A result of 0 means the output did not fit; resizing to 0 leaves `bytes` empty alongside
      // the message.
      e.bytes.resize(n);
      if (n == 0) e.error = "libdeflate_zlib_compress failed";
      break;
    }
  }
  return e;
}

static std::string prepared_path(const Subject& subject, Coding coding) {
  std::string name = subject.label;
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  return prepared_dir + "/" + coding_name(coding) + "__" + name;
}

// Memoised per subject and coding: first the subject's own slot, then a prepared file, then a
// fresh encoding. The returned reference lives as long as the Subject. A coding read back from a
// file carries only its bytes; its statistics stay as a fresh Encoded has them.
const Encoded& encoded(Subject& subject, Coding coding) {
  std::unique_ptr<Encoded>& slot = subject.encoded[static_cast<int>(coding)];
  if (slot) return *slot;
  // The slot is filled before encoding, so a failed encoding is remembered with its error and not
  // retried within the run.
  slot = std::make_unique<Encoded>();
  if (!prepared_dir.empty() && read_file(prepared_path(subject, coding), slot->bytes)) return *slot;
  *slot = make_encoded(subject, coding);
  // Only successful codings are written out, so a failure is never read back as if it were a valid
  // coding.
  if (!prepared_dir.empty() && slot->error.empty())
    write_file(prepared_path(subject, coding), slot->bytes);
  return *slot;
}

// ---------------------------------------------------------------- decoding
bool rar_extract_once(const Bytes& archive, const std::string& entry_name, uint32_t expect_bytes) {
  MemoryArchive image{archive.data(), static_cast<uint32_t>(archive.size()), 0};
  unsigned char* out = nullptr;
  uint32_t out_bytes = 0;
  const int ok = rar_extract(&out, &out_bytes, entry_name.c_str(), &image, nullptr);
  // Counts as good only with a result of 1 and exactly the expected size; the output is freed in
  // every case.
  const bool good = ok == 1 && out_bytes == expect_bytes;
  std::free(out);
  return good;
}

bool zlib_inflate_once(const Bytes& stream, size_t out_bytes) {
  // At least one byte is allocated, so an empty expected output still gets a buffer.
  unsigned char* out = static_cast<unsigned char*>(std::malloc(out_bytes ? out_bytes : 1));
  if (!out) return false;
  z_stream zs{};
  bool good = inflateInit(&zs) == Z_OK;
  if (good) {
    zs.next_in = const_cast<Bytef*>(stream.data());
    zs.avail_in = static_cast<uInt>(stream.size());
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(out_bytes);
    // One call with Z_FINISH must reach the stream's end and produce exactly `out_bytes`; output
    // that is short or would overflow fails.
    good = inflate(&zs, Z_FINISH) == Z_STREAM_END && zs.total_out == out_bytes;
    inflateEnd(&zs);
  }
  std::free(out);
  return good;
}

bool libdeflate_once(const Bytes& stream, size_t out_bytes) {
  unsigned char* out = static_cast<unsigned char*>(std::malloc(out_bytes ? out_bytes : 1));
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  // Either allocation failing makes the decode count as failed.
  bool good = out && d;
  if (good) {
    size_t actual = 0;
    good = libdeflate_zlib_decompress(d, stream.data(), stream.size(), out, out_bytes, &actual) ==
               LIBDEFLATE_SUCCESS &&
           actual == out_bytes;
  }
  libdeflate_free_decompressor(d);
  std::free(out);
  return good;
}

// The same decodes, keeping the output for the comparison.
std::string check_decode(const Subject& subject, Coding coding, const Bytes& coded) {
  // Returns "" when the decoded bytes equal the subject's data, otherwise a message saying what
  // went wrong.
  const Bytes& want = subject.data;
  Bytes got;
  switch (coding) {
    case Coding::rar_default:
    case Coding::rar_lz:
    case Coding::rar_audio:
    case Coding::rar_stored: {
      MemoryArchive image{coded.data(), static_cast<uint32_t>(coded.size()), 0};
      unsigned char* out = nullptr;
      uint32_t out_bytes = 0;
      if (rar_extract(&out, &out_bytes, subject.entry_name.c_str(), &image, nullptr) != 1)
        return std::string("rar_extract failed: ") + rar_last_failure();
      got.assign(out, out + out_bytes);
      std::free(out);
      break;
    }
    case Coding::zlib9: {
      // The buffer is exactly the expected size, so a stream that decodes to more makes uncompress
      // fail rather than grow.
      got.resize(want.size());
      uLongf n = static_cast<uLongf>(got.size());
      if (uncompress(got.data(), &n, coded.data(), static_cast<uLong>(coded.size())) != Z_OK)
        return "uncompress failed";
      got.resize(n);
      break;
    }
    case Coding::deflate12: {
      got.resize(want.size());
      libdeflate_decompressor* d = libdeflate_alloc_decompressor();
      size_t n = 0;
      const libdeflate_result r =
          libdeflate_zlib_decompress(d, coded.data(), coded.size(), got.data(), got.size(), &n);
      libdeflate_free_decompressor(d);
      if (r != LIBDEFLATE_SUCCESS) return "libdeflate_zlib_decompress failed";
      got.resize(n);
      break;
    }
  }
  // Sizes are compared first, so the byte loop reads within both buffers and reports the first
  // differing offset.
  if (got.size() != want.size())
    return "decoded " + std::to_string(got.size()) + " bytes, expected " +
           std::to_string(want.size());
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i]) return "decoded bytes differ from offset " + std::to_string(i);
  return "";
}

// ---------------------------------------------------------------- loading
std::vector<std::unique_ptr<Subject>> load_corpus(const std::string& dir, std::string* note_out) {
  std::vector<std::unique_ptr<Subject>> out;
  std::string missing;
  // The names and kinds come from the generator itself; the bytes from the files it wrote.
  for (const datagen::CorpusFile& file : datagen::corpus()) {
    auto s = std::make_unique<Subject>();
    // A file that cannot be read is skipped and its name collected; the note is written only when
    // something is missing.
    if (!read_file(dir + "/" + file.name, s->data)) {
      missing += " " + file.name;
      continue;
    }
    s->label = file.name;
    s->entry_name = file.name;
    s->audio_like = file.audio_like;
    out.push_back(std::move(s));
  }
  if (!missing.empty() && note_out) *note_out = "corpus files missing in " + dir + ":" + missing;
  return out;
}

std::vector<std::unique_ptr<Subject>> load_tunes(const std::string& tsv_path,
                                                 const std::string& tunes_dir,
                                                 std::vector<std::string>& paths_out,
                                                 std::string* note_out) {
  std::vector<std::unique_ptr<Subject>> out;
  std::vector<TuneRow> rows;
  try {
    // A table that cannot be read gives an empty list, with the exception's message as the note.
    rows = read_tune_table(tsv_path);
  } catch (const std::exception& e) {
    if (note_out) *note_out = e.what();
    return out;
  }
  int missing = 0;
  for (const TuneRow& row : rows) {
    const std::string& path = row.path;
    // Every row's path is recorded, even when its file is missing, so `paths_out` can hold more
    // names than the result has subjects.
    paths_out.push_back(path);
    auto s = std::make_unique<Subject>();
    if (!read_file(tunes_dir + "/" + path, s->data)) {
      ++missing;
      continue;
    }
    s->label = "tunes/" + path;
    s->entry_name = archive_name_of(path);
    s->audio_like = true;  // modules are mostly sample data
    out.push_back(std::move(s));
  }
  if (missing && note_out) *note_out = std::to_string(missing) + " tunes missing in " + tunes_dir;
  return out;
}

bool take_flag(int& argc, char** argv, const char* name, std::string& value) {
  const size_t n = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    // Matches only "name=value", so "--dirs=x" is not taken for "--dir". The first match is
    // removed by shifting later arguments left, e.g. {prog, "--dir=x", "a"} gives value "x", argv
    // {prog, "a"} and argc 2.
    if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') {
      value = argv[i] + n + 1;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- timing
double thread_cpu_seconds() {
  timespec ts{};
  // Per-thread CPU time, so time the thread spends waiting or other threads' work is not counted.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  // Sorts a copy; an even count averages the two middle values, e.g. {1, 4, 2, 3} sorts to {1, 2,
  // 3, 4} and gives (2 + 3) / 2 = 2.5.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
