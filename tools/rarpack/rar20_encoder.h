// The RAR 2.0 compressor: turns the bytes of one entry into the bit stream that the
// extraction library's decoder reads (LZ and audio blocks, table blocks, the trailing
// symbol that the decoder's look-ahead consumes).
//
// Solid archives: the entries are laid end to end in one stream, and the encoder keeps
// everything the decoder keeps between entries (window contents, recent distances, last
// match, predictor records, current tables and the lengths of the last table block).
// Non-solid entries each start from a fresh encoder over their own bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "rar_writer.h"

struct Rar20EncoderState;  // everything that carries from one solid entry to the next

struct Rar20Encoder {
  Rar20Encoder();
  ~Rar20Encoder();
  Rar20Encoder(const Rar20Encoder&) = delete;
  Rar20Encoder& operator=(const Rar20Encoder&) = delete;

  // Starts a new stream: the decoder state that a non-solid entry starts from.
  // stream stays owned by the caller and must outlive every encode_entry call.
  // block_bytes: 0 lets the encoder place table blocks; otherwise one every block_bytes.
  // weights: what decoding costs, weighed against size (see DecodeWeights).
  void reset(const unsigned char* stream, size_t stream_bytes, int level, PackMode mode,
             size_t block_bytes = 0, DecodeWeights weights = {});
  // Changes the decode weights for the entries coded from now on (solid archives, where
  // one reset serves every entry).
  void set_weights(DecodeWeights weights);

  // Codes stream[begin, end) as one entry. continues: the entry carries FLAG_SOLID_ENTRY,
  // so the decoder starts it with the tables and window that the entry before left.
  // Returns the packed bytes; adds what was emitted to stats.
  std::vector<unsigned char> encode_entry(size_t begin, size_t end, bool continues,
                                          PackStats& stats);

  // Whether every stretch of stream[begin, end) looks incompressible to the probe that
  // codes such stretches as literals (never in audio mode): a non-solid entry for which
  // this holds is stored without being coded.
  bool looks_incompressible(size_t begin, size_t end);

  // Cores that this encoder may borrow while *spare is above zero: the tree's match search
  // (-m4, -m5) then runs on a thread of its own ahead of the parse, and the quick levels'
  // finished blocks are joined and written on another (each core taken from *spare and
  // given back when its work for the entry ends; *spare must outlive the encoder). Null:
  // everything on the calling thread. The output is the same either way.
  void share_cores(std::atomic<int>* spare);

  // Called now and then while an entry is coded (about every 256 KiB of input): the bytes
  // of the entry done so far and an estimate of the bits they will take. Never changes
  // what is coded.
  std::function<void(size_t done, uint64_t estimated_bits)> on_progress;

  std::unique_ptr<Rar20EncoderState> state;
};
