// Sounds for the score compiler. With instruments.h in the build, its make_instrument and
// make_kit_drum; without it, the old composer's recipes, each sound of the score's list
// mapped to the nearest one the old synth has.
#include "score_sounds.h"

#include <stdexcept>
#include <utility>

#if __has_include("instruments.h")
#include "instruments.h"
#define TUNEGEN_INSTRUMENT_SET 1
#else
#include "classic_sounds.h"
#include "compose.h"
#include "synth.h"
#endif

namespace tunegen {

#ifdef TUNEGEN_INSTRUMENT_SET

Instrument score_instrument(const ScoreInst& inst, Format format, Rng& rng) {
    SoundParams p;
    p.bright = inst.bright;
    p.detune = inst.detune;
    p.room = inst.room;
    return make_instrument(inst.sound, p, format, rng);
}

Instrument score_drum(const ScoreDrum& drum, Format format, Rng& rng) {
    DrumParams p;
    p.pitch = drum.pitch;
    p.decay = drum.decay;
    p.drive = drum.drive;
    p.click = drum.click;
    p.noise = drum.noise;
    p.tone = drum.tone;
    return make_kit_drum(drum.kind, p, format, rng);
}

const std::vector<std::string>& score_sound_names() { return sound_names(); }
const std::vector<std::string>& score_drum_kinds() { return drum_kinds(); }

#else

namespace {

const std::vector<std::pair<std::string, Sound>> SOUNDS = {
    {"chip_square", Sound::chip_square}, {"chip_pulse", Sound::chip_pulse}, {"chip_triangle", Sound::chip_triangle},
    {"saw_lead", Sound::saw_lead},       {"soft_lead", Sound::soft_lead},   {"flute", Sound::flute},
    {"brass", Sound::brass},             {"strings", Sound::strings},       {"supersaw_pad", Sound::supersaw_pad},
    {"warm_pad", Sound::warm_pad},       {"choir", Sound::choir},           {"organ", Sound::organ},
    {"epiano", Sound::epiano},           {"bell", Sound::bell},             {"marimba", Sound::marimba},
    {"music_box", Sound::music_box},     {"pluck_guitar", Sound::pluck_guitar}, {"pluck_koto", Sound::pluck_koto},
    {"pizz", Sound::pizz},               {"saw_bass", Sound::saw_bass},     {"square_bass", Sound::square_bass},
    {"sub_bass", Sound::sub_bass},       {"acid_bass", Sound::acid_bass},   {"fm_bass", Sound::fm_bass},
    {"accordion", Sound::accordion},     {"vibes", Sound::vibes},
    // Newer names, played by the nearest old sound until the instrument set has them.
    {"clarinet", Sound::soft_lead},      {"upright_bass", Sound::pizz},     {"nylon_guitar", Sound::pluck_guitar},
    {"harp", Sound::pluck_guitar},       {"glock", Sound::bell},            {"steel_drum", Sound::marimba},
    {"rhodes", Sound::epiano},           {"synth_brass", Sound::brass},     {"sine_bass", Sound::sub_bass},
    {"whistle", Sound::flute},           {"kalimba", Sound::music_box},     {"harpsichord", Sound::pluck_koto},
    {"celesta", Sound::music_box},
};

struct DrumKind {
    const char* name;
    Drum drum;
    double pitch;  // on top of the score's factor
};
const std::vector<DrumKind> DRUMS = {
    {"kick", Drum::kick, 1},        {"snare", Drum::snare, 1},    {"clap", Drum::clap, 1},
    {"hat_closed", Drum::hat_closed, 1}, {"hat_open", Drum::hat_open, 1}, {"crash", Drum::crash, 1},
    {"ride", Drum::ride, 1},        {"tom", Drum::tom, 1},        {"shaker", Drum::shaker, 1},
    {"rim", Drum::rim, 1},          {"noise_sweep", Drum::noise_sweep, 1},
    {"cowbell", Drum::rim, 1.6},    {"tambourine", Drum::shaker, 1.3}, {"conga", Drum::tom, 1.5},
    {"woodblock", Drum::rim, 2.0},  {"brush", Drum::snare, 0.9},
};

}  // namespace

Instrument score_instrument(const ScoreInst& inst, Format format, Rng& rng) {
    for (const auto& [name, sound] : SOUNDS) {
        if (name == inst.sound) {
            // "bass" rings a plucked bass longer, as the old composer's bass part did.
            const bool bass = inst.sound == "upright_bass" || inst.name.find("bass") != std::string::npos;
            Instrument ins = classic_sound(sound, bass ? "bass" : inst.name, format, rng);
            ins.name = inst.name;
            return ins;
        }
    }
    throw std::invalid_argument("unknown sound '" + inst.sound + "'");
}

Instrument score_drum(const ScoreDrum& drum, Format format, Rng& rng) {
    for (const DrumKind& k : DRUMS) {
        if (drum.kind != k.name) continue;
        DrumShape shape;
        shape.pitch = drum.pitch * k.pitch;
        shape.decay = drum.decay;
        shape.drive = drum.drive;
        shape.click = drum.click;
        shape.noise = drum.noise;
        const bool cymbal = k.drum == Drum::crash || k.drum == Drum::ride;
        const bool mod = format == Format::mod;
        Instrument ins = make_drum(drum.name, k.drum, drum.tone, cymbal && !mod, !mod, rng, shape);
        if (cymbal && !mod) ins.vol_env = decay_env(k.drum == Drum::crash ? 40 : 30, k.drum == Drum::crash ? 20 : 24, 200);
        ins.name = drum.name;
        return ins;
    }
    throw std::invalid_argument("unknown drum kind '" + drum.kind + "'");
}

const std::vector<std::string>& score_sound_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto& s : SOUNDS) v.push_back(s.first);
        return v;
    }();
    return names;
}

const std::vector<std::string>& score_drum_kinds() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const DrumKind& k : DRUMS) v.push_back(k.name);
        return v;
    }();
    return names;
}

#endif

}  // namespace tunegen
