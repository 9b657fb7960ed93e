// tunegen: writes the disk's tunes.
//
//   tunegen [--check] [--scores DIR] <tunes.tsv> <output-dir>
//   tunegen [--check] --score FILE OUT
//   tunegen --sounds
//   tunegen --help
//
// For every row of the table, compiles the tune's score and writes <output-dir>/<path>. The output depends only on the table, the
// scores and this program: the same input always gives the same bytes. The scores' checks
// print warnings on standard error; --check makes them errors (status 1, after every tune
// has been looked at). A wrong command line prints the usage on standard error, status 2.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "score_compile.h"
#include "score_reader.h"
#include "score_sounds.h"
#include "tunegen.h"
#include "writers.h"
#include "quillbox_version.h"

// Printed on standard error after a bad command line, and at the head of the --help text.
static const char USAGE[] =
    "usage: tunegen [--check] [--scores DIR] <tunes.tsv> <output-dir>\n"
    "       tunegen [--check] --score FILE OUT\n"
    "       tunegen --sounds\n";

namespace {

// Parent directories are created first, and a filesystem error from that throws to main's catch.
// The stream's state after the write decides the result, so an empty byte vector still leaves an
// empty file.
bool write_file(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "tunegen: cannot write %s\n", file.string().c_str());
    return false;
  }
  return true;
}

// Counts bytes rather than sample points: 1000 points of a 16-bit instrument count as 2000.
size_t sample_bytes(const tunegen::Song& song) {
  size_t n = 0;
  for (const tunegen::Instrument& ins : song.instruments)
    n += ins.data.size() * (ins.sixteen_bit ? 2 : 1);
  return n;
}

// Under --check the same messages are labelled "error", though the exit status is decided by the
// caller.
void print_warnings(const std::vector<std::string>& warnings, bool as_errors) {
  for (const std::string& w : warnings)
    std::fprintf(stderr, "%s: %s\n", as_errors ? "error" : "warning", w.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false, sounds = false;
  // An empty score_file selects table mode; --score fills it.
  std::string scores_dir = tunegen::default_scores_dir(), score_file;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Options are handled in order, so --help or --version returns before any later argument is
    // looked at, while an unknown option before it has already returned 2.
    if (arg == "-h" || arg == "--help") {
      std::printf(
          "%s\nCompiles every tune of the table from <scores>/<name>.score (default %s)\n"
          "and writes it to <output-dir>/<path>: the same bytes for the same input.\n"
          "Prints one line per tune and the total size. --score compiles one score to\n"
          "one module file; --check turns the scores' warnings (bars, rubs, plateaus,\n"
          "length) into errors; --sounds lists the sounds and drum kinds a score can name.\n",
          USAGE, tunegen::default_scores_dir().c_str());
      return 0;
    }
    if (arg == "--version") {
      std::printf("tunegen %s\n", QUILLBOX_VERSION);
      return 0;
    }
    // --scores and --score take the next argument only when one follows; as the last argument they
    // fall through to the unknown-option branch, status 2. A lone "-" counts as a positional
    // argument.
    if (arg == "--check")
      check = true;
    else if (arg == "--sounds")
      sounds = true;
    else if ((arg == "--scores" || arg == "--score") && i + 1 < argc)
      (arg == "--scores" ? scores_dir : score_file) = argv[++i];
    else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "tunegen: unknown option %s\n%s", arg.c_str(), USAGE);
      return 2;
    } else
      args.push_back(arg);
  }
  // --sounds stands alone: any positional argument or --score is a usage error.
  if (sounds) {
    if (!args.empty() || !score_file.empty()) {
      std::fputs(USAGE, stderr);
      return 2;
    }
    std::printf("sounds:");
    for (const std::string& s : tunegen::score_sound_names()) std::printf(" %s", s.c_str());
    std::printf("\ndrums:");
    for (const std::string& s : tunegen::score_drum_kinds()) std::printf(" %s", s.c_str());
    std::printf("\n");
    return 0;
  }
  // One-score mode takes one positional argument (the output file), table mode two (table and
  // output directory).
  const bool one = !score_file.empty();
  if (args.size() != (one ? 1u : 2u)) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  try {
    if (one) {
      const tunegen::Score score = tunegen::read_score_file(score_file);
      // The module title is the stem of the score's tune path, so "music/intro.mod" gives "intro".
      const std::string title = std::filesystem::path(score.tune).stem().string();
      const tunegen::CompiledScore out = tunegen::compile_score(score, title);
      print_warnings(out.warnings, check);
      const std::vector<uint8_t> bytes = tunegen::write_module(out.song);
      if (!write_file(args[0], bytes)) return 1;
      std::printf("%-30s %3d patterns %3zu orders %6.1f s %7zu bytes (samples %zu)\n",
                  score.tune.c_str(), int(out.song.patterns.size()), out.song.orders.size(),
                  out.seconds, bytes.size(), sample_bytes(out.song));
      // The file is written even when the checks fail; only then does --check turn the warnings
      // into status 1.
      return check && !out.warnings.empty() ? 1 : 0;
    }
    const std::filesystem::path out_dir = args[1];
    size_t total = 0, warned = 0;
    // A failed write stops at once with status 1, but warnings are only counted, so under --check
    // every tune is still compiled and written before the failure is reported.
    for (const tunegen::TuneRow& row : tunegen::read_tune_table(args[0])) {
      std::vector<std::string> warnings;
      const tunegen::Song song = tunegen::make_song(row, scores_dir, &warnings);
      print_warnings(warnings, check);
      warned += warnings.size();
      const std::vector<uint8_t> bytes = tunegen::write_module(song);
      if (!write_file(out_dir / row.path, bytes)) return 1;
      total += bytes.size();
      std::printf("%-30s %-26s %3d patterns %3zu orders %6.1f s %7zu bytes (samples %zu)\n",
                  row.path.c_str(), row.title.c_str(), int(song.patterns.size()),
                  song.orders.size(), tunegen::song_seconds(song), bytes.size(),
                  sample_bytes(song));
    }
    std::printf("total %zu bytes\n", total);
    if (check && warned > 0) {
      std::fprintf(stderr, "tunegen: %zu check(s) failed\n", warned);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tunegen: %s\n", e.what());
    return 1;
  }
  return 0;
}
