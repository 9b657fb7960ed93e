// skinpaint: paints the skin and writes the resource files made from it.
//
//   skinpaint [--table res/tunes.tsv] [--fonts DIR] [--out DIR]   write the four files
//   skinpaint --measure [--table ...] [--fonts DIR]               how each title fits
//   skinpaint --width TITLE                                        one title's natural width
//   skinpaint --icons DIR [--fonts DIR]      the desktop icons, DIR/hicolor/NxN/apps/*.png
//
// Defaults: the table and output directory are res/ of the source tree this tool was
// built from; the fonts are DejaVu's directory of the fonts-dejavu-core package.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "skinpaint.h"

int main(int argc, char** argv) {
  std::string table = SKINPAINT_RES_DIR "/tunes.tsv";
  std::string fonts = "/usr/share/fonts/truetype/dejavu";
  std::string out = SKINPAINT_RES_DIR;
  bool measure = false;
  std::string icons;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--measure") {
      measure = true;
    } else if (arg == "--width" && i + 1 < argc) {
      // The natural width of a candidate title, for choosing titles that fit.
      std::printf("%d\n", skinpaint::natural_title_width(argv[++i], fonts));
      return 0;
    } else if (arg == "--icons" && i + 1 < argc) {
      icons = argv[++i];
    } else if ((arg == "--table" || arg == "--fonts" || arg == "--out") && i + 1 < argc) {
      (arg == "--table" ? table : arg == "--fonts" ? fonts : out) = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: skinpaint [--measure] [--table TSV] [--fonts DIR] [--out DIR]\n"
                   "       skinpaint --icons DIR [--fonts DIR]\n");
      return 2;
    }
  }
  try {
    if (!icons.empty()) {
      skinpaint::write_desktop_icons(fonts, icons);
      return 0;
    }
    if (measure) {
      // How much each title must be stretched (+) or tightened (-) to fill its rectangle.
      for (const skinpaint::TuneRow& row : skinpaint::read_tune_table(table)) {
        const int natural = skinpaint::natural_title_width(row.title, fonts);
        const int target = row.right - row.left - 2;
        std::printf("%3d %-28s natural %3d target %3d  %+d\n", row.top, row.title.c_str(),
                    natural, target, target - natural);
      }
      return 0;
    }
    skinpaint::write_resources(table, fonts, out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "skinpaint: %s\n", e.what());
    return 1;
  }
  return 0;
}
