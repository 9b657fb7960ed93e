// The archive around the compressed data: RAR 2.x marker, main header, one file block per
// entry, and the closing block; stored entries; RAR 2.0 encryption of each entry's data.
//
// Format notes (all integers little-endian):
//   marker        "Rar!" 0x1A 0x07 0x00
//   main header   crc16 type=0x73 flags(u16; 0x0008 solid) size=13 reserved(u16, u32)
//   file block    crc16 type=0x74 flags(u16) header_size(u16) packed_size(u32)
//                 unpacked_size(u32) host_system(u8) data_crc(u32) file_time(u32, DOS)
//                 unpack_version(u8) method(u8) name_length(u16) attributes(u32) name
//                 flags: 0x8000 data follows, 0x0010 continues the previous entry's decoder
//                 state (solid), 0x0004 encrypted. The packed data follows the name.
//   end block     crc16 type=0x7B flags=0x4000 size=7
//   crc16         low 16 bits of the complemented CRC-32 of the header from its byte 2 on.
//
// Encryption: each entry's packed data is padded with zero bytes to whole 16-byte blocks
// (packed_size counts the padding) and encrypted block by block from its first byte, with
// a cipher state set up afresh from the password for every entry. The decoder's input
// reads are whole blocks, so its decryption lines up with these blocks.
#include "rar_writer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <cstring>

#include "cipher.h"
#include "rar20_encoder.h"
#include "rar_state.h"

namespace {

constexpr uint8_t HOST_WIN32 = 2;
constexpr uint8_t UNPACK_VERSION = UNPACK_VERSION_20;  // RAR 2.0 compression and encryption
constexpr uint32_t MAX_ENTRY_BYTES = 0x7FF00000;       // the decoder counts down in signed 32 bits
constexpr size_t MAX_PASSWORD_BYTES = 254;

void put16(std::vector<unsigned char>& v, uint32_t x) {
  v.push_back(static_cast<unsigned char>(x));
  v.push_back(static_cast<unsigned char>(x >> 8));
}
void put32(std::vector<unsigned char>& v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}

uint32_t crc32_of(const unsigned char* p, size_t n) { return ~crc32_update(0xFFFFFFFFu, p, n); }

// Fills in the header CRC of the block that starts at `start` and ends at the vector's end.
void seal_header(std::vector<unsigned char>& v, size_t start) {
  const uint32_t crc = crc32_of(v.data() + start + 2, v.size() - start - 2);
  v[start] = static_cast<unsigned char>(crc);
  v[start + 1] = static_cast<unsigned char>(crc >> 8);
}

bool fail(std::string* error_out, const std::string& text) {
  if (error_out) *error_out = text;
  return false;
}

void encrypt(std::vector<unsigned char>& packed, const std::string& password) {
  packed.resize((packed.size() + 15) / 16 * 16, 0);
  CipherState cipher;
  cipher_init(cipher, password.c_str());
  for (size_t i = 0; i < packed.size(); i += 16) cipher_encrypt(cipher, packed.data() + i);
}

// One entry coded: its packed bytes, method, and (outside a solid archive) what was emitted.
struct Coded {
  std::vector<unsigned char> packed;
  uint8_t method = METHOD_STORED;
  PackStats stats;
};

void add_stats(PackStats& stats, const PackStats& entry_stats) {
  stats.literals += entry_stats.literals;
  stats.repeat_matches += entry_stats.repeat_matches;
  for (int k = 0; k < 4; ++k) {
    stats.recent_matches[k] += entry_stats.recent_matches[k];
    stats.audio_bytes[k] += entry_stats.audio_bytes[k];
  }
  stats.short_matches += entry_stats.short_matches;
  stats.new_matches += entry_stats.new_matches;
  stats.bonus_matches += entry_stats.bonus_matches;
  stats.lz_table_blocks += entry_stats.lz_table_blocks;
  stats.audio_table_blocks += entry_stats.audio_table_blocks;
  stats.keep_table_blocks += entry_stats.keep_table_blocks;
  stats.table_bits += entry_stats.table_bits;
  stats.switch_symbols += entry_stats.switch_symbols;
  for (int k = 0; k < 3; ++k) stats.run_symbols[k] += entry_stats.run_symbols[k];
  stats.helper_entries += entry_stats.helper_entries;
  stats.max_code_bits = std::max(stats.max_code_bits, entry_stats.max_code_bits);
}

// Progress over the whole archive: each entry's input done and output so far, summed
// under a lock whenever one of them moves (the callback throttles what it shows).
class Progress {
 public:
  Progress(const std::vector<PackEntry>& entries,
           const std::function<void(uint64_t, uint64_t)>& report)
      : report_(report), in_(report ? entries.size() : 0), out_(in_.size()) {}
  bool wanted() const { return static_cast<bool>(report_); }
  void update(size_t entry, uint64_t in_done, uint64_t out_bytes) {
    if (!report_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    in_total_ += in_done - in_[entry];
    out_total_ += out_bytes - out_[entry];
    in_[entry] = in_done;
    out_[entry] = out_bytes;
    report_(in_total_, out_total_);
  }

 private:
  const std::function<void(uint64_t, uint64_t)>& report_;
  std::mutex mutex_;
  std::vector<uint64_t> in_, out_;
  uint64_t in_total_ = 0, out_total_ = 0;
};

// Codes one entry of a non-solid archive from a fresh encoder state. Data that does not
// shrink is stored instead (only outside a solid chain, where no later entry depends on
// this one's decoder state); data that a probe finds incompressible throughout is stored
// without coding it first.
void code_entry(const PackEntry& e, const PackOptions& options, Rar20Encoder& encoder,
                Progress& progress, size_t index, Coded& out) {
  encoder.reset(e.data.data(), e.data.size(), options.level, options.mode, options.block_bytes,
                e.decode_weights.value_or(options.decode_weights));
  if (progress.wanted()) {
    encoder.on_progress = [&progress, index](size_t done, uint64_t bits) {
      progress.update(index, done, bits / 8);
    };
  }
  if (!encoder.looks_incompressible(0, e.data.size())) {
    out.packed = encoder.encode_entry(0, e.data.size(), false, out.stats);
    out.method = static_cast<uint8_t>(METHOD_STORED + options.level);
    if (out.packed.size() < e.data.size()) return;
  }
  out.packed = e.data;
  out.method = METHOD_STORED;
}

}  // namespace

bool rarpack_build(const std::vector<PackEntry>& entries, const PackOptions& options,
                   std::vector<unsigned char>& image_out, PackStats* stats_out,
                   std::string* error_out) {
  if (options.level < 0 || options.level > 5) return fail(error_out, "level must be 0 to 5");
  if (options.password.size() > MAX_PASSWORD_BYTES)
    return fail(error_out, "password too long (at most 254 bytes)");
  if (options.password.find('\0') != std::string::npos)
    return fail(error_out, "password contains a zero byte");
  for (const PackEntry& e : entries) {
    if (e.name.empty()) return fail(error_out, "empty entry name");
    if (e.name.size() > NAME_MAX_BYTES)
      return fail(error_out, "name too long for the format (>259 bytes): " + e.name);
    if (e.data.size() > MAX_ENTRY_BYTES) return fail(error_out, "file too large: " + e.name);
  }
  if (options.solid && options.level > 0) {
    // The match finder counts stream positions in 32 bits, signed.
    uint64_t total = 0;
    for (const PackEntry& e : entries) total += e.data.size();
    if (total > MAX_ENTRY_BYTES) return fail(error_out, "solid archive too large");
  }
  crc32_build_table();  // the CRC-32 and the cipher read the shared table

  PackStats stats;
  std::vector<unsigned char> image(RAR_MARKER, RAR_MARKER + MARKER_BYTES);
  put16(image, 0);
  image.push_back(TYPE_MAIN);
  put16(image, options.solid ? FLAG_SOLID_ARCHIVE : 0);
  put16(image, MAIN_HEADER_BYTES);
  put16(image, 0);
  put32(image, 0);
  seal_header(image, MARKER_BYTES);

  // First every entry is coded, then the archive is laid out in entry order. Outside a
  // solid archive the entries are independent, so they may be coded on several threads:
  // each one's bytes are the same whichever thread codes it, and when.
  std::vector<Coded> coded(entries.size());
  Progress progress(entries, options.progress);
  // The threads beyond those coding entries: an encoder borrows one for its match search
  // while it is spare (see Rar20Encoder::share_cores), so the cores are never oversubscribed.
  const unsigned threads =
      std::max(options.threads ? options.threads : std::thread::hardware_concurrency(), 1u);
  std::atomic<int> spare_cores{0};
  if (options.level == 0) {
    for (size_t i = 0; i < entries.size(); ++i) coded[i].packed = entries[i].data;
  } else if (options.solid) {
    // One stream of all entries, so matches reach back into earlier entries.
    std::vector<unsigned char> stream;
    size_t total = 0;
    for (const PackEntry& e : entries) total += e.data.size();
    stream.reserve(total);
    for (const PackEntry& e : entries) stream.insert(stream.end(), e.data.begin(), e.data.end());
    spare_cores = static_cast<int>(threads) - 1;
    Rar20Encoder encoder;
    encoder.share_cores(&spare_cores);
    encoder.reset(stream.data(), stream.size(), options.level, options.mode, options.block_bytes,
                  options.decode_weights);
    size_t stream_pos = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      const PackEntry& e = entries[i];
      if (progress.wanted()) {
        encoder.on_progress = [&progress, i](size_t done, uint64_t bits) {
          progress.update(i, done, bits / 8);
        };
      }
      encoder.set_weights(e.decode_weights.value_or(options.decode_weights));
      coded[i].packed = encoder.encode_entry(stream_pos, stream_pos + e.data.size(), i > 0, stats);
      coded[i].method = static_cast<uint8_t>(METHOD_STORED + options.level);
      progress.update(i, e.data.size(), coded[i].packed.size());
      stream_pos += e.data.size();
    }
  } else {
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(threads, entries.size()));
    spare_cores = static_cast<int>(threads - workers);
    std::atomic<size_t> next{0};
    auto worker = [&]() {
      {
        Rar20Encoder encoder;
        encoder.share_cores(&spare_cores);
        for (size_t i; (i = next.fetch_add(1)) < entries.size();) {
          code_entry(entries[i], options, encoder, progress, i, coded[i]);
          progress.update(i, entries[i].data.size(), coded[i].packed.size());
        }
      }
      // No entries left for this thread: its core can search for the last ones.
      spare_cores.fetch_add(1, std::memory_order_relaxed);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < workers; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
  }

  for (size_t i = 0; i < entries.size(); ++i) {
    const PackEntry& e = entries[i];
    const bool continues = options.solid && i > 0;
    std::vector<unsigned char>& packed = coded[i].packed;
    const uint8_t method = coded[i].method;
    if (!options.solid && method != METHOD_STORED) add_stats(stats, coded[i].stats);
    if (method == METHOD_STORED) stats.stored_entries += 1;

    uint16_t flags = FLAG_DATA_FOLLOWS;
    if (continues) flags |= FLAG_SOLID_ENTRY;
    if (!options.password.empty()) {
      flags |= FLAG_ENCRYPTED;
      encrypt(packed, options.password);
    }
    if (packed.size() > 0xFFFFFFFFu) return fail(error_out, "entry too large: " + e.name);

    const size_t start = image.size();
    put16(image, 0);
    image.push_back(TYPE_FILE);
    put16(image, flags);
    put16(image, static_cast<uint32_t>(FILE_HEADER_BYTES + e.name.size()));
    put32(image, static_cast<uint32_t>(packed.size()));
    put32(image, static_cast<uint32_t>(e.data.size()));
    image.push_back(HOST_WIN32);
    put32(image, crc32_of(e.data.data(), e.data.size()));
    put32(image, e.dos_time);
    image.push_back(UNPACK_VERSION);
    image.push_back(method);
    put16(image, static_cast<uint32_t>(e.name.size()));
    put32(image, e.attributes);
    image.insert(image.end(), e.name.begin(), e.name.end());
    seal_header(image, start);
    image.insert(image.end(), packed.begin(), packed.end());
  }

  const size_t end_start = image.size();
  put16(image, 0);
  image.push_back(TYPE_END);
  put16(image, FLAG_END_NO_DATA);
  put16(image, BLOCK_HEADER_BYTES);
  seal_header(image, end_start);

  image_out = std::move(image);
  if (stats_out) *stats_out = stats;
  return true;
}

bool rarpack_list(const unsigned char* image, size_t size, bool* solid_out,
                  std::vector<ListedEntry>& entries_out, std::string* error_out) {
  entries_out.clear();
  if (size < MARKER_BYTES + MAIN_HEADER_BYTES || std::memcmp(image, RAR_MARKER, MARKER_BYTES) != 0)
    return fail(error_out, "not a RAR 2.x archive");
  const MainHeader main = rar_parse_main_header(image + MARKER_BYTES);
  if (main.block_type != TYPE_MAIN) return fail(error_out, "main header missing");
  if (solid_out) *solid_out = (main.flags & FLAG_SOLID_ARCHIVE) != 0;
  crc32_build_table();
  size_t pos = MARKER_BYTES + main.header_size;
  while (pos + BLOCK_HEADER_BYTES <= size) {
    const unsigned char* h = image + pos;
    const uint8_t type = h[2];
    const uint32_t flags = rar_get_u16(h + 3);
    const uint32_t header_size = rar_get_u16(h + 5);
    if (type == TYPE_END) break;
    if (header_size < MIN_HEADER_BYTES) return fail(error_out, "damaged block header");
    uint64_t next = pos + uint64_t{header_size};
    if (flags & FLAG_DATA_FOLLOWS) {
      if (pos + DATA_SIZE_OFFSET + 4 > size) return fail(error_out, "truncated block header");
      next += rar_get_u32(h + DATA_SIZE_OFFSET);
    }
    if (type == TYPE_FILE) {
      if (pos + FILE_HEADER_BYTES > size || header_size < FILE_HEADER_BYTES)
        return fail(error_out, "truncated file header");
      const FileHeader f = rar_parse_file_header(h);
      ListedEntry e;
      e.flags = f.flags;
      e.packed_size = f.packed_size;
      e.unpacked_size = f.unpacked_size;
      e.host_system = f.host_system;
      e.data_crc = f.data_crc;
      e.dos_time = f.file_time;
      e.unpack_version = f.unpack_version;
      e.method = f.method;
      e.attributes = f.attributes;
      if (pos + FILE_HEADER_BYTES + f.name_length > size)
        return fail(error_out, "truncated file name");
      e.name.assign(reinterpret_cast<const char*>(h + FILE_HEADER_BYTES), f.name_length);
      e.header_crc_ok =
          (crc32_of(h + 2, FILE_HEADER_BYTES - 2 + f.name_length) & 0xFFFF) == f.header_crc;
      entries_out.push_back(std::move(e));
    }
    if (next > size) return fail(error_out, "truncated archive");
    pos = static_cast<size_t>(next);
  }
  return true;
}

uint32_t rarpack_dos_time(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
  if (year > 2107) year = 2107;
  return static_cast<uint32_t>(year - 1980) << 25 | static_cast<uint32_t>(month) << 21 |
         static_cast<uint32_t>(day) << 16 | static_cast<uint32_t>(hour) << 11 |
         static_cast<uint32_t>(minute) << 5 | static_cast<uint32_t>(second / 2);
}

std::string rarpack_archive_name(const std::string& path) {
  std::string name = path;
  for (char& c : name)
    if (c == '/') c = '\\';
  for (;;) {
    if (!name.empty() && name[0] == '\\') {
      name.erase(0, 1);
    } else if (name.size() >= 2 && name[0] == '.' && name[1] == '\\') {
      name.erase(0, 2);
    } else {
      break;
    }
  }
  return name;
}
