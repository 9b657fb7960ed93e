// The player application's entry logic and modes.
//
// Start-up: WinMain makes tune_archive over resource 105, unscrambles the image in place
// with the build's key byte, and chooses the mode: "/extract" anywhere in the command
// line's arguments (case-sensitive, also inside a longer argument; the program's own path
// does not count) writes every tune to the current directory; otherwise interactive mode
// runs.
#pragma once

#include <cstdint>
#include <string>

#include "rarfile.h"
#include "tune_table.h"

// The embedded tune archive, unscrambled at start; the entry logic's for the whole run.
extern MemoryArchive* tune_archive;

// The bytes of resource `id` of type "BINARY", or null when it is missing.
unsigned char* load_binary_resource(int id);
// Its size in bytes, 0 when it is missing.
uint32_t binary_resource_size(int id);

// Writes one tune to the file `name` in the current directory, all or nothing: the bytes
// go to a new temporary file beside it (created exclusively: nothing that already lies
// there, file or link, is ever opened), which replaces `name` only once every byte was
// written, flushed and the file closed without error. True when `name` now holds the
// tune; false (and `name` untouched, no temporary left) when tune_data is null or any
// create, write, flush, close or replace failed. Then `reason`, when given, says why in
// the system's words ("Read-only file system").
bool write_tune_file(const char* name, const unsigned char* tune_data, uint32_t tune_size,
                     std::string* reason = nullptr);

// Extract mode: every tune in table order, then a message box. Returns the exit status:
// 1 when all tunes were written ("Enjoy :)"), 2 otherwise (a warning box that counts the
// tunes that could not be written and gives each one's name and the reason).
int extract_tunes();

// Interactive mode: the skinned player window, the audio library and the player loop
// (player.h). Returns the exit status: -1 when the main window cannot be created, with no
// message and no audio call; 0 after the loop.
int run_interactive();
