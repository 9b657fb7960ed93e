// Seeded generators of the benchmark corpus: data that looks like what the player unpacks
// (tracker modules: sparse pattern rows, 8- and 16-bit samples stored raw or delta-coded),
// plus English-like text and random bytes as the two ends of the compressibility scale.
//
// Every generator is a pure function of its seed and size, built on a fully specified
// generator (SplitMix64) and integer or double arithmetic that gives the same bytes with
// every compiler, so a corpus can be rebuilt anywhere instead of being downloaded or kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace datagen {

using Bytes = std::vector<unsigned char>;

// One corpus file: its name, its bytes, and whether the audio mode is worth forcing on it
// (sample data, or a module whose bulk is sample data).
struct CorpusFile {
  std::string name;
  Bytes data;
  bool audio_like;
};

// Pattern data in the packed form of XM patterns: 8 channels, 64 rows per pattern; each cell
// is five bytes, or a mask byte (bit 7 set) followed by only the fields present. Drums on
// fixed rows, a bass phrase that follows a chord progression, held chords and a sparse
// melody with the usual effects (volume slides, portamento, vibrato, speed changes).
Bytes patterns(uint64_t seed, size_t target_bytes);

// Synthesised instruments (plucks, square basses, saw pads, kicks, snares, hats) with
// noise and decay, as signed 8-bit or signed 16-bit little-endian samples.
Bytes samples8(uint64_t seed, size_t target_bytes);
Bytes samples16(uint64_t seed, size_t target_bytes);

// The delta coding that XM and IT use for sample data: each value is stored as its
// difference from the previous one (per 8- or 16-bit value, modulo its width).
Bytes delta8(const Bytes& pcm);
Bytes delta16(const Bytes& pcm_le);

// An XM-like module: header, order list, packed patterns, then instruments, each with a
// mostly-zero instrument header and sample headers followed by delta-coded 8- or 16-bit
// sample data. About 15% patterns and headers, the rest samples, as in real modules.
Bytes module_mix(uint64_t seed, size_t target_bytes);

// English-like prose: words drawn with Zipf-like frequencies, sentences with punctuation,
// paragraphs wrapped at 72 columns.
Bytes text(uint64_t seed, size_t target_bytes);

// Uniform random bytes: incompressible, the case of a stored entry.
Bytes random_bytes(uint64_t seed, size_t target_bytes);

// The whole generated corpus, in a fixed order with fixed seeds and sizes.
std::vector<CorpusFile> corpus();

}  // namespace datagen
