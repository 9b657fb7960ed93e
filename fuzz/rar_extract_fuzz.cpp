// Fuzz target: arbitrary bytes as an archive image for rar_extract.
//
// Input layout (so that one input also chooses the request): see fuzz_request.h.
//
// Checked on every input: a failed call gives 0, a null buffer and a size of 0; a successful
// call gives a buffer of exactly the entry's unpacked size whose bytes are all defined and
// whose CRC-32 is the stored one (reading it all lets AddressSanitizer catch a short buffer).
// LeakSanitizer checks that nothing is left allocated.
//
// Inputs that declare entries of more than a few MiB in all are skipped, so that every run
// stays fast: the work of a call is linear in the sizes that its archive declares.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_request.h"
#include "rar_state.h"
#include "rarfile.h"
#include "rarfile_testing.h"

namespace {

constexpr uint64_t DECLARED_LIMIT_BYTES = 8u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (extract_first_call) {
    // No debug log: millions of calls would append to one file for hours and spend most of
    // their time opening and closing it. A log that cannot be created stays off.
    log_open("");
    extract_first_call = 0;
  }
  fuzz::Request request;
  if (!fuzz::parse_request(data, size, request)) return 0;
  use_wide_loops(!request.plain_loops);
  const uint8_t* image = request.image.data();
  const size_t image_size = request.image.size();
  if (fuzz::declared_bytes(image, image_size) > DECLARED_LIMIT_BYTES) return 0;

  // A private copy, so that a read past the image is caught exactly at its end.
  unsigned char* copy = static_cast<unsigned char*>(std::malloc(image_size ? image_size : 1));
  if (image_size) std::memcpy(copy, image, image_size);  // an empty vector's data may be null
  MemoryArchive archive{copy, static_cast<uint32_t>(image_size), 0};

  unsigned char* out = reinterpret_cast<unsigned char*>(&archive);  // must be overwritten
  uint32_t out_size = 0xDEADBEEF;
  const int ok = rar_extract(&out, &out_size, request.name.c_str(), &archive,
                             request.with_password ? request.password.c_str() : nullptr);
  if (!ok) {
    if (out != nullptr || out_size != 0) std::abort();
  } else {
    if (out == nullptr || out_size != file_header.unpacked_size) std::abort();
    if (~crc32_update(0xFFFFFFFFu, out, out_size) != file_header.data_crc) std::abort();
    std::free(out);
  }
  std::free(copy);
  return 0;
}
