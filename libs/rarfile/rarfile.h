// rarfile: extraction of one named entry from a RAR 2.x archive held in memory.
//
// Contract
//   rar_extract(&data, &size, name, archive, password)
//     name      zero-terminated entry name, at most 259 bytes; letter case and the
//               separators '/' '\\' '_' are not significant when names are compared.
//     archive   the caller's image (data, size); offset is rewound and moved by the call.
//               The image is only read, and must stay valid for the whole call.
//     password  zero-terminated, at most 254 bytes, or null for none; used for the entries
//               that are marked encrypted (RAR 2.0 entry cipher).
//   Returns 1 on success: *data is a new malloc'd buffer of exactly the entry's unpacked
//   size, owned by the caller (release it with free), and *size is that size.
//   Returns 0 on failure: *data is null, *size is 0 and nothing is left allocated.
//   Never throws. Not re-entrant: one extraction at a time, from one thread.
//   Every call returns, whatever the archive holds: an entry whose packed data runs out, or
//   whose decoding stops producing bytes, fails. A call answers as it would as the first call
//   of the program: nothing of an earlier call reaches it.
//
// Encrypted archives: those that this project's archiver (tools/rarpack) encrypted decrypt
// with the right password. Archives encrypted by other RAR 2.x software may not: the cipher
// starts from fixed values (four key words and a 256-byte substitution table) that were
// written down without a reference to check them against, and 176 of the table's entries
// are stand-ins (see cipher.cpp). The archiver starts from the same values, so its archives
// decrypt either way. An entry that does not decrypt fails its CRC-32 check as with a wrong
// password: the call returns 0 and never hands out wrong bytes.
//
// Every call appends timed lines to the debug log (/tmp/debug_unrar.txt, or
// C:\temp\debug_unrar.txt on Windows); a password never appears there.
// A guard macro rather than #pragma once: users include the copy in the build's include
// folder and the library's own headers this one, and both must count as one header.
#ifndef QUILLBOX_RARFILE_H
#define QUILLBOX_RARFILE_H

#include <cstdint>

// An archive image in memory. The caller owns the bytes.
struct MemoryArchive {
  const unsigned char* data;  // first byte of the image
  uint32_t size;              // bytes in the image
  uint32_t offset;            // read position, counted from data
};

int rar_extract(unsigned char** data_out, uint32_t* size_out, const char* name,
                MemoryArchive* archive, const char* password);

// The most specific reason that the last failed rar_extract call logged (for example
// "Sorry, sub-headers not supported."), or its "Error - couldn't extract ..." line when
// there was none more specific. Empty after a successful call. Kept whether or not the
// log file could be opened; valid until the next call.
const char* rar_last_failure(void);

#endif  // QUILLBOX_RARFILE_H
