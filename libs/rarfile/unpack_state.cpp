// The decompressor's module-level state, defined below every stage that works on it, so that
// the files of the library depend on each other one way (see unpack_state.h): the decoder's
// own state, and the driver's per-call variables that the decoding loops and the window's
// flush work on (declared in rar_state.h, set by extract.cpp for each entry).
#include "unpack_state.h"

UnpackState unpack_state;
uint32_t decoder_call = 0;

unsigned char* out_buf = nullptr;
uint32_t* out_count = nullptr;
int is_target = 0;
int32_t dest_size = 0;
