// Format writers: one Song in, the bytes of one module file out.
//
// Impulse Tracker (.it): instrument mode, uncompressed 8- or 16-bit signed samples,
// volume and pitch (or filter) envelopes, packed patterns.
// FastTracker 2 (.xm): one sample per instrument, volume envelopes, delta-coded samples,
// packed patterns, linear frequency slides.
// ProTracker (.mod, "M.K."): 4 channels, 31 sample slots, Amiga periods, 8-bit samples; no
// envelopes and no volume column, so the composer bakes decays into the samples and the
// writer turns a row's volume into the set-volume effect when the effect slot is free.
#pragma once

#include <cstdint>
#include <vector>

#include "song.h"

namespace tunegen {

std::vector<uint8_t> write_it(const Song& song);
std::vector<uint8_t> write_xm(const Song& song);
std::vector<uint8_t> write_mod(const Song& song);

// The ProTracker effect command (0x0..0xF) and parameter for a cell's effect, shared by the
// MOD writer and the XM writer, whose effects 0..F are ProTracker's. False, with both out
// values 0, for Fx::none and for effects ProTracker has no command for (Fx::global_volume):
// each writer decides what those become.
bool protracker_effect(const Cell& cell, unsigned* type_out, unsigned* param_out);

// Picks the writer by song.format.
std::vector<uint8_t> write_module(const Song& song);

// How a sample is fitted to a format whose pitch is set by a reference rate (the rate at
// which the format plays a sample at its reference note): the note shift in whole
// semitones and the remaining fraction of a semitone (-0.5 .. 0.5).
struct PitchFit {
  int semitones;
  double fraction;
};
PitchFit fit_pitch(double rate_at_c5, double reference_rate);

}  // namespace tunegen
