// tunegen: writes the disk's tunes.
//
//   tunegen <tunes.tsv> <output-dir>
//   tunegen --help
//
// For every row of the table, composes the tune and writes <output-dir>/<path>. The output
// depends only on the table and this program: the same input always gives the same bytes.
// A wrong command line prints the usage on standard error with status 2.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "compose.h"
#include "tunegen.h"
#include "writers.h"
#include "quillbox_version.h"

static const char USAGE[] = "usage: tunegen <tunes.tsv> <output-dir>\n";

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::printf("%s\nComposes every tune of the table and writes it to <output-dir>/<path>, the\n"
                        "same bytes for the same table. Prints one line per tune and the total size.\n",
                        USAGE);
            return 0;
        }
        if (arg == "--version") {
            std::printf("tunegen %s\n", QUILLBOX_VERSION);
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "tunegen: unknown option %s\n%s", arg.c_str(), USAGE);
            return 2;
        }
    }
    if (argc != 3) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    try {
        const std::filesystem::path out_dir = argv[2];
        size_t total = 0;
        for (const tunegen::TuneRow& row : tunegen::read_tune_table(argv[1])) {
            tunegen::Song song = tunegen::make_song(row);
            std::vector<uint8_t> bytes = tunegen::write_module(song);
            const std::filesystem::path file = out_dir / row.path;
            std::filesystem::create_directories(file.parent_path());
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            if (!out) {
                std::fprintf(stderr, "tunegen: cannot write %s\n", file.string().c_str());
                return 1;
            }
            total += bytes.size();
            size_t sample_bytes = 0;
            for (const tunegen::Instrument& ins : song.instruments) sample_bytes += ins.data.size() * (ins.sixteen_bit ? 2 : 1);
            std::printf("%-30s %-26s %-24s %3d patterns %3zu orders %6.1f s %7zu bytes (samples %zu)\n", row.path.c_str(),
                        row.title.c_str(), tunegen::style_for_path(row.path).kind.c_str(), int(song.patterns.size()),
                        song.orders.size(), tunegen::song_seconds(song), bytes.size(), sample_bytes);
        }
        std::printf("total %zu bytes\n", total);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tunegen: %s\n", e.what());
        return 1;
    }
    return 0;
}
