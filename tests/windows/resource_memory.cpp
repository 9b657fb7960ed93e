// resource_memory: how the loader maps a resource of a program linked like quillbox.exe.
// The entry logic XORs the tune archive back in place, in the memory that LockResource
// gives; that only works when the pages of the resource section are writable.
//
// Prints the protection VirtualQuery reports for the resource's first page, then changes
// every byte of the resource and reads it back. Exit status 0 when the memory is writable
// and the bytes changed; 1 when the protection does not allow writing (the write is then
// not tried: it would crash).
#include <windows.h>

#include <cstdio>

static const char* protection_name(DWORD protect) {
  switch (protect & 0xFF) {
    case PAGE_READONLY: return "PAGE_READONLY";
    case PAGE_READWRITE: return "PAGE_READWRITE";
    case PAGE_WRITECOPY: return "PAGE_WRITECOPY";
    case PAGE_EXECUTE_READ: return "PAGE_EXECUTE_READ";
    case PAGE_EXECUTE_READWRITE: return "PAGE_EXECUTE_READWRITE";
    case PAGE_EXECUTE_WRITECOPY: return "PAGE_EXECUTE_WRITECOPY";
    default: return "other";
  }
}

int main() {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(103), "BINARY");
  auto* bytes = static_cast<unsigned char*>(LockResource(LoadResource(nullptr, found)));
  const DWORD size = SizeofResource(nullptr, found);
  if (!bytes || size == 0) {
    std::fprintf(stderr, "resource_memory: no resource 103\n");
    return 2;
  }
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(bytes, &info, sizeof info) == 0) {
    std::fprintf(stderr, "resource_memory: VirtualQuery failed\n");
    return 2;
  }
  std::printf("resource 103: %lu bytes, protection 0x%02lx %s\n", static_cast<unsigned long>(size),
              static_cast<unsigned long>(info.Protect), protection_name(info.Protect));
  const DWORD writable =
      PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if ((info.Protect & writable) == 0) return 1;

  unsigned char before = bytes[0];
  for (DWORD i = 0; i < size; ++i) bytes[i] ^= 0x5A;
  // Read back through a second lookup, as the extraction reads the archive again later.
  auto* again = static_cast<unsigned char*>(LockResource(LoadResource(nullptr, found)));
  const bool changed = again == bytes && again[0] == static_cast<unsigned char>(before ^ 0x5A);
  std::printf("in-place write: %s\n", changed ? "kept" : "lost");
  return changed ? 0 : 1;
}
