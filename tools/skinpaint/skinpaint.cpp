// The skin painter: a small float RGB canvas, antialiased shapes by supersampling, text
// through FreeType, and the encoders of the resource formats.
//
// Look: a night-sky music disk. A deep indigo gradient with a sparse starfield, the
// title "Quillbox" in a sunset gradient over a copper bar, two columns of tune titles
// (Impulse Tracker tunes right-aligned on the left, FastTracker tunes left-aligned on the
// right) in pale lavender and ice blue, and at the bottom a segmented transport strip and
// a spectrum meter. The highlighted look lights every title (a selection bar exactly the
// size of its rectangle, gold text) and every button, so that the player can copy any
// title's rectangle from bitmap 102 over bitmap 101 without a seam at its edges.
//
// Titles are fitted to their rectangles: DejaVu Sans at one size for all, the ink laid
// out with hinted advances at whole pixels (crisp stems), then the difference to the
// rectangle's width made up one pixel at a time in the letter gap that looks tightest
// (or, to narrow, loosest), so every title fills its rectangle to the pixel with even
// optical spacing. The titles themselves were chosen to need little of that.
//
// Determinism: all arithmetic is plain IEEE float and integer work in a fixed order, and
// FreeType renders from the installed DejaVu files, so the same table and fonts give the
// same bytes.
#include "skinpaint.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>

namespace skinpaint {
namespace {

// ---------------------------------------------------------------- colours and canvas
struct Rgb {
  float r, g, b;  // 0..1, sRGB-encoded
};

constexpr Rgb hex(uint32_t value) {
  return {((value >> 16) & 0xFF) / 255.0f, ((value >> 8) & 0xFF) / 255.0f, (value & 0xFF) / 255.0f};
}

Rgb mix(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A three-stop ramp: a at 0, b at 0.5, c at 1.
Rgb ramp(Rgb a, Rgb b, Rgb c, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t < 0.5f ? mix(a, b, t * 2.0f) : mix(b, c, (t - 0.5f) * 2.0f);
}

// The palette.
constexpr Rgb SKY_TOP = hex(0x0B0A1F);
constexpr Rgb SKY_MID = hex(0x161338);
constexpr Rgb SKY_LOW = hex(0x221541);
constexpr Rgb FRAME_DARK = hex(0x05040D);
constexpr Rgb FRAME_LIGHT = hex(0x5D52A3);
constexpr Rgb FRAME_SHADE = hex(0x2A2256);
constexpr Rgb SUN_GOLD = hex(0xFFE38A);
constexpr Rgb SUN_CORAL = hex(0xFF8A5C);
constexpr Rgb SUN_MAGENTA = hex(0xE0457B);
constexpr Rgb GLOW_VIOLET = hex(0x8C5CFF);
constexpr Rgb TEXT_IT = hex(0xC9C2F2);   // left column, Impulse Tracker tunes
constexpr Rgb TEXT_XM = hex(0xB4E2F0);   // right column, FastTracker tunes
constexpr Rgb TEXT_LIT = hex(0xFFE9A8);  // every lit title
constexpr Rgb LIT_BAR_TOP = hex(0x6B3FA8);
constexpr Rgb LIT_BAR_LOW = hex(0x3C2170);
constexpr Rgb LIT_EDGE = hex(0xFFB65C);
constexpr Rgb LABEL = hex(0x7D74B8);
constexpr Rgb BUTTON_TOP = hex(0x3B3370);
constexpr Rgb BUTTON_LOW = hex(0x1D173D);
constexpr Rgb BUTTON_LIT_TOP = hex(0x7A4BC4);
constexpr Rgb BUTTON_LIT_LOW = hex(0x3E2378);
constexpr Rgb SYMBOL = hex(0xD9D3FF);
constexpr Rgb SYMBOL_LIT = hex(0xFFE38A);

class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height), pixels_(width * height) {}
  int width() const { return width_; }
  int height() const { return height_; }
  Rgb get(int x, int y) const { return pixels_[y * width_ + x]; }
  void set(int x, int y, Rgb colour) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) pixels_[y * width_ + x] = colour;
  }
  void blend(int x, int y, Rgb colour, float alpha) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || alpha <= 0.0f) return;
    Rgb& p = pixels_[y * width_ + x];
    p = mix(p, colour, std::min(alpha, 1.0f));
  }
  Picture to_picture() const {
    Picture out{width_, height_, std::vector<uint32_t>(pixels_.size())};
    for (size_t i = 0; i < pixels_.size(); ++i) {
      auto channel = [](float v) {
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
      };
      out.pixels[i] =
          channel(pixels_[i].r) << 16 | channel(pixels_[i].g) << 8 | channel(pixels_[i].b);
    }
    return out;
  }

 private:
  int width_, height_;
  std::vector<Rgb> pixels_;
};

// A coverage mask over the canvas (0..1 per pixel), for text and glows.
struct Mask {
  int width, height;
  std::vector<float> alpha;
  Mask(int w, int h) : width(w), height(h), alpha(w * h, 0.0f) {}
  float at(int x, int y) const {
    return x < 0 || y < 0 || x >= width || y >= height ? 0.0f : alpha[y * width + x];
  }
  void add(int x, int y, float a) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    float& v = alpha[y * width + x];
    v = std::min(1.0f, v + a);
  }
};

// Three box blurs of radius r approximate a Gaussian of about r pixels.
Mask blurred(const Mask& in, int radius) {
  Mask a = in;
  Mask b(in.width, in.height);
  const float scale = 1.0f / (2 * radius + 1);
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        float sum = 0;
        for (int k = -radius; k <= radius; ++k) sum += a.at(x + k, y);
        b.alpha[y * a.width + x] = sum * scale;
      }
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        float sum = 0;
        for (int k = -radius; k <= radius; ++k) sum += b.at(x, y + k);
        a.alpha[y * a.width + x] = sum * scale;
      }
  }
  return a;
}

// Box in canvas pixels, right and bottom excluded.
struct Box {
  int left, top, right, bottom;
};

void composite(Canvas& canvas, const Mask& mask, Rgb colour, float strength, Box clip) {
  for (int y = std::max(clip.top, 0); y < std::min(clip.bottom, canvas.height()); ++y)
    for (int x = std::max(clip.left, 0); x < std::min(clip.right, canvas.width()); ++x)
      canvas.blend(x, y, colour, mask.at(x, y) * strength);
}

// Fills the pixels of box whose area is covered by a shape, measured with 4 x 4 samples
// per pixel; colour_at gives the colour for a pixel (for gradients).
void fill_shape(Canvas& canvas, Box box, const std::function<bool(float, float)>& inside,
                const std::function<Rgb(int, int)>& colour_at, float opacity = 1.0f) {
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
          hits += inside(x + (sx + 0.5f) / 4.0f, y + (sy + 0.5f) / 4.0f);
      if (hits) canvas.blend(x, y, colour_at(x, y), opacity * hits / 16.0f);
    }
}

bool in_rounded_box(float x, float y, float left, float top, float right, float bottom,
                    float radius_left, float radius_right) {
  if (x < left || x > right || y < top || y > bottom) return false;
  const float radius = x < (left + right) / 2 ? radius_left : radius_right;
  const float cx = std::clamp(x, left + radius, right - radius);
  const float cy = std::clamp(y, top + radius, bottom - radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

bool in_triangle(float x, float y, float ax, float ay, float bx, float by, float cx, float cy) {
  auto side = [&](float px, float py, float qx, float qy) {
    return (qx - px) * (y - py) - (qy - py) * (x - px);
  };
  const float d1 = side(ax, ay, bx, by), d2 = side(bx, by, cx, cy), d3 = side(cx, cy, ax, ay);
  return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

// ---------------------------------------------------------------- text
class Font {
 public:
  Font(FT_Library library, const std::string& path) {
    if (FT_New_Face(library, path.c_str(), 0, &face_) != 0)
      throw std::runtime_error("cannot load font " + path);
  }
  ~Font() { FT_Done_Face(face_); }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  struct Glyph {
    int pen_x;        // pen position, pixels from the text's origin
    int left, top;    // bitmap offset from the pen and the baseline
    int width, rows;  // bitmap size
    std::vector<unsigned char> coverage;
    bool is_space;
  };

  // Lays the text out at a pixel size with hinted advances and the font's kerning.
  std::vector<Glyph> layout(const std::string& text, int pixel_size) {
    FT_Set_Pixel_Sizes(face_, 0, pixel_size);
    std::vector<Glyph> glyphs;
    int pen = 0;
    FT_UInt previous = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      uint32_t code = static_cast<unsigned char>(text[i]);
      // Two- and three-byte UTF-8 sequences (the note signs are three bytes).
      if (code >= 0xE0 && i + 2 < text.size()) {
        code = (code & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F);
        i += 2;
      } else if (code >= 0xC0 && i + 1 < text.size()) {
        code = (code & 0x1F) << 6 | (text[i + 1] & 0x3F);
        i += 1;
      }
      const FT_UInt index = FT_Get_Char_Index(face_, code);
      if (previous != 0 && index != 0 && FT_HAS_KERNING(face_)) {
        FT_Vector kern;
        FT_Get_Kerning(face_, previous, index, FT_KERNING_DEFAULT, &kern);
        pen += static_cast<int>((kern.x + 32) >> 6);
      }
      if (FT_Load_Glyph(face_, index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0)
        throw std::runtime_error("cannot render a glyph");
      const FT_GlyphSlot slot = face_->glyph;
      Glyph glyph{pen,
                  slot->bitmap_left,
                  slot->bitmap_top,
                  static_cast<int>(slot->bitmap.width),
                  static_cast<int>(slot->bitmap.rows),
                  {},
                  code == ' '};
      for (int row = 0; row < glyph.rows; ++row)
        for (int col = 0; col < glyph.width; ++col)
          glyph.coverage.push_back(slot->bitmap.buffer[row * slot->bitmap.pitch + col]);
      glyphs.push_back(std::move(glyph));
      pen += static_cast<int>((slot->advance.x + 32) >> 6);
      previous = index;
    }
    return glyphs;
  }

 private:
  FT_Face face_ = nullptr;
};

// The horizontal extent of the ink of laid-out glyphs: [first, end).
std::pair<int, int> ink_extent(const std::vector<Font::Glyph>& glyphs) {
  int first = 1 << 20, end = -(1 << 20);
  for (const Font::Glyph& g : glyphs) {
    for (int col = 0; col < g.width; ++col) {
      bool inked = false;
      for (int row = 0; row < g.rows && !inked; ++row) inked = g.coverage[row * g.width + col] > 0;
      if (!inked) continue;
      first = std::min(first, g.pen_x + g.left + col);
      end = std::max(end, g.pen_x + g.left + col + 1);
    }
  }
  return first <= end ? std::make_pair(first, end) : std::make_pair(0, 0);
}

// Adds `pixels` of letter spacing after every glyph but the last (the small labels).
void letter_space(std::vector<Font::Glyph>& glyphs, int pixels) {
  for (size_t i = 1; i < glyphs.size(); ++i) glyphs[i].pen_x += static_cast<int>(i) * pixels;
}

// The visible space between two neighbouring glyphs: on every row where both have ink
// (coverage of a quarter or more), the columns between the first's last inked pixel and
// the second's first, averaged over those rows (in sixteenths of a pixel). Optical
// spacing works with this rather than with advances, so that "To" and "ll" come out
// looking equally far apart.
int ink_gap(const Font::Glyph& a, const Font::Glyph& b) {
  int sum = 0, rows = 0;
  int a_right = -(1 << 20), b_left = 1 << 20;
  for (int y = -64; y < 64; ++y) {  // rows relative to the baseline
    int right = -(1 << 20), left = 1 << 20;
    const int a_row = y + a.top, b_row = y + b.top;
    for (int col = 0; a_row >= 0 && a_row < a.rows && col < a.width; ++col)
      if (a.coverage[a_row * a.width + col] >= 64) right = a.pen_x + a.left + col;
    for (int col = b.width - 1; b_row >= 0 && b_row < b.rows && col >= 0; --col)
      if (b.coverage[b_row * b.width + col] >= 64) left = b.pen_x + b.left + col;
    a_right = std::max(a_right, right);
    b_left = std::min(b_left, left);
    if (right > -(1 << 20) && left < (1 << 20)) {
      sum += left - right - 1;
      ++rows;
    }
  }
  return rows > 0 ? sum * 16 / rows : (b_left - a_right - 1) * 16;
}

// Widens (extra > 0) or narrows (extra < 0) a title by whole pixels between letters,
// one pixel at a time: widening opens the tightest-looking gap, narrowing closes the
// loosest (never below one clear pixel). Ties go to the gap nearest the middle, so the
// changes spread out instead of piling up at one end. Word spaces keep their width:
// they are already the widest gaps, and evening out the letters is what the eye reads.
void fit_letters(std::vector<Font::Glyph>& glyphs, int extra) {
  const int gap_count = static_cast<int>(glyphs.size()) - 1;
  std::vector<int> candidates, width;
  for (int i = 0; i < gap_count; ++i)
    if (!glyphs[i].is_space && !glyphs[i + 1].is_space) {
      candidates.push_back(i);
      width.push_back(ink_gap(glyphs[i], glyphs[i + 1]));
    }
  if (candidates.empty()) return;
  std::vector<int> added(gap_count, 0);
  const double middle = (gap_count - 1) / 2.0;
  for (; extra != 0; extra += extra > 0 ? -1 : 1) {
    int best = -1;
    for (size_t k = 0; k < candidates.size(); ++k) {
      if (extra < 0 && width[k] <= 16) continue;
      if (best < 0) {
        best = static_cast<int>(k);
        continue;
      }
      const bool better = extra > 0 ? width[k] < width[best] : width[k] > width[best];
      const bool tie = width[k] == width[best] &&
                       std::fabs(candidates[k] - middle) < std::fabs(candidates[best] - middle);
      if (better || tie) best = static_cast<int>(k);
    }
    if (best < 0) break;  // nothing left to narrow
    const int step = extra > 0 ? 1 : -1;
    width[best] += 16 * step;
    added[candidates[best]] += step;
  }
  int shift = 0;
  for (int i = 0; i < gap_count; ++i) {
    shift += added[i];
    glyphs[i + 1].pen_x += shift;
  }
}

// Draws laid-out glyphs into a mask with the text's origin at x, baseline.
void draw_glyphs(Mask& mask, const std::vector<Font::Glyph>& glyphs, int x, int baseline) {
  for (const Font::Glyph& g : glyphs)
    for (int row = 0; row < g.rows; ++row)
      for (int col = 0; col < g.width; ++col)
        mask.add(x + g.pen_x + g.left + col, baseline - g.top + row,
                 g.coverage[row * g.width + col] / 255.0f);
}

struct Fonts {
  FT_Library library = nullptr;
  std::unique_ptr<Font> regular, bold;
  explicit Fonts(const std::string& dir) {
    if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("cannot start FreeType");
    regular = std::make_unique<Font>(library, dir + "/DejaVuSans.ttf");
    bold = std::make_unique<Font>(library, dir + "/DejaVuSans-Bold.ttf");
  }
  ~Fonts() {
    regular.reset();
    bold.reset();
    FT_Done_FreeType(library);
  }
};

constexpr int TITLE_PIXELS = 10;   // DejaVu Sans size of the tune titles
constexpr int TITLE_BASELINE = 9;  // baseline, pixels below a row rectangle's top
constexpr int TITLE_MARGIN = 1;    // ink starts and ends this far inside the rectangle

// A title laid out to fill its row's rectangle less the margin on both sides; a title
// that is wider than that may use the margins before its letters are drawn closer.
std::vector<Font::Glyph> fitted_title(Font& font, const TuneRow& row, int* origin_x) {
  std::vector<Font::Glyph> glyphs = font.layout(row.title, TITLE_PIXELS);
  auto [first, end] = ink_extent(glyphs);
  int margin = TITLE_MARGIN;
  const int width = row.right - row.left;
  if (end - first > width - 2 * margin) margin = 0;
  fit_letters(glyphs, width - 2 * margin - (end - first));
  first = ink_extent(glyphs).first;
  *origin_x = row.left + margin - first;
  return glyphs;
}

// ---------------------------------------------------------------- the picture
// A small deterministic generator for the starfield and the meter (xorshift32).
struct Random {
  uint32_t state;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  float unit() { return (next() >> 8) / 16777216.0f; }
};

// The strip under the five buttons' faces (TRANSPORT_BUTTONS, the player's hit rectangles):
// a face covers its button's columns [left, right) and its lines top to bottom, the bottom
// edge line included, so the strip ends one line below the buttons' bottom.
constexpr int LAST_BUTTON = TRANSPORT_BUTTON_COUNT - 1;
constexpr Box TRANSPORT = {TRANSPORT_BUTTONS[0].left, TRANSPORT_BUTTONS[0].top,
                           TRANSPORT_BUTTONS[LAST_BUTTON].right, TRANSPORT_BUTTONS[0].bottom + 1};
constexpr Box METER = {184, 357, 292, 383};

void paint_background(Canvas& canvas) {
  for (int y = 0; y < canvas.height(); ++y) {
    const Rgb row = ramp(SKY_TOP, SKY_MID, SKY_LOW, y / float(canvas.height() - 1));
    for (int x = 0; x < canvas.width(); ++x) {
      // A soft light from the top centre, behind the title.
      const float dx = (x - 150.0f) / 170.0f, dy = (y - 40.0f) / 110.0f;
      const float light = std::max(0.0f, 1.0f - (dx * dx + dy * dy));
      canvas.set(x, y, mix(row, GLOW_VIOLET, 0.16f * light * light));
    }
  }
}

bool near_any(int x, int y, const std::vector<Box>& boxes, int margin) {
  for (const Box& b : boxes)
    if (x >= b.left - margin && x < b.right + margin && y >= b.top - margin &&
        y < b.bottom + margin)
      return true;
  return false;
}

void paint_stars(Canvas& canvas, const std::vector<Box>& keep_clear) {
  Random random{0x51C0FFEE};
  for (int i = 0; i < 260; ++i) {
    const int x = 3 + static_cast<int>(random.unit() * (canvas.width() - 6));
    const int y = 3 + static_cast<int>(random.unit() * (canvas.height() - 6));
    const float brightness = 0.15f + 0.55f * random.unit() * random.unit();
    const Rgb tint = mix(hex(0xFFFFFF), i % 3 ? hex(0xB9C6FF) : hex(0xFFD9B0), 0.6f);
    if (near_any(x, y, keep_clear, 3)) continue;
    canvas.blend(x, y, tint, brightness);
    if (brightness > 0.5f) {  // the brightest get a faint cross
      for (auto [ox, oy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
        canvas.blend(x + ox, y + oy, tint, brightness * 0.3f);
    }
  }
}

void paint_frame(Canvas& canvas) {
  const int w = canvas.width(), h = canvas.height();
  for (int x = 0; x < w; ++x) {
    canvas.set(x, 0, FRAME_DARK);
    canvas.set(x, h - 1, FRAME_DARK);
    canvas.set(x, 1, FRAME_LIGHT);
    canvas.set(x, h - 2, FRAME_SHADE);
  }
  for (int y = 0; y < h; ++y) {
    canvas.set(0, y, FRAME_DARK);
    canvas.set(w - 1, y, FRAME_DARK);
    if (y >= 1 && y < h - 1) {
      canvas.set(1, y, FRAME_LIGHT);
      canvas.set(w - 2, y, FRAME_SHADE);
    }
  }
}

void paint_title(Canvas& canvas, Fonts& fonts) {
  std::vector<Font::Glyph> glyphs = fonts.bold->layout("Quillbox", 38);
  auto [first, end] = ink_extent(glyphs);
  const int x = 150 - (first + end) / 2;
  const int baseline = 52;
  Mask mask(canvas.width(), canvas.height());
  draw_glyphs(mask, glyphs, x, baseline);
  const Box all = {0, 0, canvas.width(), canvas.height()};
  // Glow, then a hard shadow, then the sunset fill.
  composite(canvas, blurred(mask, 4), GLOW_VIOLET, 0.9f, all);
  Mask shadow(canvas.width(), canvas.height());
  draw_glyphs(shadow, glyphs, x + 2, baseline + 2);
  composite(canvas, shadow, hex(0x120A26), 0.85f, all);
  for (int y = baseline - 32; y < baseline + 10; ++y)
    for (int px = 0; px < canvas.width(); ++px) {
      const float t = (y - (baseline - 29)) / 33.0f;
      canvas.blend(px, y, ramp(SUN_GOLD, SUN_CORAL, SUN_MAGENTA, t), mask.at(px, y));
    }
  // A thin light line across the upper half of the letters, like a chrome sheen.
  for (int px = 0; px < canvas.width(); ++px)
    canvas.blend(px, baseline - 17, hex(0xFFFFFF), mask.at(px, baseline - 17) * 0.35f);

  // The tagline under it.
  std::vector<Font::Glyph> tag = fonts.regular->layout("m u s i c   d i s k", 9);
  auto [tag_first, tag_end] = ink_extent(tag);
  Mask tag_mask(canvas.width(), canvas.height());
  draw_glyphs(tag_mask, tag, 150 - (tag_first + tag_end) / 2, 68);
  composite(canvas, tag_mask, hex(0xA99EE6), 0.95f, all);

  // Two notes drifting in the sky on either side of the title.
  Mask notes(canvas.width(), canvas.height());
  draw_glyphs(notes, fonts.regular->layout("\u266A", 17), 24, 44);
  draw_glyphs(notes, fonts.regular->layout("\u266B", 20), 256, 40);
  composite(canvas, blurred(notes, 2), GLOW_VIOLET, 0.7f, all);
  composite(canvas, notes, hex(0xB7A6FF), 0.55f, all);
}

// The copper bar: a horizontal band whose colour runs dark, bright, dark from top to
// bottom, fading out towards the sides.
void paint_copper(Canvas& canvas, int top, int rows, Rgb centre) {
  for (int y = top; y < top + rows; ++y) {
    const float v = 1.0f - std::fabs((y - top + 0.5f) / rows * 2.0f - 1.0f);
    const Rgb colour = mix(hex(0x1A0F33), centre, v);
    for (int x = 6; x < canvas.width() - 6; ++x) {
      const float edge = std::min({1.0f, (x - 6) / 60.0f, (canvas.width() - 7 - x) / 60.0f});
      canvas.blend(x, y, mix(colour, hex(0xFFF4D6), v * v * v * 0.5f), edge * 0.95f);
    }
  }
}

// The small print under the meter.
void paint_footer(Canvas& canvas, Fonts& fonts) {
  Mask mask(canvas.width(), canvas.height());
  std::vector<Font::Glyph> text = fonts.bold->layout("29 TUNES", 7);
  letter_space(text, 1);
  auto [first, end] = ink_extent(text);
  draw_glyphs(mask, text, (METER.left + METER.right) / 2 - (first + end) / 2, 394);
  composite(canvas, mask, LABEL, 1.0f, {0, 0, canvas.width(), canvas.height()});
}

void paint_labels(Canvas& canvas, Fonts& fonts) {
  const Box all = {0, 0, canvas.width(), canvas.height()};
  Mask mask(canvas.width(), canvas.height());
  std::vector<Font::Glyph> it = fonts.bold->layout("IMPULSE  TRACKER", 7);
  letter_space(it, 1);
  draw_glyphs(mask, it, 144 - TITLE_MARGIN - ink_extent(it).second, 99);
  std::vector<Font::Glyph> xm = fonts.bold->layout("FASTTRACKER", 7);
  letter_space(xm, 1);
  draw_glyphs(mask, xm, 174 + TITLE_MARGIN - ink_extent(xm).first, 99);
  composite(canvas, mask, LABEL, 1.0f, all);
  // The seam between the columns: a column of dots that fades out at both ends.
  for (int y = 104; y <= 332; y += 3) {
    const float fade = std::min({1.0f, (y - 104) / 40.0f, (332 - y) / 40.0f});
    canvas.blend(159, y, LABEL, 0.8f * fade);
  }
}

void paint_titles(Canvas& canvas, Fonts& fonts, const std::vector<TuneRow>& rows, bool lit) {
  const Box all = {0, 0, canvas.width(), canvas.height()};
  for (size_t i = 0; i < rows.size(); ++i) {
    const TuneRow& row = rows[i];
    const Box rect = {row.left, row.top, row.right, row.bottom};
    int origin_x = 0;
    std::vector<Font::Glyph> glyphs = fitted_title(*fonts.regular, row, &origin_x);
    Mask mask(canvas.width(), canvas.height());
    draw_glyphs(mask, glyphs, origin_x, row.top + TITLE_BASELINE);
    if (!lit) {
      // A one-pixel shadow keeps the pale text off the stars and the sky.
      Mask shadow(canvas.width(), canvas.height());
      draw_glyphs(shadow, glyphs, origin_x + 1, row.top + TITLE_BASELINE + 1);
      composite(canvas, shadow, hex(0x06050F), 0.7f, all);
      composite(canvas, mask, row.left < 150 ? TEXT_IT : TEXT_XM, 1.0f, all);
      continue;
    }
    // Lit: a selection bar that is exactly the rectangle (its corners rounded off into
    // the sky), so that the player's copy of the rectangle carries all of it; gold text
    // with a warm glow kept inside the bar.
    const float l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
    fill_shape(
        canvas, rect,
        [&](float x, float y) { return in_rounded_box(x, y, l, t, r, b, 2.5f, 2.5f); },
        [&](int, int y) {
          Rgb bar = mix(LIT_BAR_TOP, LIT_BAR_LOW, (y - t) / (b - t - 1));
          if (y == rect.top) bar = mix(bar, LIT_EDGE, 0.45f);
          if (y == rect.bottom - 1) bar = mix(bar, hex(0x1A0F33), 0.5f);
          return bar;
        });
    composite(canvas, blurred(mask, 1), hex(0xFF9D3C), 0.8f, rect);
    composite(canvas, mask, TEXT_LIT, 1.0f, rect);
  }
}

void paint_transport(Canvas& canvas, bool lit) {
  const Box strip = TRANSPORT;
  // The strip's rounded outline, drawn as one shape, with the buttons' faces on top.
  fill_shape(
      canvas, {strip.left - 1, strip.top - 1, strip.right + 1, strip.bottom + 1},
      [&](float x, float y) {
        return in_rounded_box(x, y, strip.left - 1.0f, strip.top - 1.0f, strip.right + 1.0f,
                              strip.bottom + 1.0f, 7.0f, 7.0f);
      },
      [&](int, int) { return lit ? LIT_EDGE : hex(0x4F458F); }, lit ? 0.7f : 1.0f);
  for (int b = 0; b < TRANSPORT_BUTTON_COUNT; ++b) {
    const SkinRect& button = TRANSPORT_BUTTONS[b];
    const float left = static_cast<float>(button.left);
    const float right = static_cast<float>(button.right);
    const float round_left = b == 0 ? 6.0f : 0.0f, round_right = b == LAST_BUTTON ? 6.0f : 0.0f;
    const Rgb top = lit ? BUTTON_LIT_TOP : BUTTON_TOP, low = lit ? BUTTON_LIT_LOW : BUTTON_LOW;
    fill_shape(
        canvas, {button.left, strip.top, button.right, strip.bottom},
        [&](float x, float y) {
          return in_rounded_box(x, y, left, strip.top + 0.0f, right, strip.bottom + 0.0f,
                                round_left, round_right);
        },
        [&](int, int y) {
          const float t = (y - strip.top) / float(strip.bottom - strip.top - 1);
          Rgb c = mix(top, low, t);
          if (y == strip.top + 1) c = mix(c, hex(0xFFFFFF), lit ? 0.35f : 0.18f);
          return c;
        });
    // The seam after each button but the last is the dark column between the edges.
    if (b < LAST_BUTTON)
      for (int y = strip.top; y < strip.bottom; ++y) canvas.set(button.right, y, hex(0x0C0A1C));
  }

  // The symbols, centred in their buttons, on a 12-pixel-high grid around y = 369.5.
  const float cy = 369.5f;
  const Rgb colour = lit ? SYMBOL_LIT : SYMBOL;
  auto shape = [&](int b, const std::function<bool(float, float)>& inside) {
    const Box box = {TRANSPORT_BUTTONS[b].left, strip.top + 2, TRANSPORT_BUTTONS[b].right,
                     strip.bottom - 2};
    if (lit) {  // a glow under the lit symbol
      Mask glow(canvas.width(), canvas.height());
      for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x)
          glow.add(x, y, inside(x + 0.5f, y + 0.5f) ? 1.0f : 0.0f);
      composite(canvas, blurred(glow, 2), hex(0xFFB347), 0.9f, box);
    }
    fill_shape(canvas, box, inside, [&](int, int) { return colour; });
  };
  auto centre = [](int b) {
    return (TRANSPORT_BUTTONS[b].left + TRANSPORT_BUTTONS[b].right) / 2.0f;
  };
  // previous: a bar and two triangles pointing left
  shape(0, [&](float x, float y) {
    const float c = centre(0);
    return (x >= c - 9 && x <= c - 7 && std::fabs(y - cy) <= 5.5f) ||
           in_triangle(x, y, c - 7, cy, c + 1, cy - 5.5f, c + 1, cy + 5.5f) ||
           in_triangle(x, y, c + 1, cy, c + 9, cy - 5.5f, c + 9, cy + 5.5f);
  });
  // play: one triangle pointing right
  shape(1, [&](float x, float y) {
    const float c = centre(1);
    return in_triangle(x, y, c - 4.5f, cy - 6.5f, c - 4.5f, cy + 6.5f, c + 6.5f, cy);
  });
  // pause: two bars
  shape(2, [&](float x, float y) {
    const float c = centre(2);
    return std::fabs(y - cy) <= 5.5f &&
           ((x >= c - 5 && x <= c - 1.5f) || (x >= c + 1.5f && x <= c + 5));
  });
  // stop: a square with softly rounded corners
  shape(3, [&](float x, float y) {
    const float c = centre(3);
    return in_rounded_box(x, y, c - 5.5f, cy - 5.5f, c + 5.5f, cy + 5.5f, 1.5f, 1.5f);
  });
  // next: two triangles pointing right and a bar
  shape(4, [&](float x, float y) {
    const float c = centre(4);
    return in_triangle(x, y, c - 9, cy - 5.5f, c - 9, cy + 5.5f, c - 1, cy) ||
           in_triangle(x, y, c - 1, cy - 5.5f, c - 1, cy + 5.5f, c + 7, cy) ||
           (x >= c + 7 && x <= c + 9 && std::fabs(y - cy) <= 5.5f);
  });
}

// A spectrum meter: columns of small segments, colour running from teal at the bottom
// through violet to pink at the top; the lit look is brighter.
void paint_meter(Canvas& canvas, bool lit) {
  constexpr int COLUMN_WIDTH = 5, COLUMN_GAP = 2, SEGMENT_HEIGHT = 2, SEGMENT_GAP = 1;
  const int columns = (METER.right - METER.left + COLUMN_GAP) / (COLUMN_WIDTH + COLUMN_GAP);
  const int segments = (METER.bottom - METER.top + SEGMENT_GAP) / (SEGMENT_HEIGHT + SEGMENT_GAP);
  for (int c = 0; c < columns; ++c) {
    // A fixed frame of a music spectrum: strong bass, a dip, a second hump, a soft top.
    const float f = c / float(columns - 1);
    const float level = 0.35f + 0.5f * std::exp(-f * 3.2f) +
                        0.3f * std::exp(-(f - 0.55f) * (f - 0.55f) * 40.0f) +
                        0.12f * std::sin(c * 2.3f);
    const int lit_segments = std::clamp(static_cast<int>(level * segments), 1, segments);
    for (int s = 0; s < segments; ++s) {
      const float t = s / float(segments - 1);
      Rgb colour = ramp(hex(0x3FD2C7), hex(0x8C6BFF), hex(0xFF6FA8), t);
      float alpha = s < lit_segments ? (lit ? 1.0f : 0.75f) : 0.12f;
      if (s == lit_segments - 1) colour = mix(colour, hex(0xFFFFFF), 0.3f);
      const int y = METER.bottom - (s + 1) * SEGMENT_HEIGHT - s * SEGMENT_GAP;
      for (int dy = 0; dy < SEGMENT_HEIGHT; ++dy)
        for (int dx = 0; dx < COLUMN_WIDTH; ++dx)
          canvas.blend(METER.left + c * (COLUMN_WIDTH + COLUMN_GAP) + dx, y + dy, colour, alpha);
    }
  }
}

Picture paint(const std::vector<TuneRow>& rows, Fonts& fonts, bool lit) {
  Canvas canvas(SKIN_WIDTH, SKIN_HEIGHT);
  paint_background(canvas);
  std::vector<Box> keep_clear = {TRANSPORT,           METER,
                                 {40, 10, 260, 75},   {6, 92, 294, 103},
                                 {20, 20, 48, 50},    {252, 16, 282, 46},
                                 {180, 386, 296, 397}};
  for (const TuneRow& row : rows) keep_clear.push_back({row.left, row.top, row.right, row.bottom});
  paint_stars(canvas, keep_clear);
  paint_title(canvas, fonts);
  paint_copper(canvas, 77, 7, hex(0xFF8A5C));
  paint_labels(canvas, fonts);
  // A faint line above the bottom band.
  for (int x = 6; x < SKIN_WIDTH - 6; ++x) {
    const float edge = std::min({1.0f, (x - 6) / 50.0f, (SKIN_WIDTH - 7 - x) / 50.0f});
    canvas.blend(x, 343, LABEL, 0.5f * edge);
  }
  paint_titles(canvas, fonts, rows, lit);
  paint_transport(canvas, lit);
  paint_meter(canvas, lit);
  paint_footer(canvas, fonts);
  paint_frame(canvas);
  return canvas.to_picture();
}

void put16(std::vector<unsigned char>& out, uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void put32(std::vector<unsigned char>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// BITMAPINFOHEADER fields in order: size 40, width, height, planes 1, bit count,
// compression 0 (BI_RGB), image bytes, x and y pixels per metre, colours used, important.
void put_info_header(std::vector<unsigned char>& out, int width, int height, int bits,
                     uint32_t image_bytes, uint32_t pixels_per_metre) {
  put32(out, 40);
  put32(out, static_cast<uint32_t>(width));
  put32(out, static_cast<uint32_t>(height));
  put16(out, 1);
  put16(out, bits);
  put32(out, 0);
  put32(out, image_bytes);
  put32(out, pixels_per_metre);
  put32(out, pixels_per_metre);
  put32(out, 0);
  put32(out, 0);
}

}  // namespace

Skin paint_skin(const std::vector<TuneRow>& rows, const std::string& font_dir) {
  Fonts fonts(font_dir);
  return {paint(rows, fonts, false), paint(rows, fonts, true)};
}

int natural_title_width(const std::string& title, const std::string& font_dir) {
  Fonts fonts(font_dir);
  auto [first, end] = ink_extent(fonts.regular->layout(title, TITLE_PIXELS));
  return end - first;
}

std::vector<unsigned char> encode_bmp(const Picture& picture) {
  const uint32_t row_bytes = (static_cast<uint32_t>(picture.width) * 3 + 3) & ~3u;
  const uint32_t image_bytes = row_bytes * picture.height;
  std::vector<unsigned char> out;
  // BITMAPFILEHEADER: "BM", file size, two reserved words, offset of the pixels.
  out.push_back('B');
  out.push_back('M');
  put32(out, 14 + 40 + image_bytes);
  put32(out, 0);
  put32(out, 14 + 40);
  put_info_header(out, picture.width, picture.height, 24, image_bytes, 3937);
  for (int y = picture.height - 1; y >= 0; --y) {  // bottom row first
    const size_t row_start = out.size();
    for (int x = 0; x < picture.width; ++x) {
      const uint32_t rgb = picture.pixels[y * picture.width + x];
      out.push_back(rgb & 0xFF);          // blue
      out.push_back((rgb >> 8) & 0xFF);   // green
      out.push_back((rgb >> 16) & 0xFF);  // red
    }
    out.resize(row_start + row_bytes, 0);
  }
  return out;
}

std::vector<unsigned char> encode_region(int width, int height) {
  std::vector<unsigned char> out;
  // RGNDATAHEADER: header size 32, type 1 (rectangles), 1 rectangle, 16 bytes of
  // rectangles, bounding rectangle; then the one rectangle, the whole picture.
  put32(out, 32);
  put32(out, 1);
  put32(out, 1);
  put32(out, 16);
  for (int pass = 0; pass < 2; ++pass) {
    put32(out, 0);
    put32(out, 0);
    put32(out, static_cast<uint32_t>(width));
    put32(out, static_cast<uint32_t>(height));
  }
  return out;
}

namespace {

// The icon's art at one size: a rounded tile in the sky's colours with the title's gold
// "Q". The tile's coverage is the picture's alpha.
IconPicture paint_icon(Fonts& fonts, int size) {
  Canvas canvas(size, size);
  Mask tile(size, size);
  const float radius = size / 5.0f;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      int hits = 0;
      for (int s = 0; s < 16; ++s)
        hits += in_rounded_box(x + (s % 4 + 0.5f) / 4, y + (s / 4 + 0.5f) / 4, 0.0f, 0.0f,
                               size + 0.0f, size + 0.0f, radius, radius);
      tile.alpha[y * size + x] = hits / 16.0f;
      canvas.set(x, y, mix(hex(0x2B2163), SKY_TOP, y / float(size - 1)));
    }
  std::vector<Font::Glyph> q = fonts.bold->layout("Q", size * 13 / 16);
  auto [first, end] = ink_extent(q);
  Mask letter(size, size);
  draw_glyphs(letter, q, (size - (end - first)) / 2 - first, size * 12 / 16);
  composite(canvas, blurred(letter, std::max(1, size / 16)), SUN_MAGENTA, 0.8f, {0, 0, size, size});
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      canvas.blend(x, y, ramp(SUN_GOLD, SUN_CORAL, SUN_MAGENTA, y / float(size)), letter.at(x, y));
  IconPicture icon;
  icon.picture = canvas.to_picture();
  icon.alpha.resize(tile.alpha.size());
  for (size_t i = 0; i < tile.alpha.size(); ++i)
    icon.alpha[i] = static_cast<unsigned char>(std::lround(tile.alpha[i] * 255.0f));
  return icon;
}

// PNG chunk: length, type, data, CRC-32 of type and data.
void put_png_chunk(std::vector<unsigned char>& out, const char* type,
                   const std::vector<unsigned char>& data) {
  const uint32_t length = static_cast<uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back((length >> shift) & 0xFF);
  const size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, out.data() + type_at, static_cast<uInt>(out.size() - type_at)));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back((crc >> shift) & 0xFF);
}

}  // namespace

IconPicture paint_icon(int size, const std::string& font_dir) {
  Fonts fonts(font_dir);
  return paint_icon(fonts, size);
}

std::vector<unsigned char> encode_png(const IconPicture& icon) {
  const int width = icon.picture.width, height = icon.picture.height;
  // The image data: per row a filter byte 0 (none), then R, G, B, A per pixel; deflated
  // by zlib at its best level.
  std::vector<unsigned char> rows;
  rows.reserve(static_cast<size_t>(height) * (width * 4 + 1));
  for (int y = 0; y < height; ++y) {
    rows.push_back(0);
    for (int x = 0; x < width; ++x) {
      const uint32_t rgb = icon.picture.pixels[y * width + x];
      rows.push_back((rgb >> 16) & 0xFF);
      rows.push_back((rgb >> 8) & 0xFF);
      rows.push_back(rgb & 0xFF);
      rows.push_back(icon.alpha[y * width + x]);
    }
  }
  uLongf packed_bytes = compressBound(static_cast<uLong>(rows.size()));
  std::vector<unsigned char> packed(packed_bytes);
  if (compress2(packed.data(), &packed_bytes, rows.data(), static_cast<uLong>(rows.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("cannot deflate a PNG image");
  packed.resize(packed_bytes);

  std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // IHDR: width, height (big-endian), bit depth 8, colour type 6 (RGBA), compression 0,
  // filter method 0, no interlace.
  std::vector<unsigned char> header;
  for (uint32_t value : {static_cast<uint32_t>(width), static_cast<uint32_t>(height)})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back((value >> shift) & 0xFF);
  header.insert(header.end(), {8, 6, 0, 0, 0});
  put_png_chunk(out, "IHDR", header);
  put_png_chunk(out, "IDAT", packed);
  put_png_chunk(out, "IEND", {});
  return out;
}

std::vector<unsigned char> encode_icon(const std::string& font_dir) {
  Fonts fonts(font_dir);
  const int sizes[] = {16, 32, 48};
  std::vector<std::vector<unsigned char>> images;
  for (int size : sizes) {
    const IconPicture icon = paint_icon(fonts, size);
    // The image: BITMAPINFOHEADER with the height doubled (colour rows, then the mask),
    // 32-bit BGRA rows bottom-up, then the 1-bit AND mask (1 = transparent), rows padded
    // to four bytes.
    std::vector<unsigned char> image;
    const uint32_t mask_row_bytes = ((size + 31) / 32) * 4;
    put_info_header(image, size, size * 2, 32, size * size * 4 + mask_row_bytes * size, 0);
    for (int y = size - 1; y >= 0; --y)
      for (int x = 0; x < size; ++x) {
        const uint32_t rgb = icon.picture.pixels[y * size + x];
        image.push_back(rgb & 0xFF);
        image.push_back((rgb >> 8) & 0xFF);
        image.push_back((rgb >> 16) & 0xFF);
        image.push_back(icon.alpha[y * size + x]);
      }
    for (int y = size - 1; y >= 0; --y) {
      std::vector<unsigned char> row(mask_row_bytes, 0);
      for (int x = 0; x < size; ++x)
        if (icon.alpha[y * size + x] < 128) row[x / 8] |= 0x80 >> (x % 8);
      image.insert(image.end(), row.begin(), row.end());
    }
    images.push_back(std::move(image));
  }

  // ICONDIR: reserved 0, type 1 (icon), count; then ICONDIRENTRY per image: width,
  // height, colour count 0, reserved 0, planes 1, bits 32, bytes, offset in the file.
  std::vector<unsigned char> out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<uint32_t>(images.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    out.push_back(static_cast<unsigned char>(sizes[i]));
    out.push_back(static_cast<unsigned char>(sizes[i]));
    out.push_back(0);
    out.push_back(0);
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<uint32_t>(images[i].size()));
    put32(out, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

void write_resources(const std::string& tsv_path, const std::string& font_dir,
                     const std::string& out_dir) {
  const std::vector<TuneRow> rows = read_tune_table(tsv_path);
  const Skin skin = paint_skin(rows, font_dir);
  auto write = [&](const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string path = out_dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
  };
  write("skin_base.bmp", encode_bmp(skin.base));
  write("skin_highlight.bmp", encode_bmp(skin.highlight));
  write("skin_region.bin", encode_region(SKIN_WIDTH, SKIN_HEIGHT));
  write("quillbox.ico", encode_icon(font_dir));
}

void write_desktop_icons(const std::string& font_dir, const std::string& out_dir) {
  Fonts fonts(font_dir);
  for (int size : DESKTOP_ICON_SIZES) {
    const std::string folder =
        out_dir + "/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
    std::filesystem::create_directories(folder);
    const std::vector<unsigned char> bytes = encode_png(paint_icon(fonts, size));
    const std::string path = folder + "/quillbox.png";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace skinpaint
