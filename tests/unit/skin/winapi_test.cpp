// The services layer as the program sees it: the command line built from argv, bitmaps
// and memory drawing surfaces, block copies, regions from RGNDATA, message boxes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resource_ids.h"
#include "winapi.h"

namespace {

struct CommandLineCase {
  const char* name;
  std::vector<const char*> argv;
  const char* expected;
};

void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

// A command line split into arguments by the rules of CommandLineToArgvW and the C
// runtime: blanks outside quotes separate; 2n backslashes and a quote give n backslashes
// and open or close quotes, 2n + 1 backslashes and a quote give n backslashes and a
// literal quote; other backslashes are literal.
std::vector<std::string> split_as_windows_does(const char* line) {
  std::vector<std::string> arguments;
  while (*line == ' ' || *line == '\t') ++line;
  while (*line != '\0') {
    std::string argument;
    bool quoted = false;
    while (*line != '\0' && (quoted || (*line != ' ' && *line != '\t'))) {
      size_t backslashes = 0;
      while (*line == '\\') ++backslashes, ++line;
      if (*line == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1)
          argument += '"';
        else
          quoted = !quoted;
        ++line;
      } else {
        argument.append(backslashes, '\\');
        if (*line != '\0' && (quoted || (*line != ' ' && *line != '\t'))) argument += *line++;
      }
    }
    arguments.push_back(argument);
    while (*line == ' ' || *line == '\t') ++line;
  }
  return arguments;
}

TEST_P(CommandLine, IsQuotedAsWindowsShowsIt) {
  std::vector<char*> argv;
  for (const char* arg : GetParam().argv) argv.push_back(const_cast<char*>(arg));
  winapi_set_command_line(static_cast<int>(argv.size()), argv.data());
  EXPECT_STREQ(GetCommandLineA(), GetParam().expected);
  // And Windows' own reading of it gives back every argument as it was.
  EXPECT_EQ(split_as_windows_does(GetCommandLineA()),
            std::vector<std::string>(GetParam().argv.begin(), GetParam().argv.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        CommandLineCase{"ProgramOnly", {"/opt/q/quillbox"}, "/opt/q/quillbox"},
        CommandLineCase{"PlainArguments", {"quillbox", "/extract", "x"}, "quillbox /extract x"},
        CommandLineCase{"PathWithSpaceIsQuoted",
                        {"/my disk/quillbox", "/extract"},
                        "\"/my disk/quillbox\" /extract"},
        CommandLineCase{"TabIsQuoted", {"q", "a\tb"}, "q \"a\tb\""},
        CommandLineCase{"EmptyArgumentIsQuoted", {"q", "", "z"}, "q \"\" z"},
        // Inside quotes a quote is \" and the backslashes before it are doubled; a
        // trailing backslash run before the closing quote is doubled too.
        CommandLineCase{"QuoteInsideQuotedArgument", {"q", "say \"hi\""}, "q \"say \\\"hi\\\"\""},
        CommandLineCase{"BackslashesBeforeQuote", {"q", "a \\\"b"}, "q \"a \\\\\\\"b\""},
        CommandLineCase{"TrailingBackslashes", {"q", "c:\\my dir\\"}, "q \"c:\\my dir\\\\\""},
        CommandLineCase{"UnquotedKeepsBackslashes", {"q", "a\\b\\c"}, "q a\\b\\c"},
        // A quote anywhere makes the argument quoted: bare, it would open a quoted stretch.
        CommandLineCase{"QuoteAloneIsQuoted", {"q", "a\\b\"c"}, "q \"a\\b\\\"c\""},
        CommandLineCase{"QuoteInTheProgramPath",
                        {"/tmp/12\" singles/extracted/quillbox"},
                        "\"/tmp/12\\\" singles/extracted/quillbox\""}),
    [](const testing::TestParamInfo<CommandLineCase>& param_info) {
      return param_info.param.name;
    });

// A memory DC holding a freshly loaded bitmap resource.
struct Surface {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap;
  HGDIOBJ displaced;
  explicit Surface(int id) : bitmap(LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id))) {
    displaced = SelectObject(dc, bitmap);
  }
  ~Surface() {
    SelectObject(dc, displaced);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
};

TEST(Gdi, LoadedBitmapHasTheResourceSizeAndPixels) {
  Surface base(IDB_SKIN_BASE);
  ASSERT_NE(base.bitmap, nullptr);
  ASSERT_NE(base.displaced, nullptr);
  BITMAP info = {};
  ASSERT_EQ(GetObjectA(base.bitmap, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 300);
  EXPECT_EQ(info.bmHeight, 400);
  // A buffer smaller than the record is refused, as on 64-bit Windows.
  EXPECT_EQ(GetObjectA(base.bitmap, 8, &info), 0);

  // Pixels against the BMP's own bytes: rows are stored bottom-up, blue, green, red.
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(IDB_SKIN_BASE), RT_BITMAP);
  const unsigned char* dib =
      static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, found)));
  ASSERT_NE(dib, nullptr);
  const unsigned char* rows = dib + 40;
  for (auto [x, y] :
       {std::pair{0, 0}, {299, 0}, {0, 399}, {299, 399}, {150, 40}, {60, 113}, {20, 370}}) {
    SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
    const unsigned char* p = rows + (399 - y) * 900 + x * 3;
    EXPECT_EQ(GetPixel(base.dc, x, y), static_cast<COLORREF>(p[2] | p[1] << 8 | p[0] << 16));
  }
  EXPECT_EQ(GetPixel(base.dc, 300, 0), CLR_INVALID);
  EXPECT_EQ(GetPixel(base.dc, 0, -1), CLR_INVALID);
}

TEST(Gdi, BitBltCopiesTheRectangleAndClipsAtEveryEdge) {
  Surface base(IDB_SKIN_BASE), lit(IDB_SKIN_HIGHLIGHT), reference(IDB_SKIN_BASE);
  struct Copy {
    int x, y, width, height, source_x, source_y;
  };
  // Inside, across each edge of the target, from outside the source, and empty.
  const Copy copies[] = {{48, 107, 96, 12, 48, 107},   {-5, 10, 20, 7, 0, 10},
                         {290, 395, 30, 30, 100, 100}, {10, 20, 15, 15, -4, -6},
                         {200, 10, 50, 5, 280, 0},     {5, 5, 0, 9, 0, 0}};
  for (const Copy& c : copies)
    ASSERT_TRUE(
        BitBlt(base.dc, c.x, c.y, c.width, c.height, lit.dc, c.source_x, c.source_y, SRCCOPY));
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 300; ++x) {
      const Copy* last = nullptr;  // the last copy that wrote (x, y) from inside the source
      for (const Copy& c : copies) {
        const int sx = c.source_x + x - c.x, sy = c.source_y + y - c.y;
        if (x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height && sx >= 0 && sy >= 0 &&
            sx < 300 && sy < 400)
          last = &c;
      }
      const COLORREF expected =
          last ? GetPixel(lit.dc, last->source_x + x - last->x, last->source_y + y - last->y)
               : GetPixel(reference.dc, x, y);
      if (GetPixel(base.dc, x, y) != expected) {
        ADD_FAILURE() << "pixel " << x << ", " << y;
        return;
      }
    }
  EXPECT_FALSE(BitBlt(base.dc, 0, 0, 10, 10, lit.dc, 0, 0, 0x00EE0086 /* SRCPAINT */));
  EXPECT_FALSE(BitBlt(base.dc, 0, 0, 10, 10, nullptr, 0, 0, SRCCOPY));
}

TEST(Gdi, OverlappingCopyWithinOneBitmapReadsEachRowBeforeWritingIt) {
  Surface moved(IDB_SKIN_BASE), original(IDB_SKIN_BASE);
  for (auto [dx, dy] : {std::pair{0, 3}, {0, -3}, {4, 0}, {-4, 1}}) {
    SCOPED_TRACE(testing::Message() << "shift " << dx << ", " << dy);
    BitBlt(moved.dc, 0, 0, 300, 400, original.dc, 0, 0, SRCCOPY);
    ASSERT_TRUE(BitBlt(moved.dc, 50 + dx, 100 + dy, 120, 60, moved.dc, 50, 100, SRCCOPY));
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 120; ++x)
        ASSERT_EQ(GetPixel(moved.dc, 50 + dx + x, 100 + dy + y),
                  GetPixel(original.dc, 50 + x, 100 + y));
  }
}

TEST(Gdi, HandlesAreCheckedAtTheDoor) {
  HMODULE module = GetModuleHandleA(nullptr);
  HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCEA(IDB_SKIN_HIGHLIGHT));
  HDC first = CreateCompatibleDC(nullptr), second = CreateCompatibleDC(nullptr);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ stock = SelectObject(first, bitmap);
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(SelectObject(second, bitmap), nullptr) << "a bitmap sits in one DC at a time";
  EXPECT_FALSE(DeleteObject(bitmap)) << "still selected";
  EXPECT_FALSE(DeleteObject(first)) << "DCs go through DeleteDC";
  EXPECT_EQ(SelectObject(first, stock), bitmap);
  EXPECT_TRUE(DeleteObject(bitmap));
  // The handle is dead now, and stays dead even when its slot is used again.
  HBITMAP again = LoadBitmapA(module, MAKEINTRESOURCEA(IDB_SKIN_HIGHLIGHT));
  BITMAP info;
  EXPECT_EQ(GetObjectA(bitmap, sizeof info, &info), 0);
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_EQ(SelectObject(first, bitmap), nullptr);
  EXPECT_NE(GetObjectA(again, sizeof info, &info), 0);
  EXPECT_EQ(LoadBitmapA(module, MAKEINTRESOURCEA(IDR_SKIN_REGION)), nullptr)
      << "the region is not a bitmap";
  EXPECT_TRUE(DeleteObject(again));
  EXPECT_TRUE(DeleteDC(first));
  EXPECT_TRUE(DeleteDC(second));
  EXPECT_FALSE(DeleteDC(first));
}

// RGNDATA: header size, type, count, rectangle bytes, bound; then the rectangles.
std::vector<unsigned char> region_data(uint32_t header_bytes, uint32_t type, uint32_t count,
                                       std::vector<RECT> rects) {
  std::vector<unsigned char> out(header_bytes + rects.size() * sizeof(RECT));
  const uint32_t header[4] = {header_bytes, type, count, static_cast<uint32_t>(rects.size() * 16)};
  std::memcpy(out.data(), header, sizeof header);
  if (!rects.empty())
    std::memcpy(out.data() + header_bytes, rects.data(), rects.size() * sizeof(RECT));
  return out;
}

TEST(Region, ExtCreateRegionAcceptsOnlyWellFormedRectangleData) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    bool valid;
  };
  const Case cases[] = {
      {"whole window", region_data(32, RDH_RECTANGLES, 1, {{0, 0, 300, 400}}), true},
      {"two rectangles", region_data(32, RDH_RECTANGLES, 2, {{0, 0, 10, 10}, {20, 20, 30, 40}}),
       true},
      {"no rectangles", region_data(32, RDH_RECTANGLES, 0, {}), true},
      {"longer header", region_data(40, RDH_RECTANGLES, 1, {{0, 0, 1, 1}}), true},
      {"count beyond the data", region_data(32, RDH_RECTANGLES, 2, {{0, 0, 1, 1}}), false},
      {"huge count", region_data(32, RDH_RECTANGLES, 0x10000001u, {{0, 0, 1, 1}}), false},
      {"wrong type", region_data(32, 2, 1, {{0, 0, 1, 1}}), false},
      {"short header", region_data(16, RDH_RECTANGLES, 0, {}), false},
      {"header beyond the data", {32, 0, 0, 0, 1, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HRGN region = ExtCreateRegion(nullptr, static_cast<DWORD>(c.bytes.size()),
                                  reinterpret_cast<const RGNDATA*>(c.bytes.data()));
    EXPECT_EQ(region != nullptr, c.valid);
    if (region != nullptr) {
      EXPECT_TRUE(DeleteObject(region));
    }
  }
  const std::vector<unsigned char> good = region_data(32, RDH_RECTANGLES, 1, {{0, 0, 3, 3}});
  const XFORM identity = {1, 0, 0, 1, 0, 0};
  EXPECT_EQ(ExtCreateRegion(&identity, 48, reinterpret_cast<const RGNDATA*>(good.data())), nullptr);
}

TEST(MessageBox, WritesCaptionAndTextToStandardErrorAndReturnsOkWithoutADisplay) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);  // no box, even where a display is reachable
  testing::internal::CaptureStderr();
  const int result = MessageBoxA(nullptr, "Enjoy :)", "-- TUNES EXTRACTED --", MB_OK);
  const int warning = MessageBoxA(nullptr, "two\nlines", "Oh my...", MB_ICONWARNING);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[-- TUNES EXTRACTED --] Enjoy :)\n[Oh my...] two\nlines\n");
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(warning, IDOK);
}

}  // namespace
