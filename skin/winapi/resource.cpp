// Resource services off Windows: FindResourceA, LoadResource, LockResource,
// SizeofResource and FreeResource over the table that the build generates from res/.
//
// Names and types are numbers (MAKEINTRESOURCE) or texts; a text "#105" means the number
// 105, and named types compare without regard to letter case, as on Windows. Only the
// program's own module (or NULL for it) holds resources. A found resource is its table
// row; loading gives the address of the bytes, which stay valid for the whole run (they
// are part of the program image), so FreeResource has nothing to do and, as on 32- and
// 64-bit Windows, returns FALSE.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "resource_table.h"
#include "winapi.h"

// A resource name or type: a number, or a text. Texts "#nnn" are numbers.
struct ResourceKey {
  bool is_number;
  unsigned number;
  const char* text;
};

static bool parse_key(LPCSTR name, ResourceKey* key_out) {
  if (name == nullptr) return false;
  if (IS_INTRESOURCE(name)) {
    *key_out = {true, static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)), nullptr};
    return true;
  }
  if (name[0] == '#') {
    char* end = nullptr;
    const unsigned long number = std::strtoul(name + 1, &end, 10);
    if (end == name + 1 || *end != '\0' || number > 0xFFFF) return false;
    *key_out = {true, static_cast<unsigned>(number), nullptr};
    return true;
  }
  *key_out = {false, 0, name};
  return true;
}

static bool is_own_module(HMODULE module) {
  return module == nullptr || module == GetModuleHandleA(nullptr);
}

static const ResourceEntry* entry_of(HRSRC resource) {
  const ResourceEntry* entry = reinterpret_cast<const ResourceEntry*>(resource);
  if (entry < resource_table || entry >= resource_table + resource_count) return nullptr;
  return entry;
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  ResourceKey name_key, type_key;
  if (!is_own_module(module) || !parse_key(name, &name_key) || !parse_key(type, &type_key))
    return nullptr;
  if (!name_key.is_number) return nullptr;  // every resource of the program is numbered
  for (uint32_t i = 0; i < resource_count; ++i) {
    const ResourceEntry& entry = resource_table[i];
    if (entry.id != name_key.number) continue;
    const bool type_matches =
        type_key.is_number
            ? entry.type_name == nullptr && entry.type_id == type_key.number
            : entry.type_name != nullptr && strcasecmp(entry.type_name, type_key.text) == 0;
    if (type_matches) return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(&entry));
  }
  return nullptr;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  const ResourceEntry* entry = entry_of(resource);
  if (!is_own_module(module) || entry == nullptr) return nullptr;
  return entry->data;
}

LPVOID LockResource(HGLOBAL loaded) { return loaded; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  const ResourceEntry* entry = entry_of(resource);
  if (!is_own_module(module) || entry == nullptr) return 0;
  return entry->size_bytes;
}

BOOL FreeResource(HGLOBAL) { return FALSE; }
