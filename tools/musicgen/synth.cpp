#include "musicgen/synth.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

namespace musicgen {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMiddleCHz = 261.6255653005986;
constexpr double kC4RateHz = 8363.0;  // a module sample without tuning plays C-4 at this rate

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// A fixed noise source: the same numbers on every build.
struct Noise {
    uint32_t State = 0x1234567u;
};
// Each drum draws its own numbers (seeded from its name), so no two drums share the peaks of one
// noise burst.
Noise NoiseFor(const InstrumentDef& d) {
    Noise n;
    for (char c : d.Name) n.State = (n.State ^ static_cast<uint8_t>(c)) * 16777619u;
    return n;
}
double NextNoise(Noise& n) {
    n.State = n.State * 1664525u + 1013904223u;
    return static_cast<double>(n.State >> 8) / 8388608.0 - 1.0;  // -1 .. 1
}

// Tuning that makes note C-4 play the sample so that it sounds at contentHz x 2^0 = middle C;
// for unpitched sounds contentHz = middle C makes C-4 play the sample at its own rate.
void Tune(SynthSample& out, double rateHz, double contentHz) {
    const double semis = 12.0 * std::log2(kMiddleCHz * rateHz / (kC4RateHz * contentHz));
    const double rel = std::round(semis);
    out.RelativeNote = static_cast<int8_t>(std::clamp(rel, -96.0, 95.0));
    out.Finetune = static_cast<int8_t>(std::clamp(std::round((semis - rel) * 128.0), -128.0, 127.0));
}

// Scales to the wanted peak and converts to the sample's width.
void Finish(SynthSample& out, const std::vector<double>& x, double peak, bool is16Bit) {
    double most = 1e-9;
    for (double v : x) most = std::max(most, std::fabs(v));
    const double full = is16Bit ? 32767.0 : 127.0;
    const double gain = peak / most;
    out.Is16Bit = is16Bit;
    out.Pcm.resize(x.size());
    double reached = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double v = std::clamp(std::round(x[i] * gain * full), -full - 1, full);
        out.Pcm[i] = static_cast<int32_t>(v);
        reached = std::max(reached, std::fabs(v) / full);
    }
    out.PeakLevel = reached;
}

// A four-pole low-pass (four one-pole stages) over a whole sound, for the top end of drums made
// at the card's own rate: it takes back the rise of their high-passed noise above top_hz, so
// their top octave falls off as a sampled drum's does. No top_hz keeps the sound as it is.
void SoftenTop(const InstrumentDef& d, std::vector<double>& x, double rateHz) {
    const double top = Number(d, "top_hz", 0);
    if (top <= 0) return;
    const double a = 1.0 - std::exp(-2.0 * kPi * top / rateHz);
    double y[4] = {};
    for (double& v : x) {
        double in = v;
        for (double& stage : y) in = stage += a * (in - stage);
        v = in;
    }
}

// A one-shot (a drum): scaled to its peak, in its width, and tuned so that C-4 plays it at its
// own rate.
void FinishOneShot(const InstrumentDef& d, const std::vector<double>& x, SynthSample& out, double rateHz,
                   double defaultPeak, double defaultBits) {
    std::vector<double> soft = x;
    SoftenTop(d, soft, rateHz);
    Finish(out, soft, Number(d, "peak", defaultPeak), Number(d, "bits", defaultBits) >= 16);
    Tune(out, rateHz, kMiddleCHz);
}

// Point i of n under a fade to exactly zero over the last `fadePoints`, so that a one-shot ends
// in silence.
double EndFade(uint32_t i, uint32_t n, double fadePoints) { return std::min(1.0, (n - 1 - i) / fadePoints); }

// Soft saturation that keeps small values as they are.
double Drive(double x, double amount) {
    if (amount <= 0) return x;
    return std::tanh(amount * x) / amount;
}

// Weight of harmonic k for a basic waveform.
double HarmonicWeight(const std::string& wave, int k) {
    if (wave == "sine") return k == 1 ? 1.0 : 0.0;
    if (wave == "square") return k % 2 ? 1.0 / k : 0.0;
    if (wave == "triangle") return k % 2 ? ((k / 2) % 2 ? -1.0 : 1.0) / (double(k) * k) : 0.0;
    if (wave == "pulse") return std::sin(kPi * k * 0.25) / k;  // 25 % duty
    return 1.0 / k;                                             // saw
}

// Low-pass weight of a partial at hz for a cutoff (two poles, no resonance).
double LowPass(double hz, double cutoffHz) {
    const double r = hz / cutoffHz;
    return 1.0 / std::sqrt(1.0 + r * r * r * r);
}

bool SynthTone(const InstrumentDef& d, SynthSample& out, std::string& error) {
    const double rate = Number(d, "rate", 22050);
    const double noteHz = NoteHz(Text(d, "note", "C4"));
    if (noteHz <= 0) {
        error = d.Name + ": bad note";
        return false;
    }
    const uint32_t loop = static_cast<uint32_t>(std::lround(Number(d, "loop", 0.5) * rate));
    const uint32_t attack = static_cast<uint32_t>(std::lround(Number(d, "attack", 0.0) * rate));
    const std::string wave = Text(d, "wave", "saw");
    const int voices = std::clamp(static_cast<int>(Number(d, "voices", 1)), 1, 9);
    const int detune = static_cast<int>(Number(d, "detune", 1));
    const double brightStart = Number(d, "bright_start", 8000);
    const double brightEnd = Number(d, "bright_end", brightStart);
    const double maxHz = std::min(Number(d, "max_hz", 9000), rate * 0.45);
    const double sub = Number(d, "sub", 0);
    const double drive = Number(d, "drive", 0);
    const double second = Number(d, "second", 0);  // a second waveform an octave up, for body
    if (loop < 16) {
        error = d.Name + ": loop too short";
        return false;
    }
    // Whole cycles in the loop: the pitch moves slightly, the tuning takes it back.
    uint32_t cycles = std::max<uint32_t>(2, static_cast<uint32_t>(std::lround(noteHz * loop / rate)));
    if (sub > 0 && cycles % 2) ++cycles;  // the sub-octave needs whole cycles too
    const double baseHz = cycles * rate / loop;
    const uint32_t total = attack + loop;

    std::vector<double> x(total, 0.0);
    struct Partial {
        uint64_t CyclesPerLoop;
        double Weight;
        double Hz;
        double Phase;
    };
    std::vector<Partial> partials;
    for (int v = 0; v < voices; ++v) {
        // Voices spread evenly around the centre: 0, -1, +1, -2, +2 ... times the detune step.
        const int offset = (v % 2 ? -1 : 1) * ((v + 1) / 2) * detune;
        const int64_t vc = static_cast<int64_t>(cycles) + offset;
        if (vc <= 0) continue;
        const double vhz = vc * rate / loop;
        const double phase = v * 2.39996323;  // golden angle: no two voices start together
        for (int k = 1; k * vhz < maxHz; ++k) {
            const double w = HarmonicWeight(wave, k) + second * (k % 2 == 0 ? HarmonicWeight(wave, k / 2) : 0.0);
            if (w == 0) continue;
            partials.push_back({static_cast<uint64_t>(vc) * k, w / voices, k * vhz, k * phase});
        }
    }

    for (const Partial& p : partials) {
        const double sustainWeight = p.Weight * LowPass(p.Hz, brightEnd);
        for (uint32_t t = 0; t < total; ++t) {
            double w = sustainWeight;
            if (t < attack) {
                // Brightness falls from brightStart to brightEnd over the attack, then holds.
                const double g = 1.0 - static_cast<double>(t) / attack;
                const double cutoff = brightEnd + (brightStart - brightEnd) * g * g * g;
                w = p.Weight * LowPass(p.Hz, cutoff);
            }
            const uint64_t idx = (p.CyclesPerLoop * t) % loop;
            x[t] += w * std::sin(2.0 * kPi * static_cast<double>(idx) / loop + p.Phase);
        }
    }
    if (sub > 0) {
        for (uint32_t t = 0; t < total; ++t) {
            const uint64_t idx = (static_cast<uint64_t>(cycles / 2) * t) % loop;
            x[t] += sub * std::sin(2.0 * kPi * static_cast<double>(idx) / loop);
        }
    }
    if (drive > 0) {
        double most = 1e-9;
        for (double v : x) most = std::max(most, std::fabs(v));
        for (double& v : x) v = Drive(v / most, drive);
    }
    const bool is16 = Number(d, "bits", 16) >= 16;
    Finish(out, x, Number(d, "peak", 0.9), is16);
    out.LoopStart = attack;
    out.LoopLength = loop;
    Tune(out, rate, baseHz);
    return true;
}

bool SynthKick(const InstrumentDef& d, SynthSample& out) {
    const double rate = Number(d, "rate", 22050);
    const uint32_t n = static_cast<uint32_t>(Number(d, "length", 0.4) * rate);
    const double ps = Number(d, "pitch_start", 160), pe = Number(d, "pitch_end", 45);
    const double pt = Number(d, "pitch_time", 0.03), decay = Number(d, "decay", 0.18);
    const double click = Number(d, "click", 0.2), drive = Number(d, "drive", 1.5);
    const double body = Number(d, "noise", 0);  // a breath of noise under the tone
    std::vector<double> x(n);
    Noise noise = NoiseFor(d);
    double phase = 0, lp = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double t = i / rate;
        const double hz = pe + (ps - pe) * std::exp(-t / pt);
        phase += 2.0 * kPi * hz / rate;
        const double amp = std::min(1.0, t / 0.001) * std::exp(-t / decay);
        lp += 0.3 * (NextNoise(noise) - lp);
        // the click rises over half a millisecond like the other drums, so the sample starts at 0
        const double c = click * lp * std::exp(-t / 0.004) * std::min(1.0, t / 0.0005);
        const double breath = body * lp * amp * std::exp(-t / 0.03);
        x[i] = Drive(amp * std::sin(phase) + c + breath, drive) * EndFade(i, n, 0.02 * rate);
    }
    FinishOneShot(d, x, out, rate, 0.95, 16);
    return true;
}

bool SynthSnare(const InstrumentDef& d, SynthSample& out) {
    const double rate = Number(d, "rate", 22050);
    const uint32_t n = static_cast<uint32_t>(Number(d, "length", 0.3) * rate);
    const double toneHz = Number(d, "tone_hz", 185), toneDecay = Number(d, "tone_decay", 0.05);
    const double noiseDecay = Number(d, "noise_decay", 0.12), toneLevel = Number(d, "tone_level", 0.6);
    const double noiseLevel = Number(d, "noise_level", 0.8), color = Number(d, "color", 0.5);
    const double drop = Number(d, "tone_drop", 0.5);  // how far above its rest the tone starts
    std::vector<double> x(n);
    Noise noise = NoiseFor(d);
    double lp = 0, prev = 0, phase = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double t = i / rate;
        phase += 2.0 * kPi * toneHz * (1.0 + drop * std::exp(-t / 0.01)) / rate;
        const double raw = NextNoise(noise);
        lp += color * (raw - lp);          // colour: how much of the top end stays
        const double hp = lp - prev * 0.6;  // and a little less of the bottom
        prev = lp;
        x[i] = (toneLevel * std::sin(phase) * std::exp(-t / toneDecay) +
                noiseLevel * hp * std::exp(-t / noiseDecay)) * std::min(1.0, t / 0.0005) * EndFade(i, n, 0.02 * rate);
    }
    FinishOneShot(d, x, out, rate, 0.9, 8);
    return true;
}

// A clap: a few short bursts of band-passed noise a little apart, then a longer tail.
bool SynthClap(const InstrumentDef& d, SynthSample& out) {
    const double rate = Number(d, "rate", 44100);
    const uint32_t n = static_cast<uint32_t>(Number(d, "length", 0.3) * rate);
    const double decay = Number(d, "decay", 0.08), spacing = Number(d, "spacing", 0.011);
    const int bursts = std::clamp(static_cast<int>(Number(d, "bursts", 3)), 1, 8);
    const double centre = Number(d, "tone_hz", 1200);
    std::vector<double> x(n);
    Noise noise = NoiseFor(d);
    // a two-pole band-pass around the centre
    const double w = 2.0 * kPi * centre / rate, q = 1.4;
    const double alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
    const double b0 = alpha / a0, a1 = -2 * std::cos(w) / a0, a2 = (1 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double t = i / rate;
        const double raw = NextNoise(noise);
        const double y = b0 * raw - b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = raw;
        y2 = y1;
        y1 = y;
        double env = 0;
        for (int k = 0; k < bursts; ++k) {
            const double tk = t - k * spacing;
            if (tk >= 0) env = std::max(env, std::exp(-tk / (k + 1 < bursts ? 0.004 : decay)));
        }
        x[i] = y * env * std::min(1.0, t / 0.0005) * EndFade(i, n, 0.01 * rate);
    }
    FinishOneShot(d, x, out, rate, 0.8, 8);
    return true;
}

// Hats and cymbals: bright noise with a metallic set of square waves, high-passed.
bool SynthMetal(const InstrumentDef& d, SynthSample& out) {
    const double rate = Number(d, "rate", 22050);
    const uint32_t n = static_cast<uint32_t>(Number(d, "length", 0.12) * rate);
    const double decay = Number(d, "decay", 0.04), metal = Number(d, "metal", 0.5);
    const double swell = Number(d, "swell", 0.0);
    static const double kRatios[] = {1.0, 1.4471, 1.6170, 1.9265, 2.5028, 2.6637};
    const double base = Number(d, "metal_hz", 1600);
    std::vector<double> x(n);
    Noise noise = NoiseFor(d);
    double h1 = 0, h2 = 0, p1 = 0, p2 = 0;
    double phases[6] = {0, 0.3, 0.7, 0.1, 0.5, 0.9};
    for (uint32_t i = 0; i < n; ++i) {
        const double t = i / rate;
        double m = 0;
        for (int k = 0; k < 6; ++k) {
            phases[k] += base * kRatios[k] / rate;
            phases[k] -= std::floor(phases[k]);
            m += phases[k] < 0.5 ? 1.0 : -1.0;
        }
        const double raw = (1.0 - metal) * NextNoise(noise) + metal * m / 6.0;
        // Two first-differences: a steep high-pass that leaves the sizzle.
        h1 = raw - p1;
        p1 = raw;
        h2 = h1 - p2;
        p2 = h1;
        const double env = std::exp(-t / decay) * (1.0 + swell * std::exp(-t / 0.01));
        x[i] = h2 * env * std::min(1.0, t / 0.0005) * EndFade(i, n, 0.01 * rate);
    }
    FinishOneShot(d, x, out, rate, 0.8, 8);
    return true;
}

}  // namespace

bool ParseInstrumentDefs(const std::string& text, std::vector<InstrumentDef>& defs, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = Trim(line);
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            defs.push_back({Trim(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || defs.empty()) {
            error = "instruments line " + std::to_string(lineNo) + ": expected [name] or key = value";
            return false;
        }
        defs.back().Values[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    return true;
}

double Number(const InstrumentDef& def, const std::string& key, double fallback) {
    const auto it = def.Values.find(key);
    if (it == def.Values.end()) return fallback;
    char* end = nullptr;
    const double v = std::strtod(it->second.c_str(), &end);
    return end != it->second.c_str() ? v : fallback;
}

std::string Text(const InstrumentDef& def, const std::string& key, const std::string& fallback) {
    const auto it = def.Values.find(key);
    return it == def.Values.end() ? fallback : it->second;
}

int NoteNumber(const std::string& name) {
    static const int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (name.size() < 2) return -1;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    if (letter < 'A' || letter > 'G') return -1;
    int semi = kSemitone[letter - 'A'];
    size_t i = 1;
    if (name[i] == '#') {
        ++semi;
        ++i;
    } else if (name[i] == 'b') {
        --semi;
        ++i;
    }
    if (i + 1 != name.size() || !std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
    const int n = (name[i] - '0') * 12 + semi;
    return n < 0 ? -1 : n;
}

double NoteHz(const std::string& name) {
    const int n = NoteNumber(name);
    if (n < 0) return 0;
    return 440.0 * std::pow(2.0, (n - 57) / 12.0);  // A-4 = 57
}

bool Synthesize(const InstrumentDef& def, SynthSample& out, std::string& error) {
    // Values outside these ranges would divide by zero, run out of memory or give no sound.
    struct Range {
        const char* Key;
        double Low, High;
    };
    static const Range kRanges[] = {
        {"rate", 4000, 48000},        {"length", 0.005, 4},      {"loop", 0.005, 4},
        {"attack", 0, 2},             {"voices", 1, 9},          {"peak", 0.01, 1},
        {"pitch_time", 0.0005, 2},    {"decay", 0.0005, 4},      {"tone_decay", 0.0005, 4},
        {"noise_decay", 0.0005, 4},   {"bright_start", 20, 30000}, {"bright_end", 20, 30000},
        {"max_hz", 20, 30000},        {"color", 0, 1},           {"drive", 0, 20},
        {"top_hz", 0, 30000},        {"tone_hz", 20, 20000},    {"spacing", 0, 0.1},
        {"noise", 0, 1},              {"tone_drop", 0, 4},
    };
    for (const Range& r : kRanges) {
        const double v = Number(def, r.Key, r.Low);
        if (!(v >= r.Low && v <= r.High)) {
            error = def.Name + ": " + r.Key + " must lie in " + std::to_string(r.Low) + " .. " + std::to_string(r.High);
            return false;
        }
    }
    const std::string kind = Text(def, "kind", "");
    if (kind == "tone") return SynthTone(def, out, error);
    if (kind == "kick") return SynthKick(def, out);
    if (kind == "snare") return SynthSnare(def, out);
    if (kind == "metal") return SynthMetal(def, out);
    if (kind == "clap") return SynthClap(def, out);
    error = def.Name + ": unknown kind '" + kind + "'";
    return false;
}

}  // namespace musicgen
