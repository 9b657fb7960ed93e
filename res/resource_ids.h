// The numbers of the program's resources, named once for everything that refers to one: the
// player (app/), the skin (skin/), resgen's table for the services layer (res/CMakeLists.txt
// gives it these names) and the Windows build's resource script (res/quillbox.rc, which
// windres reads through the C preprocessor). Plain #defines: a resource script reads
// nothing else.
#pragma once

#define IDB_SKIN_BASE 101       // bitmap: the skin, base look, 300 x 400, 24 bits per pixel
#define IDB_SKIN_HIGHLIGHT 102  // bitmap: the same picture with every title and button lit
#define IDR_SKIN_REGION 103     // "BINARY": the window region, RGNDATA
// (104 names no resource.)
#define IDR_TUNE_ARCHIVE 105  // "BINARY": the tune archive, XORed with the build's key byte
#define IDI_QUILLBOX 106      // icon group: the program file's icon, 16, 32 and 48 pixels
