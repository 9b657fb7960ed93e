// resgen: turns the files of res/ into the resource table that the services layer serves
// off Windows (skin/winapi/resource_table.h), as a C++ source of byte arrays.
//
//   resgen OUTPUT.cpp KEY ENTRY...
//   ENTRY is KIND:TYPE:ID:FILE
//     ID   the resource's number, or its name in resource_ids.h (IDB_SKIN_BASE, ...)
//     KIND raw     the file's bytes as they stand
//          scramble  the bytes XORed with KEY, in a writable array (the tune archive,
//                  which the program unscrambles in place)
//          bitmap  a .bmp file without its 14-byte file header, as Windows stores RT_BITMAP
//          icon    an .ico file split as Windows stores it: the group (RT_GROUP_ICON, id
//                  ID) lists the images by number, and each image becomes RT_ICON 1, 2, ...
//     TYPE a named type such as BINARY, or a number (2 is RT_BITMAP)
//   KEY  the scramble byte, decimal or 0x-prefixed hex
//
//   resgen --scramble-file IN OUT KEY   writes IN XORed with KEY (for the Windows .rc)
//
// The arrays are written as string literals of octal escapes, which compilers take much
// faster than lists of numbers; each array is one byte longer than the resource for the
// literal's terminating zero, which the table's size leaves out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "resource_ids.h"

namespace {

// The names an entry may give for its id; the numbers are resource_ids.h's.
struct NamedId {
  const char* name;
  unsigned id;
};
#define NAMED_ID(name) \
  { #name, name }
const NamedId NAMED_IDS[] = {NAMED_ID(IDB_SKIN_BASE), NAMED_ID(IDB_SKIN_HIGHLIGHT),
                             NAMED_ID(IDR_SKIN_REGION), NAMED_ID(IDR_TUNE_ARCHIVE),
                             NAMED_ID(IDI_QUILLBOX)};
#undef NAMED_ID

struct Resource {
  std::string type_name;  // empty for a numbered type
  unsigned type_id;
  unsigned id;
  std::vector<unsigned char> bytes;
  bool writable;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "resgen: %s\n", message.c_str());
  std::exit(1);
}

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned parse_number(const std::string& text, unsigned limit) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || value > limit) fail("bad number '" + text + "'");
  return static_cast<unsigned>(value);
}

// A resource id: one of NAMED_IDS or a number up to 0xFFFF.
unsigned parse_id(const std::string& text) {
  for (const NamedId& named : NAMED_IDS)
    if (text == named.name) return named.id;
  if (!text.empty() && (text[0] < '0' || text[0] > '9'))
    fail("'" + text + "' is not an id of resource_ids.h");
  return parse_number(text, 0xFFFF);
}

uint32_t u32_at(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void put_u16(std::vector<unsigned char>& out, unsigned value) {
  out.push_back(value & 0xFF);
  out.push_back((value >> 8) & 0xFF);
}

// ICO file: ICONDIR (reserved 0, type 1, count), count ICONDIRENTRY of 16 bytes (width,
// height, colours, reserved, planes, bit count, bytes, file offset), then the images.
// RT_GROUP_ICON: the same 6-byte header, then GRPICONDIRENTRY of 14 bytes: the first 12
// bytes of the file's entry and a 16-bit RT_ICON number in place of the offset.
void add_icon(std::vector<Resource>& out, const std::string& type, unsigned id,
              const std::vector<unsigned char>& file) {
  if (type != "14") fail("icons are RT_GROUP_ICON (14) resources");
  if (file.size() < 6 || file[2] != 1 || file[3] != 0) fail("not an .ico file");
  const unsigned count = file[4] | (file[5] << 8);
  if (file.size() < 6 + 16 * count) fail("truncated .ico directory");
  Resource group{"", 14, id, {file.begin(), file.begin() + 6}, false};
  for (unsigned i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * i;
    const uint32_t image_bytes = u32_at(file, entry + 8);
    const uint32_t image_offset = u32_at(file, entry + 12);
    if (image_offset > file.size() || image_bytes > file.size() - image_offset)
      fail("icon image outside the file");
    group.bytes.insert(group.bytes.end(), file.begin() + entry, file.begin() + entry + 12);
    put_u16(group.bytes, i + 1);
    out.push_back({"",
                   3,
                   i + 1,
                   {file.begin() + image_offset, file.begin() + image_offset + image_bytes},
                   false});
  }
  out.push_back(std::move(group));
}

void write_array(std::ostream& out, const std::string& name, const Resource& resource) {
  out << "static " << (resource.writable ? "" : "const ") << "unsigned char " << name << "["
      << resource.bytes.size() + 1 << "] =\n";
  if (resource.bytes.empty()) out << "    \"\"";
  for (size_t i = 0; i < resource.bytes.size(); ++i) {
    if (i % 32 == 0) out << (i ? "\"\n" : "") << "    \"";
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\%03o", resource.bytes[i]);
    out << escape;
  }
  out << (resource.bytes.empty() ? ";\n\n" : "\";\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--scramble-file") {
    // The Windows build embeds the scrambled archive through its .rc file.
    std::vector<unsigned char> bytes = read_file(argv[2]);
    const unsigned key = parse_number(argv[4], 0xFF);
    for (unsigned char& byte : bytes) byte ^= static_cast<unsigned char>(key);
    std::ofstream file(argv[3], std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) fail(std::string("cannot write ") + argv[3]);
    return 0;
  }
  if (argc < 4) fail("usage: resgen OUTPUT.cpp KEY KIND:TYPE:ID:FILE...");
  const unsigned key = parse_number(argv[2], 0xFF);
  std::vector<Resource> resources;
  for (int i = 3; i < argc; ++i) {
    std::string entry_arg = argv[i];
    std::vector<std::string> fields;
    std::istringstream split(entry_arg);
    for (std::string field; fields.size() < 3 && std::getline(split, field, ':');)
      fields.push_back(field);
    std::string path;
    std::getline(split, path, '\0');
    if (fields.size() != 3 || path.empty()) fail("bad entry '" + entry_arg + "'");
    const std::string& kind = fields[0];
    const std::string& type = fields[1];
    const unsigned id = parse_id(fields[2]);
    std::vector<unsigned char> bytes = read_file(path);
    const bool numbered = type.find_first_not_of("0123456789") == std::string::npos;
    Resource resource{
        numbered ? "" : type, numbered ? parse_number(type, 0xFFFF) : 0, id, {}, false};
    if (kind == "icon") {
      add_icon(resources, type, id, bytes);
      continue;
    }
    if (kind == "bitmap") {
      if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') fail(path + ": not a BMP file");
      bytes.erase(bytes.begin(), bytes.begin() + 14);  // BITMAPFILEHEADER
    } else if (kind == "scramble") {
      for (unsigned char& byte : bytes) byte ^= static_cast<unsigned char>(key);
      resource.writable = true;
    } else if (kind != "raw") {
      fail("unknown kind '" + kind + "'");
    }
    resource.bytes = std::move(bytes);
    resources.push_back(std::move(resource));
  }

  std::ostringstream out;
  out << "// Generated by resgen from the files of res/; do not edit.\n"
         "#include \"resource_table.h\"\n\n";
  for (size_t i = 0; i < resources.size(); ++i)
    write_array(out, "resource_" + std::to_string(i), resources[i]);
  out << "const ResourceEntry resource_table[] = {\n";
  for (size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    const std::string name = "resource_" + std::to_string(i);
    out << "    {" << (r.type_name.empty() ? "nullptr" : "\"" + r.type_name + "\"") << ", "
        << r.type_id << ", " << r.id << ", "
        << (r.writable ? name : "const_cast<unsigned char*>(" + name + ")") << ", "
        << r.bytes.size() << "u},\n";
  }
  out << "};\nconst uint32_t resource_count = " << resources.size() << ";\n";

  std::ofstream file(argv[1], std::ios::binary);
  file << out.str();
  if (!file.flush()) fail(std::string("cannot write ") + argv[1]);
  return 0;
}
