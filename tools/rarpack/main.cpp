// rarpack: the command-line archiver.
//
//   rarpack [-m0..-m5] [-mt[N]] [-s] [--password-stdin] [--mode=auto|lz|audio]
//           [--decode-weights=T:A[:L:P:R:S:N]] [--entry-weights=FILE=T:A[:L:P:R:S:N]]...
//           [--time=YYYY-MM-DDTHH:MM:SS] ARCHIVE FILE...
//   rarpack -l ARCHIVE
//   rarpack --help          (what the levels, modes and solid mean)
//
// Each FILE is stored under its path as given, with '\' between folders. The archive is
// written to a temporary file in the target's directory and renamed into place only when
// complete, so a failed run never leaves a half-written archive under the target name.
// The password, when wanted, comes from the first line of standard input, never from the
// command line (where other users could read it).
// Exit status 0 on success, 1 when the archive could not be written or read, 2 for a wrong
// command line (the usage goes to standard error).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "quillbox_version.h"
#include "rar_writer.h"

namespace {

// Printed to standard error by usage_error for a wrong command line, and to standard output,
// followed by HELP, for -h or --help.
const char USAGE[] =
    "usage: rarpack [-m0..-m5] [-mt[N]] [-s] [--password-stdin] [--mode=auto|lz|audio]\n"
    "               [--decode-weights=T:A[:L:P:R:S:N]] [--entry-weights=FILE=T:A[:L:P:R:S:N]]...\n"
    "               [--time=YYYY-MM-DDTHH:MM:SS] ARCHIVE FILE...\n"
    "       rarpack -l ARCHIVE\n";

const char HELP[] =
    "\n"
    "Writes each FILE into a new RAR 2.x archive ARCHIVE under its path as given ('/' becomes\n"
    "'\\'), or with -l lists an archive's entries.\n"
    "\n"
    "  -m0 .. -m5   -m0 stores the files as they are; -m1 (fastest) to -m5 (most thorough)\n"
    "               compress them, searching farther for matches and parsing more carefully\n"
    "               at each level. Default -m3. Outside a solid archive a file that would\n"
    "               not shrink is stored.\n"
    "  --mode=MODE  how the data is coded: auto (default) takes, stretch by stretch,\n"
    "               whichever of the two is smaller; lz codes repeated strings (text,\n"
    "               pattern data); audio predicts each byte from the bytes before it on\n"
    "               1 to 4 interleaved channels (sampled sound).\n"
    "  --decode-weights=T:A[:L:P:R:S:N]  how much the extractor's time counts against size\n"
    "               where the stretches' coding, the code tables and the matches are chosen:\n"
    "               T bits are charged for each new set of code tables (every one is rebuilt\n"
    "               when unpacking), A sixteenths of a bit for each byte coded in audio mode\n"
    "               (slower to unpack than LZ), and L, P, R, S, N sixteenths of a bit for\n"
    "               each literal, repeated match, match at a recent distance, two-byte match\n"
    "               and new match (a match unpacks slower than a literal, a byte of a long\n"
    "               match faster). Higher values unpack faster and pack larger (mostly);\n"
    "               0:0:0:0:0:0:0 weighs size alone. Default 200:12:16:128:128:128:128; with\n"
    "               T:A alone the symbol charges keep their defaults.\n"
    "  --entry-weights=FILE=T:A[:L:P:R:S:N]  the decode weights for FILE alone (named as\n"
    "               among the FILEs); may be given once per file.\n"
    "  -mt[N]       use N threads (-mt, the default: one per core): the files of a\n"
    "               non-solid archive are packed at once, and threads left over (one file,\n"
    "               a solid archive, the last files) help with the file being packed: at\n"
    "               -m4 and -m5 one searches matches ahead of the parse, and at -m1 to -m4\n"
    "               one writes the finished blocks of a file of 256 KiB or more. The\n"
    "               archive's bytes are the same for any N.\n"
    "  -s           solid: each file goes on from the one before it (its matches reach\n"
    "               back into the files before it), which packs similar files smaller,\n"
    "               but extracting a file then decodes every file before it as well.\n"
    "  --password-stdin  encrypt every file with the password on the first line of\n"
    "               standard input.\n"
    "  --time=YYYY-MM-DDTHH:MM:SS  give every entry this time instead of its file's, so the\n"
    "               same files always make the same archive.\n"
    "  -l ARCHIVE   list the entries: packed and unpacked size, method (m0 stored .. m5),\n"
    "               flags (S solid, E encrypted, ! header check failed), CRC-32, name.\n"
    "  -h, --help   show this text.\n";

// Prints the reason, if any, then the usage, and returns 2, which main hands back as the exit
// status; an empty reason prints the usage alone.
int usage_error(const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "rarpack: %s\n", why.c_str());
  std::fputs(USAGE, stderr);
  return 2;
}

// One line on standard error; the returned 1 becomes the exit status for a file that could not be
// read or an archive that could not be read or written.
int fail(const std::string& text) {
  std::fprintf(stderr, "rarpack: %s\n", text.c_str());
  return 1;
}

// Reads the whole file into out in 64 KiB chunks until fread returns 0, then tells end of file
// from a read error by ferror. out is cleared first, so a failed read never leaves bytes from an
// earlier file.
bool read_file(const std::string& path, std::vector<unsigned char>& out, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  out.clear();
  struct stat st;
  // When fstat gives a positive size, the vector is reserved once up front; if fstat fails or
  // reports 0, reading still goes on and the vector simply grows.
  if (::fstat(fileno(f), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) error = "cannot read " + path;
  return !bad;
}

bool parse_time(const std::string& text, uint32_t& dos_time) {
  int y, mo, d, h, mi, s;
  char tail;
  // The trailing %c catches any text after the seconds: "2020-01-02T03:04:05Z" makes sscanf return
  // 7 and is rejected, and a short string returns fewer than 6.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
    return false;
  // 1980 to 2107 is the span of the DOS date's 7-bit year field counted from 1980. The sign checks
  // are needed because %2d accepts a sign, so "-1" parses as an hour of -1.
  if (y < 1980 || y > 2107 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 ||
      h < 0 || mi < 0 || s < 0)
    return false;
  dos_time = rarpack_dos_time(y, mo, d, h, mi, s);
  return true;
}

// "T:A" or "T:A:L:P:R:S:N": the table-block charge in bits, the audio charge in sixteenths
// of a bit a byte and, optionally, the charges per LZ symbol kind in sixteenths of a bit
// (DecodeWeights::symbol_sixteenths). With two numbers the symbol charges keep their
// defaults.
bool parse_weights(const std::string& text, DecodeWeights& weights) {
  // Splits the text at each ':' into the values, in order. "200:12" sets only the table and audio
  // charges; "200:12:16:128:128:128:128" also fills symbol_sixteenths[0..4] from the last five.
  std::vector<uint32_t> value;
  size_t from = 0;
  for (;;) {
    const size_t colon = text.find(':', from);
    const std::string part =
        text.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    // An empty part rejects "", a leading or trailing ':' and "::". The cap of six digits keeps
    // stoul within range, so it never throws; 999999 still fails the 100000 check below.
    if (part.empty() || part.size() > 6 ||
        part.find_first_not_of("0123456789") != std::string::npos)
      return false;
    value.push_back(static_cast<uint32_t>(std::stoul(part)));
    if (value.back() > 100000) return false;
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  // weights is only assigned after every part and the count pass, so a rejected string leaves it
  // as it was.
  if (value.size() != 2 && value.size() != 7) return false;
  weights.table_block_bits = value[0];
  weights.audio_byte_sixteenths = value[1];
  for (size_t k = 2; k < value.size(); ++k) weights.symbol_sixteenths[k - 2] = value[k];
  return true;
}

// Writes the image next to the target and renames it into place.
bool write_archive(const std::string& path, const std::vector<unsigned char>& image,
                   std::string& error) {
  // mkstemp needs a writable buffer ending in XXXXXX and replaces those in place. The file is
  // created in the target's directory, so the later rename stays on one file system.
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // The real name that mkstemp chose is read back here, for the rename and for the unlinks on
  // failure.
  temp = name.data();
  size_t done = 0;
  // write may store fewer bytes than asked, so the loop continues from where it stopped; a call
  // interrupted by a signal is simply retried.
  while (done < image.size()) {
    const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot write " + path + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // mkstemp makes the file private; give the archive the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  // close can report a delayed write error, so it is checked before the rename; on any failure the
  // temporary file is removed and the target keeps whatever it held before.
  if (::close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Reads the archive whole, lets rarpack_list fill in the entries and the solid flag, and prints
// one row per entry. A failed header check only marks that row with '!'; the listing still returns
// 0.
int list_archive(const std::string& path) {
  std::vector<unsigned char> image;
  std::string error;
  if (!read_file(path, image, error)) return fail(error);
  std::vector<ListedEntry> entries;
  bool solid = false;
  if (!rarpack_list(image.data(), image.size(), &solid, entries, &error))
    return fail(path + ": " + error);
  std::printf("Archive %s%s\n", path.c_str(), solid ? " (solid)" : "");
  std::printf("    Packed   Unpacked Method Flags CRC32    Name\n");
  for (const ListedEntry& e : entries) {
    std::string flags;
    if (e.flags & 0x0010) flags += 'S';
    if (e.flags & 0x0004) flags += 'E';
    if (!e.header_crc_ok) flags += '!';
    if (flags.empty()) flags = "-";
    // The method byte prints as a character only in '0'..'9', so 0x33 shows as "m3" and any other
    // value as "m?".
    std::printf("%10u %10u m%-5c %-5s %08X %s\n", e.packed_size, e.unpacked_size,
                e.method >= 0x30 && e.method <= 0x39 ? e.method : '?', flags.c_str(), e.data_crc,
                e.name.c_str());
  }
  std::printf("%zu entries\n", entries.size());
  return 0;
}

// Inputs above this show a progress line (smaller ones are done before it would help).
constexpr uint64_t PROGRESS_MIN_BYTES = 4u << 20;

// "rarpack: 12.5 of 40.0 MB, 18.2 MB/s, ratio 0.612" on standard error, redrawn in place
// at most five times a second; cleared when packing ends.
class ProgressLine {
 public:
  // last_ starts at 0, so the first show draws at once, unless the monotonic clock reads below 0.2
  // s.
  explicit ProgressLine(uint64_t total) : total_(total), start_(now()) {}
  void show(uint64_t in_done, uint64_t out_bytes) {
    const double t = now();
    // This limits redraws to one per 0.2 s, however often the packer reports.
    if (t - last_ < 0.2) return;
    last_ = t;
    // Average input bytes per second since construction; the guard avoids a division by zero when
    // no time has passed.
    const double rate = t > start_ ? in_done / (t - start_) : 0;
    // The leading '\r' redraws over the same line. The ratio is output over input: 12.5e6 bytes in
    // and 7.65e6 out shows 0.612, and 0 is shown before any input.
    std::fprintf(stderr, "\rrarpack: %.1f of %.1f MB, %.1f MB/s, ratio %.3f ", in_done / 1e6,
                 total_ / 1e6, rate / 1e6, in_done ? double(out_bytes) / double(in_done) : 0.0);
    shown_ = true;
  }
  // "\r\033[K" returns to the start and erases to the end of the line. Nothing is written when no
  // line was ever drawn.
  void finish() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }

 private:
  // CLOCK_MONOTONIC is unaffected by changes to the wall clock, so the rate and the throttle never
  // see time run backwards.
  static double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
  }
  uint64_t total_;
  double start_, last_ = 0;
  bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  PackOptions options;
  options.threads = 0;  // one per core
  bool password_stdin = false, list = false, have_time = false;
  uint32_t fixed_time = 0;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, DecodeWeights>> entry_weights;  // FILE as given, weights
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Empty arguments, "-" and everything after "--" are operands, so options and operands may be
    // mixed in any order.
    if (options_done || a.empty() || a[0] != '-' || a == "-") {
      args.push_back(a);
    } else if (a == "--") {
      options_done = true;
    } else if (a.size() == 3 && a[0] == '-' && a[1] == 'm' && a[2] >= '0' && a[2] <= '5') {
      options.level = a[2] - '0';
    } else if (a.rfind("-mt", 0) == 0) {
      const std::string n = a.substr(3);
      // At most three digits, so stoul stays in range; "-mt0" is rejected, and a bare "-mt" leaves
      // 0, meaning one thread per core.
      if (n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos ||
          (!n.empty() && std::stoul(n) == 0))
        return usage_error("bad thread count in " + a + " (want -mt or -mtN, N 1..999)");
      options.threads = n.empty() ? 0 : static_cast<unsigned>(std::stoul(n));
    } else if (a == "-s") {
      options.solid = true;
    } else if (a == "-l") {
      list = true;
    } else if (a == "--password-stdin") {
      password_stdin = true;
    } else if (a == "--mode=auto") {
      options.mode = PackMode::Auto;
    } else if (a == "--mode=lz") {
      options.mode = PackMode::Lz;
    } else if (a == "--mode=audio") {
      options.mode = PackMode::Audio;
    } else if (a.rfind("--decode-weights=", 0) == 0) {
      if (!parse_weights(a.substr(17), options.decode_weights))
        return usage_error("bad decode weights '" + a.substr(17) +
                           "' (want T:A or T:A:L:P:R:S:N, numbers 0..100000)");
    } else if (a.rfind("--entry-weights=", 0) == 0) {
      const std::string value = a.substr(16);
      // The split is at the last '=', so a file name may itself hold '=': "a=b=200:12" gives file
      // "a=b" and weights "200:12". An '=' at position 0 means an empty file name.
      const size_t equals = value.rfind('=');
      DecodeWeights w;  // with T:A alone, the default symbol charges
      if (equals == std::string::npos || equals == 0 || !parse_weights(value.substr(equals + 1), w))
        return usage_error("bad entry weights '" + value +
                           "' (want FILE=T:A or FILE=T:A:L:P:R:S:N)");
      // Names are compared as written, so "a" and "./a" count as different files.
      for (const auto& [file, unused] : entry_weights)
        if (file == value.substr(0, equals))
          return usage_error("entry weights given twice for " + file);
      entry_weights.emplace_back(value.substr(0, equals), w);
    } else if (a.rfind("--time=", 0) == 0) {
      if (!parse_time(a.substr(7), fixed_time))
        return usage_error("bad time '" + a.substr(7) + "' (want YYYY-MM-DDTHH:MM:SS, 1980..2107)");
      have_time = true;
    } else if (a == "--version") {
      std::printf("rarpack %s\n", QUILLBOX_VERSION);
      return 0;
    } else if (a == "-h" || a == "--help") {
      std::fputs(USAGE, stdout);
      std::fputs(HELP, stdout);
      return 0;
    } else {
      return usage_error("unknown option " + a);
    }
  }

  if (list) {
    // In list mode only the archive operand is allowed; packing options given alongside are parsed
    // and then ignored.
    if (args.size() != 1) return usage_error("");
    return list_archive(args[0]);
  }
  if (args.size() < 2) return usage_error("");

  // The password is read only after the command line checks out, so a usage error never consumes
  // standard input. A trailing '\r' from a CRLF line is dropped before the length check.
  if (password_stdin) {
    std::string line;
    if (!std::getline(std::cin, line)) return fail("no password on standard input");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.size() > 254) return fail("the password must be 1 to 254 bytes long");
    options.password = line;
  }

  for (const auto& [file, unused] : entry_weights) {
    // args[0] is the archive, so only the FILE operands are searched.
    if (std::find(args.begin() + 1, args.end(), file) == args.end())
      return usage_error("entry weights for " + file + ", which is not among the files");
  }

  std::vector<PackEntry> entries;
  std::string error;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& path = args[i];
    struct stat st;
    // Every file is checked and read before packing starts, so the first failure ends the run
    // before any archive is written.
    if (::stat(path.c_str(), &st) != 0)
      return fail("cannot open " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(path + " is not a regular file");
    PackEntry e;
    e.name = rarpack_archive_name(path);
    if (e.name.empty()) return fail("no archive name for " + path);
    if (e.name.size() > 259) return fail("name too long for the format (>259 bytes): " + path);
    if (!read_file(path, e.data, error)) return fail(error);
    if (have_time) {
      e.dos_time = fixed_time;
    } else {
      struct tm t;
      const time_t mtime = st.st_mtime;
      // localtime_r gives the modification time in the local zone; tm_year counts from 1900 and
      // tm_mon from 0, hence the corrections.
      localtime_r(&mtime, &t);
      e.dos_time = rarpack_dos_time(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                                    t.tm_sec);
    }
    // A match replaces this entry's decode weights; without one, e.decode_weights keeps the value
    // PackEntry gives it.
    for (const auto& [file, w] : entry_weights)
      if (file == path) e.decode_weights = w;
    e.attributes = 0x20;                                // archive
    // The read-only attribute follows only the owner's write bit.
    if (!(st.st_mode & S_IWUSR)) e.attributes |= 0x01;  // read-only
    entries.push_back(std::move(e));
  }

  // On a terminal, a progress line for inputs that take a while.
  uint64_t total_in = 0;
  for (const PackEntry& e : entries) total_in += e.data.size();
  ProgressLine line(total_in);
  // A progress line is shown only when standard error is a terminal, the input exceeds
  // PROGRESS_MIN_BYTES and the level compresses. The lambda holds line by reference, and line
  // lives until main returns, after the build.
  if (isatty(STDERR_FILENO) && total_in > PROGRESS_MIN_BYTES && options.level > 0)
    options.progress = [&line](uint64_t in_done, uint64_t out_bytes) {
      line.show(in_done, out_bytes);
    };

  std::vector<unsigned char> image;
  const bool built = rarpack_build(entries, options, image, nullptr, &error);
  // The progress line is cleared before any error, so the error prints on a clean line.
  line.finish();
  if (!built) return fail(error);
  // The archive is written only after a successful build; a failed build leaves the target
  // untouched.
  if (!write_archive(args[0], image, error)) return fail(error);
  return 0;
}
