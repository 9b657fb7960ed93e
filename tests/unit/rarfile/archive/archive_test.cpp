// The archive layer: bounded reads, markers, block walking and file-header parsing,
// observed through rar_extract and the exact lines it logs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "archive_builder.h"
#include "log_capture.h"
#include "rar_state.h"
#include "rarfile.h"

using test_archive::Builder;
using test_archive::bytes_of;
using test_archive::FileBlock;

namespace {

using Entries = std::vector<std::pair<unsigned, std::string>>;

struct Result {
  int ok;
  std::vector<unsigned char> data;
  Entries log;  // without the request line
};

Result extract(std::vector<unsigned char>& image, const char* name) {
  LogCapture log;
  MemoryArchive archive{image.data(), static_cast<uint32_t>(image.size()), 0};
  unsigned char* data = reinterpret_cast<unsigned char*>(1);
  uint32_t size = 12345;
  Result r;
  r.ok = rar_extract(&data, &size, name, &archive, nullptr);
  if (r.ok) {
    r.data.assign(data, data + size);
    std::free(data);
  } else {
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
  }
  r.log = log.entries();
  EXPECT_FALSE(r.log.empty());
  if (!r.log.empty()) r.log.erase(r.log.begin());
  return r;
}

std::string error_line(const std::string& name, unsigned bytes = 0) {
  return "Error - couldn't extract >" + name + "< and allocated " + std::to_string(bytes) +
         " Bytes of unused memory!";
}

}  // namespace

TEST(ArcRead, IsAllOrNothing) {
  unsigned char image[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  unsigned char dest[16] = {};
  MemoryArchive a{image, 10, 4};
  EXPECT_EQ(arc_read(&a, dest, 0), 0u);
  EXPECT_EQ(arc_read(&a, dest, 7), 0u);  // one more than is left
  EXPECT_EQ(a.offset, 4u);
  EXPECT_EQ(arc_read(&a, dest, 6), 6u);  // exactly the rest
  EXPECT_EQ(a.offset, 10u);
  EXPECT_EQ(dest[0], 4);
  EXPECT_EQ(dest[5], 9);
  a.offset = 0xFFFFFFF0u;  // a position far past the end must not wrap the bound
  EXPECT_EQ(arc_read(&a, dest, 0x20), 0u);
}

TEST(Markers, RefusedImagesLogWhy) {
  const std::string unknown =
      "unknown archive type (only plain RAR supported (normal and solid archives), SFX and "
      "Volumes are NOT supported!)";
  const std::string old_format = "Attention: format as OLD detected! Can't handel archive!";
  struct Case {
    const char* what;
    std::vector<unsigned char> image;
    Entries expected;
  } cases[] = {
      {"six bytes", bytes_of("Rar!\x1a\x07"), {{893, "Not a RAR file"}, {465, error_line("a")}}},
      {"old format, any bytes 4..6",
       bytes_of("RE~^xyz"),
       {{844, old_format}, {893, "Not a RAR file"}, {465, error_line("a")}}},
      {"unknown",
       bytes_of("PK\x03\x04zzzzzzzzzzzzzzzzzzzzz"),
       {{872, unknown}, {893, "Not a RAR file"}, {465, error_line("a")}}},
      {"marker and 12 bytes of main header",
       bytes_of(std::string("Rar!\x1a\x07\x00", 7) + std::string(12, 'x')),
       {{893, "Not a RAR file"}, {465, error_line("a")}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = extract(c.image, "a");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.log, c.expected);
  }
}

TEST(Markers, AlternativeMarkerIsAcceptedLikeTheRarOne) {
  Builder b(0, 13, "Tarvik!");
  b.file({.name = "a", .packed = bytes_of("hello")});
  Result r = extract(b.bytes(), "a");
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.data, bytes_of("hello"));
}

TEST(BlockWalk, StepsOverOtherBlocksAndLongHeaders) {
  // Main header of 20 bytes: the first block is at 27. Between the entries: a comment-like
  // block with data, and a block without FLAG_DATA_FOLLOWS whose u32 at offset 7 is junk
  // (header_extra bytes hold 0xAB) and must be ignored.
  Builder b(0, 20);
  b.file({.name = "one", .packed = bytes_of("first")})
      .block(0x75, FLAG_DATA_FOLLOWS, 40, 3)
      .block(0x7A, 0x0000, 0, 30)
      .file({.name = "two", .packed = bytes_of("second entry")})
      .end_block();
  EXPECT_EQ(b.bytes()[27 + 2], TYPE_FILE);
  Result r = extract(b.bytes(), "two");
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.data, bytes_of("second entry"));
  EXPECT_EQ(r.log, (Entries{{465, "Extracted 12 Bytes."}}));
}

TEST(BlockWalk, InvalidSizesOrTooFewBytesEndTheSearch) {
  struct Case {
    const char* what;
    std::vector<unsigned char> image;
  } cases[] = {
      {"header_size below 7",
       Builder().file({.name = "x", .packed = bytes_of("1"), .header_size = 6}).bytes()},
      {"next block not beyond the start (size wraps)",
       Builder().block(0x75, FLAG_DATA_FOLLOWS, 0, 0).bytes()},
      {"fewer than 32 bytes at a block start", Builder().end_block().bytes()},
  };
  // Make the second case's data size wrap the position back: 0xFFFFFFF0.
  auto& wrap = cases[1].image;
  wrap[20 + 7] = 0xF0, wrap[20 + 8] = 0xFF, wrap[20 + 9] = 0xFF, wrap[20 + 10] = 0xFF;
  wrap.resize(wrap.size() + 40, 0);
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = extract(c.image, "x");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.log, (Entries{{465, error_line("x")}}));
  }
}

TEST(FileHeader, BrokenHeaderCrcIsOnlyLogged) {
  Builder b;
  b.file({.name = "a", .packed = bytes_of("zz"), .header_crc = 0xBEEF})
      .file({.name = "b", .packed = bytes_of("sound data"), .header_crc = 0x1234});
  Result r = extract(b.bytes(), "b");
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.data, bytes_of("sound data"));
  // Each block the search lands on is checked, the passed-over one too.
  EXPECT_EQ(r.log, (Entries{{706, "file header broken"},
                            {706, "file header broken"},
                            {465, "Extracted 10 Bytes."}}));
}

TEST(FileHeader, OverlongNameIsClampedTo259Bytes) {
  // name_length 300 with 300 name bytes: 259 are read, the checksum over them fails, and the
  // packed data is taken to start 32 + 259 bytes into the block, inside the real name.
  const std::string name(259, 'n');
  const std::string rest = "DATA!" + std::string(36, 'r');  // bytes 259..299 of the name
  FileBlock f{.name = name + rest,
              .packed = {},
              .unpacked_size = 5,
              .data_crc = test_archive::crc32_of("DATA!", 5),
              .packed_size = 5};
  Builder b;
  b.file(f);
  Result r = extract(b.bytes(), name.c_str());
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.data, bytes_of("DATA!"));
  EXPECT_EQ(r.log, (Entries{{706, "file header broken"}, {465, "Extracted 5 Bytes."}}));
}

TEST(FileHeader, NameRunningPastTheImageKeepsOnlyItsOwnBytes) {
  Builder b;
  b.file({.name = "abc", .packed = {}, .name_length = 200});
  Result r = extract(b.bytes(), "abc");
  // The name holds exactly the three bytes that are there (the checksum over them matches,
  // as the builder computed it over the bytes written), so the empty entry is found.
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.log, (Entries{{465, "Extracted 0 Bytes."}}));
  EXPECT_STREQ(stored_name, "abc");
}
