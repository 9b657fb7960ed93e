// Fuzz target: two requests to rar_extract one after the other in one process. The second
// must answer (status, bytes, size, the reason of a failure) exactly as it does from a fresh
// state (rarfile_testing_fresh_state), whatever the first did; a difference aborts. Every call
// must also end: run it with a low -timeout, so that a decoder that runs on is a finding.
//
// Input:
//   byte 0        bit 0: the first request is a program (stream_program.h), else bytes
//                 (fuzz_request.h); bit 1: the same for the second
//   bytes 1, 2    the first request's length (little-endian), at most what follows
//   the first request, then the second
//
// The program form builds streams symbol by symbol (table blocks, repeats of a match of
// length 0, audio blocks, cut or stretched packed sizes), which the byte form almost never
// reaches: a mutated byte inside a Huffman-coded stream mostly turns the rest into noise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_request.h"
#include "rar_state.h"
#include "rarfile.h"
#include "rarfile_testing.h"
#include "stream_program.h"

namespace {

// Well below the byte target's limit: a call here runs three times per input, and a few
// seconds per input are a hang.
constexpr uint64_t DECLARED_LIMIT_BYTES = 2u << 20;

struct Answer {
  int result = 0;
  uint32_t size = 0;
  std::vector<unsigned char> bytes;
  std::string reason;
  bool operator==(const Answer&) const = default;
};

Answer run(const fuzz::Request& r) {
  use_wide_loops(!r.plain_loops);
  // A private copy, so that a read past the image is caught exactly at its end.
  const size_t image_size = r.image.size();
  unsigned char* copy = static_cast<unsigned char*>(std::malloc(image_size ? image_size : 1));
  if (image_size) std::memcpy(copy, r.image.data(), image_size);
  MemoryArchive archive{copy, static_cast<uint32_t>(image_size), 0};
  unsigned char* out = reinterpret_cast<unsigned char*>(&archive);  // must be overwritten
  uint32_t out_size = 0xDEADBEEF;
  Answer a;
  a.result = rar_extract(&out, &out_size, r.name.c_str(), &archive,
                         r.with_password ? r.password.c_str() : nullptr);
  a.size = out_size;
  if (!a.result) {
    if (out != nullptr || out_size != 0) std::abort();
  } else {
    if (out == nullptr || out_size != file_header.unpacked_size) std::abort();
    if (~crc32_update(0xFFFFFFFFu, out, out_size) != file_header.data_crc) std::abort();
    a.bytes.assign(out, out + out_size);
    std::free(out);
  }
  a.reason = rar_last_failure();
  std::free(copy);
  return a;
}

bool make_request(bool program, const uint8_t* data, size_t size, fuzz::Request& r) {
  if (program)
    r = fuzz::build_request(data, size);
  else if (!fuzz::parse_request(data, size, r))
    return false;
  return fuzz::declared_bytes(r.image.data(), r.image.size()) <= DECLARED_LIMIT_BYTES;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (extract_first_call) {
    log_open("");  // no debug log (see rar_extract_fuzz.cpp)
    extract_first_call = 0;
  }
  if (size < 3) return 0;
  size_t first_size = data[1] | size_t{data[2]} << 8;
  if (first_size > size - 3) first_size = size - 3;
  fuzz::Request first, second;
  if (!make_request(data[0] & 1, data + 3, first_size, first)) return 0;
  if (!make_request(data[0] & 2, data + 3 + first_size, size - 3 - first_size, second)) return 0;

  run(first);
  const Answer after = run(second);
  rarfile_testing_fresh_state();
  const Answer fresh = run(second);
  if (!(after == fresh)) std::abort();
  return 0;
}
