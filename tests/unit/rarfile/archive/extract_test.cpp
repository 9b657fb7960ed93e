// The extraction call and its driver: results, ownership, name matching, solid walks,
// failure messages, the password's handling and the encrypted stored entry.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "archive_builder.h"
#include "cipher.h"
#include "log_capture.h"
#include "rar_state.h"
#include "rarfile.h"

using test_archive::Builder;
using test_archive::bytes_of;
using test_archive::FileBlock;

namespace {

using Entries = std::vector<std::pair<unsigned, std::string>>;

// Holds the outputs of one rar_extract call, with its log split into the request line and the
// rest. The destructor releases the returned buffer with free, so each test owns what the call
// hands back. After a failure data is null, which free accepts.
struct Call {
  int ok = 0;
  unsigned char* data = nullptr;
  uint32_t size = 0;
  Entries log;
  std::string request_line;
  std::string reason;

  ~Call() { std::free(data); }
  // Copies the returned buffer. After a failed call data is null and size 0, which gives an empty
  // vector.
  std::vector<unsigned char> bytes() const { return {data, data + size}; }
};

// Extracts name from an in-memory image and checks that a failed call leaves no output behind. The
// first captured log entry is taken off as the request line, so c.log holds only what followed it.
void run(Call& c, std::vector<unsigned char>& image, const char* name,
         const char* password = nullptr) {
  LogCapture log;
  MemoryArchive archive{image.data(), static_cast<uint32_t>(image.size()), 0};
  c.data = reinterpret_cast<unsigned char*>(8);  // must be overwritten either way
  // Like the pointer, this is a size the call must replace; a value left at 777 would show an
  // untouched output.
  c.size = 777;
  c.ok = rar_extract(&c.data, &c.size, name, &archive, password);
  // Failure must reset both outputs, which is why they were preset to nonzero values above.
  if (!c.ok) {
    EXPECT_EQ(c.data, nullptr);
    EXPECT_EQ(c.size, 0u);
  }
  c.reason = rar_last_failure();
  c.log = log.entries();
  if (!c.log.empty()) {
    // Each entry pairs the line number passed to log_message with its text, and the request line
    // must come with 422.
    EXPECT_EQ(c.log.front().first, 422u);
    c.request_line = c.log.front().second;
    c.log.erase(c.log.begin());
  }
}

// Builds the final line of a failed call. The failure cases set bytes to the entry's unpacked
// size, e.g. error_line("want", 3) for the three-byte "abc" entry, and a name not found reports 0.
std::string error_line(const std::string& name, unsigned bytes = 0) {
  return "Error - couldn't extract >" + name + "< and allocated " + std::to_string(bytes) +
         " Bytes of unused memory!";
}

// A stored entry encrypted the way an archiver writes it: padded to whole 16-byte blocks.
std::vector<unsigned char> encrypt_padded(std::vector<unsigned char> data, const char* password) {
  crc32_build_table();
  // Rounds up to whole blocks with zero fill: 37 bytes become (37 + 15) / 16 * 16 = 48, while 16
  // bytes stay 16.
  data.resize((data.size() + 15) / 16 * 16, 0);
  CipherState state;
  cipher_init(state, password);
  // Blocks are encrypted in order through one state that carries from block to block.
  for (size_t at = 0; at < data.size(); at += 16) cipher_encrypt(state, data.data() + at);
  return data;
}

}  // namespace

TEST(Extract, StoredEntryAndItsLogLines) {
  Builder b;
  // The name is stored with a backslash and requested below with a slash, so the match already
  // crosses separators.
  b.file({.name = "dir\\song.it", .packed = bytes_of("tracker bytes")});
  Call c;
  run(c, b.bytes(), "dir/song.it");
  ASSERT_EQ(c.ok, 1);
  EXPECT_EQ(c.bytes(), bytes_of("tracker bytes"));
  // With no password, the request line shows an empty pair of markers.
  EXPECT_EQ(c.request_line, "Extracting >dir/song.it< from >memory image of " +
                                std::to_string(b.bytes().size()) + " bytes< (password is ><)...");
  // 13 is the length of "tracker bytes"; a success logs exactly this one line after the request.
  EXPECT_EQ(c.log, (Entries{{465, "Extracted 13 Bytes."}}));
  EXPECT_EQ(c.reason, "");
}

TEST(Extract, LogFileHasTitleAndTimedLines) {
  LogCapture log;
  const std::string text = log.text();
  // rfind from position 0 only checks that the text starts with the title, the separator line and
  // the build note.
  EXPECT_EQ(text.rfind("Debug log of Tarvik's DEDOvorEvu\n~^~~~~~~~~~~~~~~~~~~~~~~~~~~~~^~\n"
                       "(executable compiled on ",
                       0),
            0u);
  EXPECT_EQ(text.substr(text.size() - 3), ")\n\n");
  log_message("hello", "some/file.cpp", 77);
  const std::string more = log.text().substr(text.size());
  // The size match shows the timestamp has a fixed width: one space, then eight characters for the
  // milliseconds, whatever their value.
  ASSERT_EQ(
      more.size(),
      std::string(" 12345678 ms (line 77 in some/file.cpp):\n              - hello\n").size());
  EXPECT_EQ(more.substr(0, 1), " ");
  // Index 9 skips the space and the eight-character time, leaving the fixed rest of the line.
  EXPECT_EQ(more.substr(9), " ms (line 77 in some/file.cpp):\n              - hello\n");
}

// Per the cases, ASCII letters compare without case and '/', '\\' and '_' count as one character,
// so a stored "Dir\\A.xm" is found as "dir_a.xm". A name one byte shorter or longer is not found.
TEST(Extract, NameMatchingIgnoresCaseAndSeparators) {
  struct Case {
    const char* stored;
    const char* requested;
    bool found;
  } cases[] = {
      {"Dir\\A.xm", "dir/a.xm", true},       {"Dir\\A.xm", "DIR\\A.XM", true},
      {"Dir\\A.xm", "dir_a.xm", true},       {"dir_a.xm", "dir/a.xm", true},
      {"dir_a.xm", "DIR\\A.XM", true},       {"Dir\\A.xm", "dir/a.x", false},
      {"Dir\\A.xm", "dir/a.xmm", false},     {"caf\xc3\xa9", "CAF\xc3\xa9", true},
      {"caf\xc3\xa9", "CAF\xc3\x89", false},  // bytes outside a..z compare as they are
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " <- " + c.requested);
    Builder b;
    b.file({.name = c.stored, .packed = bytes_of("x")});
    Call call;
    run(call, b.bytes(), c.requested);
    EXPECT_EQ(call.ok, c.found ? 1 : 0);
    if (!c.found) {
      // A name that is not found logs only the final error line, reporting 0 bytes.
      EXPECT_EQ(call.log, (Entries{{465, error_line(c.requested)}}));
    }
  }
  // names_equal returns an ordering sign like strcmp (negative, zero or positive), not a boolean.
  EXPECT_LT(names_equal("A", "B"), 0);
  EXPECT_GT(names_equal("b", "A"), 0);
  // Only the first 511 bytes of each name count (512-byte work buffers with their zero).
  std::string a(600, 'x'), b(600, 'x');
  b[520] = 'y';
  // The names differ only at index 520, past the 511 bytes that count, so they compare equal.
  EXPECT_EQ(names_equal(a.c_str(), b.c_str()), 0);
  b[510] = 'y';
  // Index 510 lies inside the counted prefix, and 'x' < 'y' gives a negative result.
  EXPECT_LT(names_equal(a.c_str(), b.c_str()), 0);
}

// Each case expects the exact lines after the request line, ending with the final error line, and
// no buffer returned.
TEST(Extract, FailuresLogOneReasonAndReleaseEverything) {
  const std::string crc_error = "CRC32 error - file couldn't be decompressed correctly!";
  struct Case {
    const char* what;
    std::vector<unsigned char> image;
    Entries expected;
  } cases[] = {
      {"missing entry",
       Builder().file({.name = "other", .packed = bytes_of("1")}).bytes(),
       {{465, error_line("want")}}},
      {"sub-header before the entry",
       Builder()
           .block(TYPE_SUBHEADER, FLAG_DATA_FOLLOWS, 4)
           .file({.name = "want", .packed = bytes_of("1")})
           .bytes(),
       {{947, "Sorry, sub-headers not supported."}, {465, error_line("want")}}},
      {"unpack version 12",
       Builder().file({.name = "want", .packed = bytes_of("12"), .unpack_version = 12}).bytes(),
       {{981, "unknown compression method"}, {465, error_line("want", 2)}}},
      {"unpack version 21",
       Builder().file({.name = "want", .packed = bytes_of("21"), .unpack_version = 21}).bytes(),
       {{981, "unknown compression method"}, {465, error_line("want", 2)}}},
      {"bad data CRC",
       Builder().file({.name = "want", .packed = bytes_of("abc"), .data_crc = 7}).bytes(),
       {{1013, crc_error}, {465, error_line("want", 3)}}},
      {"short stored data whose check value fits the missing bytes as zeros",
       Builder()
           .file({.name = "want",
                  .packed = bytes_of("abc"),
                  .unpacked_size = 8,
                  .data_crc = test_archive::crc32_of("abc\0\0\0\0\0", 8)})
           .bytes(),
       {{1198, "Read error of stored file!"}, {1013, crc_error}, {465, error_line("want", 8)}}},
      {"stored data cut short by the image end",
       Builder()
           .file({.name = "want",
                  .packed = bytes_of("abcdef"),
                  .unpacked_size = 60,
                  .packed_size = 60})
           .bytes(),
       {{1198, "Read error of stored file!"}, {1013, crc_error}, {465, error_line("want", 60)}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Call call;
    run(call, c.image, "want");
    EXPECT_EQ(call.ok, 0);
    EXPECT_EQ(call.log, c.expected);
    // rar_last_failure reports the first reason logged; when only the final error line was logged,
    // it reports that line.
    EXPECT_EQ(call.reason,
              c.expected.size() > 1 ? c.expected.front().second : c.expected.back().second);
  }
}

TEST(Extract, SolidWalkChecksEveryEntryBeforeTheWantedOne) {
  // In a solid archive every entry up to the wanted one is decoded, so a bad version there
  // fails the call; a non-solid archive passes over it by position.
  for (const bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid" : "non-solid");
    Builder b(solid ? FLAG_SOLID_ARCHIVE : 0);
    b.file({.name = "one", .packed = bytes_of("first")})
        .file({.name = "two", .packed = bytes_of("second"), .unpack_version = 21})
        .file({.name = "three", .packed = bytes_of("third!")});
    Call first;
    run(first, b.bytes(), "one");
    EXPECT_EQ(first.ok, 1);
    Call third;
    run(third, b.bytes(), "three");
    // Only the solid walk decodes entry "two" on the way to "three", so only it fails on version
    // 21.
    EXPECT_EQ(third.ok, solid ? 0 : 1);
    if (solid) {
      // The final line reports 0 bytes, because "three" itself was never reached.
      EXPECT_EQ(third.log,
                (Entries{{981, "unknown compression method"}, {465, error_line("three")}}));
    } else {
      EXPECT_EQ(third.bytes(), bytes_of("third!"));
    }
  }
}

TEST(Extract, EmptyEntryAndRepeatedCalls) {
  Builder b;
  b.file({.name = "empty", .packed = {}}).file({.name = "full", .packed = bytes_of("payload")});
  Call empty;
  run(empty, b.bytes(), "empty");
  EXPECT_EQ(empty.ok, 1);
  // An empty entry still succeeds with a non-null buffer of size 0, so a null pointer signals
  // failure only.
  EXPECT_NE(empty.data, nullptr);
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(empty.log, (Entries{{465, "Extracted 0 Bytes."}}));

  Call a, b2;
  run(a, b.bytes(), "full");
  run(b2, b.bytes(), "full");
  ASSERT_EQ(a.ok, 1);
  ASSERT_EQ(b2.ok, 1);
  // Each call allocates its own buffer, and the two Calls free them separately.
  EXPECT_NE(a.data, b2.data);
  EXPECT_EQ(a.bytes(), b2.bytes());
}

TEST(Extract, PasswordIsMaskedAndForgotten) {
  Builder b;
  b.file({.name = "plain", .packed = bytes_of("not encrypted")});
  Call c;
  run(c, b.bytes(), "plain", "hunter2");
  // A password for an entry without FLAG_ENCRYPTED is not used for it.
  EXPECT_EQ(c.ok, 1);
  EXPECT_EQ(c.bytes(), bytes_of("not encrypted"));
  // The request line shows asterisks in place of the password, and the password itself never
  // appears in it.
  EXPECT_NE(c.request_line.find("(password is >********<)"), std::string::npos);
  // After the call, every byte of the global password_copy must be zero.
  for (char ch : password_copy) ASSERT_EQ(ch, 0);
  EXPECT_EQ(c.request_line.find("hunter2"), std::string::npos);
}

TEST(Extract, EncryptedStoredEntryWithPadding) {
  // 37 bytes, padded to 48 in the archive: the last block decrypts whole in the buffer's room.
  std::vector<unsigned char> plain;
  for (int i = 0; i < 37; ++i) plain.push_back(static_cast<unsigned char>(i * 7 + 1));
  const uint32_t crc = test_archive::crc32_of(plain.data(), plain.size());
  Builder b;
  b.file({.name = "secret",
          .packed = encrypt_padded(plain, "pw"),
          .unpacked_size = 37,
          .data_crc = crc,
          .flags = FLAG_DATA_FOLLOWS | FLAG_ENCRYPTED});
  // Both a wrong and an absent password end in the data CRC error, not in a password error.
  struct Case {
    const char* password;
    bool ok;
  } cases[] = {{"pw", true}, {"wrong", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password ? c.password : "(none)");
    Call call;
    run(call, b.bytes(), "secret", c.password);
    EXPECT_EQ(call.ok, c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(call.bytes(), plain);
    } else {
      EXPECT_EQ(call.reason, "CRC32 error - file couldn't be decompressed correctly!");
    }
  }
  // After a call with the password, a call without one decrypts nothing.
  Call again;
  // This call shows that the password is not kept from one call to the next.
  run(again, b.bytes(), "secret");
  EXPECT_EQ(again.ok, 0);
}

TEST(Extract, OldCipherVersionIsReadUndecrypted) {
  std::vector<unsigned char> plain = bytes_of("sixteen bytes!!!");
  Builder b;
  b.file({.name = "old",
          .packed = encrypt_padded(plain, "pw"),
          .data_crc = test_archive::crc32_of(plain.data(), plain.size()),
          .flags = FLAG_DATA_FOLLOWS | FLAG_ENCRYPTED,
          .unpack_version = 15});
  Call c;
  run(c, b.bytes(), "old", "pw");
  // With unpack version 15 the entry is read without decryption, so the ciphertext fails the CRC.
  // Its 16 bytes needed no padding, so 16 is reported.
  EXPECT_EQ(c.ok, 0);
  EXPECT_EQ(c.log, (Entries{{1591, "Old Crypt() not supported!"},
                            {1013, "CRC32 error - file couldn't be decompressed correctly!"},
                            {465, error_line("old", 16)}}));
}

// Within a call the log file is opened once and kept open, but every line must reach the
// file as soon as it is logged (a crash right after must not lose it), and the file must be
// closed when the call ends.
TEST(DebugLog, LinesReachTheFileAtOnceWithinACall) {
  LogCapture log;
  const size_t title = log.text().size();
  // log_call_begin opens the file for the call, and log_call_end must follow so that it is closed
  // again.
  log_call_begin();
  log_message("first", "a.cpp", 1);
  const std::string after_first = log.text().substr(title);
  log_message("second", "a.cpp", 2);
  const std::string after_second = log.text().substr(title);
  log_call_end();
  EXPECT_NE(after_first.find("(line 1 in a.cpp):\n              - first\n"), std::string::npos);
  // The second read starts with the first, so earlier lines are appended to and never rewritten.
  EXPECT_EQ(after_second.rfind(after_first, 0), 0u);
  EXPECT_NE(after_second.find("(line 2 in a.cpp):\n              - second\n"), std::string::npos);
  EXPECT_EQ(log.entries(), (Entries{{1, "first"}, {2, "second"}}));
}

// A whole call, success and failure: the lines as before, and no descriptor left open.
TEST(DebugLog, CallLeavesNoFileOpen) {
  // Counts descriptors 0 to 1023 that fcntl reports as open. Equal counts before and after a call
  // show it closed what it opened.
  const auto open_descriptors = [] {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
    return n;
  };
  Builder b;
  b.file({.name = "a.txt", .packed = bytes_of("closing time")});
  for (const char* name : {"a.txt", "missing.txt"}) {
    SCOPED_TRACE(name);
    const int before = open_descriptors();
    Call c;
    run(c, b.bytes(), name);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(c.log.size(), 1u);  // the request line is kept apart; the result line
  }
}

TEST(DebugLog, NeverFollowsASymbolicLink) {
  char dir[] = "/tmp/quillbox_link_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string target = std::string(dir) + "/target";
  const std::string link = std::string(dir) + "/debug_unrar.txt";
  { std::ofstream(target) << "precious"; }
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // log_open is given the link, and the target must keep its content, so the open has to refuse
  // the link rather than write through it.
  log_open(link.c_str());
  log_message("must not land", "x", 1);
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "precious");
  unlink(link.c_str());
  unlink(target.c_str());

  // A new log file is created owner-only, whatever the umask lets others have.
  const std::string fresh = std::string(dir) + "/fresh_log.txt";
  // A zero umask would let any requested group or other bits through, so the 0600 checked below
  // must come from the open itself. The old umask is restored straight after.
  const mode_t old_umask = umask(0);
  log_open(fresh.c_str());
  umask(old_umask);
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  unlink(fresh.c_str());
  rmdir(dir);
}
