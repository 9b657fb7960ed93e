// Compiled into each build of the library that quillbench ab compares: one unmangled name to look
// up with dlsym, whatever the library's own declarations.
#include "rarfile.h"

extern "C" __attribute__((visibility("default"))) int tune_ab_extract(unsigned char** data_out,
                                                                      uint32_t* size_out,
                                                                      const char* name,
                                                                      MemoryArchive* archive,
                                                                      const char* password) {
  return rar_extract(data_out, size_out, name, archive, password);
}
