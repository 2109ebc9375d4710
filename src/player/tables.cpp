// The fixed tables of the period model, the pitch helpers and the waveforms.
#include <algorithm>
#include <cmath>

#include "player/channel.h"
#include "player/player.h"

namespace player {

namespace {

// The tables are made by the compiler, so nothing of them is computed at start-up. Its
// functions stand in for the library's: 2^x and sin(x) from their series, which for the
// arguments here land within a few units of the last place of what pow and sin give, far from
// any rounding boundary of the whole numbers kept (the tables' tests compare every entry with
// the library's functions).
constexpr double kLn2 = 0.693147180559945309417232121458176568;
constexpr double kPiHere = 3.141592653589793238462643383279502884;

// e^y for |y| below 1.
constexpr double ExpSeries(double y) {
    double term = 1, sum = 1;
    for (int n = 1; n < 40; ++n) {
        term *= y / n;
        sum += term;
    }
    return sum;
}
constexpr double Exp2(double x) { return ExpSeries(x * kLn2); }

// sin(x) for |x| up to pi.
constexpr double SinSeries(double x) {
    double term = x, sum = x;
    for (int n = 1; n < 30; ++n) {
        term *= -x * x / double((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

// Rounded half away from zero, as lround.
constexpr long RoundAway(double v) { return v >= 0 ? long(v + 0.5) : -long(-v + 0.5); }
constexpr uint16_t RoundToU16(double v) { return uint16_t(RoundAway(v)); }

}  // namespace

constinit const std::array<uint16_t, 769> PeriodTable = [] {
    std::array<uint16_t, 769> t = {};
    for (int k = 0; k < 768; ++k) t[k] = RoundToU16(1712.0 * Exp2(-k / 768.0));
    t[768] = 856;
    return t;
}();

constinit const std::array<uint16_t, 256> FinetuneRateTable = [] {
    std::array<uint16_t, 256> t = {};
    for (int f = -128; f < 128; ++f) t[f + 128] = RoundToU16(8363.0 * Exp2(f / 1536.0));
    return t;
}();

constinit const std::array<uint8_t, 1814> NoteOfPeriod = [] {
    // Lower bounds of semitones 1..11 (twice the MOD periods of the first octave, rounded down
    // to the values the table has always used).
    constexpr uint16_t kBounds[12] = {1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 0};
    std::array<uint8_t, 1814> t = {};
    for (int x = 0; x < 1814; ++x) {
        uint8_t s = 11;
        for (int i = 0; i < 11; ++i) {
            if (x >= kBounds[i]) {
                s = uint8_t(i);
                break;
            }
        }
        t[x] = s;
    }
    return t;
}();

constinit const WaveTable SineWave = [] {
    WaveTable t = {};
    for (int i = 0; i < 256; ++i) {
        // the angle 2 pi i / 256 taken into -pi..pi, where the series holds
        const double angle = 2.0 * kPiHere * (i < 128 ? i : i - 256) / 256.0;
        t[i] = int16_t(RoundAway(256.0 * SinSeries(angle)));
    }
    return t;
}();

constinit const WaveTable RampDownWave = [] {
    WaveTable t = {};
    for (int i = 0; i < 256; ++i) t[i] = int16_t(256 - 2 * i);
    return t;
}();

constinit const WaveTable SquareWave = [] {
    WaveTable t = {};
    for (int i = 0; i < 256; ++i) t[i] = int16_t(i < 128 ? 256 : -256);
    return t;
}();

constinit const WaveTable RampUpWave = [] {
    WaveTable t = {};
    for (int i = 0; i < 256; ++i) t[i] = int16_t(-256 + 2 * i);
    return t;
}();

constinit const WaveTable RandomWave = [] {
    WaveTable t = {-256, -240, 184, -153, -117, 87, -93, -174};
    // The rest: a fixed sequence from a small generator, within -256..255.
    uint32_t state = 0x2F6B;
    for (int i = 8; i < 256; ++i) {
        state = state * 1103515245u + 12345u;
        t[i] = int16_t(int((state >> 16) & 0x1FF) - 256);
    }
    return t;
}();

uint32_t NotePeriod(uint32_t pitchFactor, unsigned semitone, unsigned octave, unsigned fine, bool wide) {
    const unsigned index = semitone * 64 + fine;
    const uint32_t base = index < PeriodTable.size() ? PeriodTable[index] : PeriodTable.back();
    if (wide) {
        const uint64_t scaled = (uint64_t(base) * pitchFactor) >> 8;
        return octave < 64 ? uint32_t(std::min<uint64_t>(scaled >> octave, 0xFFFFFFFF)) : 0;
    }
    const uint32_t scaled = (base * pitchFactor) >> 8;  // 32-bit product, as the engine computes it
    return octave < 32 ? scaled >> octave : 0;
}

uint32_t ChannelNotePeriod(const Player& p, const Channel& ch, unsigned semitone, unsigned octave, unsigned fine) {
    return NotePeriod(ch.PitchFactor, semitone, octave, fine, p.Song.PeriodShift != 0);
}

uint16_t FrequencyValue(const Player& p, uint32_t period) {
    if (period == 0) return 0;  // a zero period is never divided by: the voice stands still
    // Periods near the lowest (up to 11 with 32 voices) give more than the 16-bit register
    // holds: the highest value it takes, not the low bits of the quotient.
    const uint64_t constant = uint64_t(p.Card.FrequencyConstant) << p.Song.PeriodShift;
    // IT: to the nearest value the card plays (it ignores bit 0), not down to the one below,
    // which would put low rates up to a sixth of a semitone flat.
    const uint64_t value = p.Song.PeriodShift ? (constant + period) / (2 * uint64_t(period)) * 2 : constant / period;
    return uint16_t(value > 0xFFFF ? 0xFFFF : value);
}

void ItKeyOff(Channel& ch) {
    ch.KeyOff = 1;
    if (!ch.HasEnvelopes) return;
    const bool loop = (ch.VolEnv.Flags & EnvelopeFlag::kLoop) && !(ch.VolEnv.Flags & EnvelopeFlag::kLoopWhileHeld);
    if (!ch.VolEnv.On() || loop) ch.Fading = 1;
}

uint16_t ShiftFrequency(uint16_t frequency, int32_t shift) {
    // 2^(k/768) is PeriodTable[0] / PeriodTable[k] within the octave; whole octaves shift.
    int32_t octaves = shift / 768;
    int32_t k = shift % 768;
    if (k < 0) {
        k += 768;
        --octaves;
    }
    uint64_t f = uint64_t(frequency) * PeriodTable[0] / PeriodTable[size_t(k)];
    if (octaves >= 0) f = octaves < 16 ? f << octaves : 0xFFFF;
    else f = octaves > -32 ? f >> -octaves : 0;
    return uint16_t(f > 0xFFFF ? 0xFFFF : f);
}

uint32_t TicksPerSecond(uint8_t tempo, uint8_t tempoRule) {
    return tempoRule == 1 ? uint32_t(tempo) * 2 / 5 : uint32_t(tempo) * 64 / 159;
}

uint32_t ComputeTickIncrement(uint32_t ticksPerSecond, uint16_t interruptRate) {
    if (interruptRate == 0) return 0;
    // Two 16-bit long divisions: high half first, then the remainder.
    const uint32_t high = (ticksPerSecond << 16) / interruptRate;
    const uint32_t remainder = (ticksPerSecond << 16) % interruptRate;
    const uint32_t low = (remainder << 16) / interruptRate;
    return (high << 16) | (low & 0xFFFF);
}

uint32_t ComputeExactTickIncrement(uint8_t tempo, uint16_t interruptRate) {
    if (interruptRate == 0) return 0;
    // tempo x 2 / 5 ticks per second is below one per interrupt for every tempo and rate used.
    return uint32_t((uint64_t(tempo) * 2 << 32) / (uint64_t(5) * interruptRate));
}

void UpdateTickIncrement(Player& p) {
    Engine& e = p.Engine;
    e.TickIncrement = e.ExactTempo ? ComputeExactTickIncrement(e.Tempo, e.InterruptRate)
                                   : ComputeTickIncrement(TicksPerSecond(e.Tempo, p.Song.TempoRule), e.InterruptRate);
}

void ApplyRelativeNote(const Channel& ch, uint8_t semitone, uint8_t octave, uint8_t& effSemitone,
                       uint8_t& effOctave) {
    int s = int(semitone) + int(ch.RelSemitone);
    int o = int(octave);
    if (s >= 12) {
        s -= 12;
        o += 1;
    } else if (s < 0) {
        s += 12;
        o -= 1;
    }
    o += ch.RelOctave;
    if (o < 0) o = 0;
    if (o > 9) o = 9;
    effSemitone = uint8_t(s);
    effOctave = uint8_t(o);
}

void NoteFromPeriod(Player& p, Channel& ch) {
    if (p.Song.LinearFrequencies == 0) {
        // A factor of 0 cannot come from a sample (C4Rate 0 is read as 1); guard the division.
        const uint32_t factor = ch.PitchFactor ? ch.PitchFactor : 1;
        // unsigned 32 bits; an IT song's scaled period in 64
        uint32_t x = p.Song.PeriodShift ? uint32_t(std::min<uint64_t>((uint64_t(ch.Period) << 17) / factor, 0xFFFFFFFF))
                                        : (ch.Period << 17) / factor;
        int octave = 9;
        while (x > 1813) {
            --octave;
            x /= 2;
        }
        // A period near PeriodMax with a small factor steps below octave 0: held at octave 0.
        ch.EffOctave = uint8_t(octave < 0 ? 0 : octave);
        ch.EffSemitone = NoteOfPeriod[x];
    }
    int s = int(ch.EffSemitone) - int(ch.RelSemitone);
    int o = int(ch.EffOctave);
    while (s < 0) {
        s += 12;
        --o;
    }
    while (s >= 12) {
        s -= 12;
        ++o;
    }
    o -= ch.RelOctave;
    if (o < 0) o = 0;
    if (o > 9) o = 9;
    ch.Semitone = uint8_t(s);
    ch.Octave = uint8_t(o);
}

}  // namespace player
