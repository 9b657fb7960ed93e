// The program's own resources of type "BINARY": the window region (103) and the
// scrambled tune archive (105), and the archive record the entry logic keeps over it.
#include "app.h"
#include "winapi.h"

MemoryArchive* tune_archive = nullptr;

// No result along the way is tested: a missing resource gives a null pointer, because
// each of the calls passes a null through as a failure.
unsigned char* load_binary_resource(int id) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), "BINARY");
  return static_cast<unsigned char*>(LockResource(LoadResource(nullptr, found)));
}

uint32_t binary_resource_size(int id) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), "BINARY");
  LoadResource(nullptr, found);
  return SizeofResource(nullptr, found);
}
