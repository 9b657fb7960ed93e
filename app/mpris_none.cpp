// The media controls where there is no MPRIS (Windows): nothing to connect to.
#include "mpris.h"

bool mpris_open() { return false; }
int mpris_fd() { return -1; }
void mpris_pass() {}
void mpris_close() {}
