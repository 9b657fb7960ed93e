// The committed skin resources have the formats the program relies on, and the resource
// table serves exactly the files of res/ (bitmaps without their file header, the archive
// scrambled with the build's key).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "resource_ids.h"
#include "winapi.h"

namespace {

// The names stand for the numbers that the program's .exe carries (tests/windows/
// exe_format.sh reads them there); the table off Windows must use the same ones.
static_assert(IDB_SKIN_BASE == 101 && IDB_SKIN_HIGHLIGHT == 102 && IDR_SKIN_REGION == 103 &&
              IDR_TUNE_ARCHIVE == 105 && IDI_QUILLBOX == 106);

std::vector<unsigned char> read_res(const std::string& name) {
  std::ifstream in(std::string(RES_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t u32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<unsigned char>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

std::vector<unsigned char> resource_bytes(int id, LPCSTR type) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), type);
  if (found == nullptr) return {};
  const unsigned char* data =
      static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, found)));
  return {data, data + SizeofResource(nullptr, found)};
}

TEST(SkinBitmaps, AreUncompressed24BitBmpsOf300By400At3937PixelsPerMetre) {
  for (const char* name : {"skin_base.bmp", "skin_highlight.bmp"}) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> bmp = read_res(name);
    ASSERT_EQ(bmp.size(), 14u + 40u + 900u * 400u);  // rows of 900 bytes need no padding
    // BITMAPFILEHEADER
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(u32(bmp, 2), bmp.size());  // file size
    EXPECT_EQ(u32(bmp, 6), 0u);          // reserved
    EXPECT_EQ(u32(bmp, 10), 54u);        // pixels right after the headers: no colour table
    // BITMAPINFOHEADER
    EXPECT_EQ(u32(bmp, 14), 40u);          // header size
    EXPECT_EQ(u32(bmp, 18), 300u);         // width
    EXPECT_EQ(u32(bmp, 22), 400u);         // height, positive: bottom-up
    EXPECT_EQ(u16(bmp, 26), 1);            // planes
    EXPECT_EQ(u16(bmp, 28), 24);           // bits per pixel
    EXPECT_EQ(u32(bmp, 30), 0u);           // BI_RGB
    EXPECT_EQ(u32(bmp, 34), 900u * 400u);  // image bytes
    EXPECT_EQ(u32(bmp, 38), 3937u);        // x pixels per metre
    EXPECT_EQ(u32(bmp, 42), 3937u);        // y pixels per metre
    EXPECT_EQ(u32(bmp, 46), 0u);           // colours used
    EXPECT_EQ(u32(bmp, 50), 0u);           // colours important
  }
}

TEST(SkinBitmaps, HighlightDiffersInsideEveryTitleAndButtonOnly) {
  // The lit look changes the titles and buttons; the sky around them stays the same, so
  // a title's rectangle copied from 102 onto 101 shows no seam.
  const std::vector<unsigned char> base = read_res("skin_base.bmp");
  const std::vector<unsigned char> lit = read_res("skin_highlight.bmp");
  ASSERT_EQ(base.size(), lit.size());
  auto pixel_differs = [&](int x, int y) {
    const size_t at = 54 + (399 - y) * 900 + x * 3;
    return base[at] != lit[at] || base[at + 1] != lit[at + 1] || base[at + 2] != lit[at + 2];
  };
  // Row rectangles from the tune table: the first of each column and the longest.
  struct Area {
    int left, top, right, bottom;
  };
  const Area lit_areas[] = {{48, 107, 144, 119},
                            {7, 279, 144, 291},
                            {174, 108, 199, 120},
                            {174, 260, 283, 272},
                            {6, 355, 171, 385}};
  for (const Area& a : lit_areas) {
    int changed = 0;
    for (int y = a.top; y < a.bottom; ++y)
      for (int x = a.left; x < a.right; ++x) changed += pixel_differs(x, y);
    EXPECT_GT(changed, (a.right - a.left) * (a.bottom - a.top) / 2) << a.left << "," << a.top;
  }
  // The title band's edges, between the columns, and the frame are untouched.
  for (int y = 100; y < 340; ++y)
    for (int x : {0, 1, 3, 150, 159, 165, 298, 299})
      ASSERT_FALSE(pixel_differs(x, y)) << x << "," << y;
}

TEST(SkinRegion, IsTheWholeWindowAsOneRectangle) {
  const std::vector<unsigned char> region = read_res("skin_region.bin");
  // Header size, type (rectangles), count, rectangle bytes, bound; then the rectangle.
  const uint32_t expected[12] = {32, 1, 1, 16, 0, 0, 300, 400, 0, 0, 300, 400};
  ASSERT_EQ(region.size(), 48u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(u32(region, i * 4), expected[i]) << "field " << i;
}

TEST(Icon, HoldsThreeSquareImagesOf16_32And48Pixels) {
  const std::vector<unsigned char> ico = read_res("quillbox.ico");
  ASSERT_GE(ico.size(), 6u + 3 * 16);
  EXPECT_EQ(u16(ico, 0), 0);  // reserved
  EXPECT_EQ(u16(ico, 2), 1);  // icon
  ASSERT_EQ(u16(ico, 4), 3);  // images
  const int sizes[] = {16, 32, 48};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(sizes[i]);
    const size_t entry = 6 + 16 * i;
    EXPECT_EQ(ico[entry], sizes[i]);
    EXPECT_EQ(ico[entry + 1], sizes[i]);
    const uint32_t bytes = u32(ico, entry + 8), offset = u32(ico, entry + 12);
    ASSERT_LE(offset + bytes, ico.size());
    // A DIB: the height counts the colour rows and the AND mask; 32-bit rows, then a
    // 1-bit mask with rows padded to four bytes.
    EXPECT_EQ(u32(ico, offset), 40u);
    EXPECT_EQ(u32(ico, offset + 4), static_cast<uint32_t>(sizes[i]));
    EXPECT_EQ(u32(ico, offset + 8), static_cast<uint32_t>(2 * sizes[i]));
    EXPECT_EQ(u16(ico, offset + 14), 32);
    const uint32_t mask_row = ((sizes[i] + 31) / 32) * 4;
    EXPECT_EQ(bytes, 40 + sizes[i] * sizes[i] * 4 + mask_row * sizes[i]);
  }
}

TEST(ResourceTable, ServesTheFilesOfResAsWindowsStoresThem) {
  std::vector<unsigned char> base = read_res("skin_base.bmp");
  base.erase(base.begin(), base.begin() + 14);
  std::vector<unsigned char> lit = read_res("skin_highlight.bmp");
  lit.erase(lit.begin(), lit.begin() + 14);
  EXPECT_EQ(resource_bytes(IDB_SKIN_BASE, RT_BITMAP), base);
  EXPECT_EQ(resource_bytes(IDB_SKIN_HIGHLIGHT, RT_BITMAP), lit);
  EXPECT_EQ(resource_bytes(IDR_SKIN_REGION, "BINARY"), read_res("skin_region.bin"));

  std::vector<unsigned char> archive = read_res("tunes.rar");
  for (unsigned char& byte : archive) byte ^= static_cast<unsigned char>(SCRAMBLE_KEY);
  EXPECT_EQ(resource_bytes(IDR_TUNE_ARCHIVE, "BINARY"), archive)
      << "scrambled with the build's key";

  // The icon group names its images by RT_ICON number; each is the .ico's image.
  const std::vector<unsigned char> ico = read_res("quillbox.ico");
  const std::vector<unsigned char> group = resource_bytes(IDI_QUILLBOX, RT_GROUP_ICON);
  ASSERT_EQ(group.size(), 6u + 3 * 14);
  for (int i = 0; i < 3; ++i) {
    const size_t entry = 6 + 14 * i;
    EXPECT_TRUE(
        std::equal(group.begin() + entry, group.begin() + entry + 12, ico.begin() + 6 + 16 * i));
    const int icon_id = u16(group, entry + 12);
    const uint32_t offset = u32(ico, 6 + 16 * i + 12), bytes = u32(ico, 6 + 16 * i + 8);
    EXPECT_EQ(resource_bytes(icon_id, RT_ICON),
              std::vector<unsigned char>(ico.begin() + offset, ico.begin() + offset + bytes));
  }
}

TEST(ResourceTable, FindsByNumberOrNumberTextAndTypeInAnyCase) {
  struct Case {
    const char* name;
    LPCSTR id;
    LPCSTR type;
    HMODULE module;
    bool found;
  };
  HMODULE self = GetModuleHandleA(nullptr);
  const Case cases[] = {
      {"number", MAKEINTRESOURCEA(IDR_SKIN_REGION), "BINARY", nullptr, true},
      {"own module", MAKEINTRESOURCEA(IDR_SKIN_REGION), "BINARY", self, true},
      {"number text", "#105", "BINARY", nullptr, true},
      {"type in lower case", MAKEINTRESOURCEA(IDR_TUNE_ARCHIVE), "binary", nullptr, true},
      {"numbered type", MAKEINTRESOURCEA(IDB_SKIN_BASE), RT_BITMAP, nullptr, true},
      {"missing id", MAKEINTRESOURCEA(104), "BINARY", nullptr, false},
      {"wrong type", MAKEINTRESOURCEA(IDB_SKIN_BASE), "BINARY", nullptr, false},
      {"named type for a numbered one", MAKEINTRESOURCEA(IDB_SKIN_BASE), "#2", nullptr, true},
      {"name text", "SKIN", "BINARY", nullptr, false},
      {"bad number text", "#10x", "BINARY", nullptr, false},
      {"other module", MAKEINTRESOURCEA(IDR_SKIN_REGION), "BINARY",
       reinterpret_cast<HMODULE>(&self), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HRSRC found = FindResourceA(c.module, c.id, c.type);
    EXPECT_EQ(found != nullptr, c.found);
    if (!found) {
      EXPECT_EQ(LoadResource(nullptr, found), nullptr);
      EXPECT_EQ(SizeofResource(nullptr, found), 0u);
    }
  }
  EXPECT_EQ(GetModuleHandleA("user32.dll"), nullptr);
  EXPECT_FALSE(FreeResource(
      LoadResource(nullptr, FindResourceA(nullptr, MAKEINTRESOURCEA(IDR_SKIN_REGION), "BINARY"))));
}

}  // namespace
