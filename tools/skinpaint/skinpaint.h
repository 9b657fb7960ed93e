// skinpaint: paints the program's skin and writes the resource files made from it.
//
//   skin_base.bmp       bitmap 101: the skin, base look
//   skin_highlight.bmp  bitmap 102: the same picture with every title and button lit
//   skin_region.bin     region 103: RGNDATA, the whole 300 x 400 rectangle
//   quillbox.ico        icon group 106: 16, 32 and 48 pixel images
//
// and, for the desktop, the same icon art as PNG files at the sizes of the freedesktop
// icon theme (hicolor/SIZExSIZE/apps/quillbox.png, 16 to 256 pixels).
//
// The bitmaps are BMP files of 300 x 400 pixels, 24 bits per pixel, uncompressed, rows
// bottom-up, 3937 pixels per metre (100 dpi), no colour table. Titles come from the tune
// table (res/tunes.tsv), each drawn into its row's rectangle with DejaVu Sans through
// FreeType. The output depends only on the table and the font files: painting twice
// gives the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "skin_layout.h"
#include "tunes_tsv.h"

namespace skinpaint {

// The picture's size and the transport buttons' places, shared with the player.
using ::SKIN_HEIGHT;
using ::SKIN_WIDTH;

// The rows of res/tunes.tsv (the title's rectangle, path and title), read by the shared
// reader, which throws std::runtime_error on a malformed table.
using ::read_tune_table;
using ::TuneRow;

// An RGB picture, 0xRRGGBB per pixel, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

struct Skin {
  Picture base;       // bitmap 101
  Picture highlight;  // bitmap 102
};

// Paints both looks. font_dir holds DejaVuSans.ttf and DejaVuSans-Bold.ttf. Throws
// std::runtime_error when a font cannot be loaded.
Skin paint_skin(const std::vector<TuneRow>& rows, const std::string& font_dir);

// How wide a title is drawn without any fitting, in pixels (for choosing titles).
int natural_title_width(const std::string& title, const std::string& font_dir);

// The icon's art at one size: the picture and its alpha (0 transparent, 255 opaque), one
// byte per pixel, top row first.
struct IconPicture {
  Picture picture;
  std::vector<unsigned char> alpha;
};
IconPicture paint_icon(int size, const std::string& font_dir);

// The sizes of the desktop icons, in pixels.
inline constexpr int DESKTOP_ICON_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The file formats.
std::vector<unsigned char> encode_bmp(const Picture& picture);
std::vector<unsigned char> encode_region(int width, int height);
std::vector<unsigned char> encode_icon(const std::string& font_dir);
std::vector<unsigned char> encode_png(const IconPicture& icon);  // 8-bit RGBA

// Paints everything and writes the four files into out_dir; throws on failure.
void write_resources(const std::string& tsv_path, const std::string& font_dir,
                     const std::string& out_dir);

// Writes the desktop icons as out_dir/hicolor/SIZExSIZE/apps/quillbox.png, making the
// folders; throws on failure.
void write_desktop_icons(const std::string& font_dir, const std::string& out_dir);

}  // namespace skinpaint
