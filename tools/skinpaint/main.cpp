// skinpaint: paints the skin and writes the resource files made from it.
//
//   skinpaint [--table res/tunes.tsv] [--fonts DIR] [--out DIR]   write the four files
//   skinpaint --measure [--table ...] [--fonts DIR]               how each title fits
//   skinpaint --width TITLE                                        one title's natural width
//   skinpaint --icons DIR [--fonts DIR]      the desktop icons, DIR/hicolor/NxN/apps/*.png
//   skinpaint --help
//
// Defaults: the table and output directory are res/ of the source tree this tool was
// built from; the fonts are DejaVu's directory of the fonts-dejavu-core package.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "quillbox_version.h"
#include "skinpaint.h"

static const char USAGE[] =
    "usage: skinpaint [--table TSV] [--fonts DIR] [--out DIR]\n"
    "       skinpaint --measure [--table TSV] [--fonts DIR]\n"
    "       skinpaint --width TITLE\n"
    "       skinpaint --icons DIR [--fonts DIR]\n";

int main(int argc, char** argv) {
  std::string table = SKINPAINT_RES_DIR "/tunes.tsv";
  std::string fonts = "/usr/share/fonts/truetype/dejavu";
  std::string out = SKINPAINT_RES_DIR;
  bool measure = false;
  std::string icons;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::printf(
          "%s\nPaints the skin from the tune table and writes skin_base.bmp, skin_highlight.bmp,\n"
          "skin_region.bin and quillbox.ico to the output folder (default: the source tree's\n"
          "res/); --measure prints how each title fits its row, --width one title's width,\n"
          "--icons the desktop icons as DIR/hicolor/NxN/apps/quillbox.png.\n",
          USAGE);
      return 0;
    } else if (arg == "--version") {
      std::printf("skinpaint %s\n", QUILLBOX_VERSION);
      return 0;
    } else if (arg == "--measure") {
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
      std::fprintf(stderr, "skinpaint: unknown option or missing value: %s\n%s", arg.c_str(),
                   USAGE);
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
        std::printf("%3d %-28s natural %3d target %3d  %+d\n", row.top, row.title.c_str(), natural,
                    target, target - natural);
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
