// The composer: turns a tune's style (key, tempo, metre, progressions, grooves, sounds)
// into a Song. One engine serves every tune; the styles differ in their parameters and
// each tune's fixed seed picks its motifs, rhythms and sound details.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song.h"

namespace tunegen {

enum class Sound {
    chip_square, chip_pulse, chip_triangle, saw_lead, soft_lead, flute, brass, strings,
    supersaw_pad, warm_pad, choir, organ, epiano, bell, marimba, music_box, pluck_guitar,
    pluck_koto, pizz, saw_bass, square_bass, sub_bass, acid_bass, fm_bass, accordion, vibes,
};

enum class Groove { none, four_floor, backbeat, breakbeat, halftime, jazz, waltz, march, chip, shaker, tick, train };
enum class BassLine { none, root_eighths, octaves, root_fifth, walking, acid, long_roots, waltz, syncopated, march };
enum class ChordPart { none, pad, stabs, arp_fx, comp, waltz, strum };
enum class ArpPart { none, up16, updown16, eighths, broken, cascade, raindrops, bubbles };
enum class Mode { major, minor, dorian, mixolydian, lydian, phrygian, harmonic_minor, pent_major, pent_minor };

struct Style {
    std::string kind;        // style name, shown in reports
    uint64_t seed;
    int tempo;               // beats per minute
    int beats_per_bar;       // 4, or 3 for waltzes
    int key;                 // tonic pitch class, 0 = C
    Mode mode;
    std::vector<int> prog_a, prog_b, prog_c;  // scale degrees (1-based) per bar or half-bar
    bool two_chords_per_bar = false;
    bool sevenths = false;
    Groove groove;
    BassLine bass;
    ChordPart chords;
    ArpPart arp;
    Sound lead_sound, bass_sound, chord_sound, arp_sound;
    Sound counter_sound = Sound::strings;
    double density = 0.5;    // lead note density 0..1
    bool echo = false;       // lead echo channel (delayed notes)
    bool counter = false;    // counter-melody
    bool glide = false;      // lead portamento between close notes
    bool swing = false;      // delayed off-beat eighths
    bool crackle = false;    // faint random clicks in the hat channel (embers, old records)
    int lead_octave = 6;     // 6: the lead's tonic sits between E-5 and D#6; 5: an octave lower
    int lift = 0;            // semitones the last chorus rises when it leads into the ending
    int intro_bars = 4;      // 4 or 8
    int bridge_bars = 8;     // 4, 8, 12 or 16
    // Sections in order: I intro (intro_bars), A and B themes (8 bars each), C bridge
    // (bridge_bars), E ending (4 bars, turns back to the first A). Empty: chosen from the
    // tempo.
    std::string form;
    // Mastering: the song volume relative to the house level, set so that the tunes play
    // at about the same loudness (measured as the RMS of a render). ProTracker has no song
    // volume: there it scales the note volumes.
    double level = 1.0;
};

// The style chosen for the tune written to `path` (e.g. "it/aurora.it"). Throws if the
// path is not one of the disk's tunes.
Style style_for_path(const std::string& path);

// Composes the tune.
Song compose(const Style& style, const std::string& title, Format format);

// Playing time of one pass through the order list, ignoring the final jump.
double song_seconds(const Song& song);

}  // namespace tunegen
