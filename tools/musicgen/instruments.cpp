/*
 * Turns a text of instrument definitions into XM instruments appended to a song, and notes the
 * number each named role received. Each definition is synthesized, or takes the sound of one made
 * before it, and is then given its level, panning, envelope and vibrato. Definitions are handled
 * in order, which is why a copy must come after its source. Failures return false with a message,
 * and instruments added up to then stay in the song. When a samples directory is given, MonoWav
 * also provides a listening file for each sound that isn't a copy.
 */
#include "musicgen/instruments.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "fileout/file_out.h"
#include "modwriter/byte_out.h"
#include "musicgen/synth.h"

namespace musicgen {
namespace {

// Reads pairs such as "0:64 10:32" and appends them to the envelope. A false result can leave the
// points read so far in it, so the caller must not go on to use it.
bool ParseEnvelope(const std::string& text, modwriter::XmEnvelope& env) {
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) {
        const size_t colon = pair.find(':');
        if (colon == std::string::npos) return false;
        char* end = nullptr;
        const long tick = std::strtol(pair.c_str(), &end, 10);
        // The number must end exactly at the colon, which rejects "5x:3". An empty tick, as in
        // ":3", passes as 0, since strtol then stops at the start, where the colon is.
        if (end != pair.c_str() + colon) return false;
        const long value = std::strtol(pair.c_str() + colon + 1, &end, 10);
        // The value must have at least one digit and run to the end of the pair, so "5:" and
        // "5:3x" both fail.
        if (*end != 0 || end == pair.c_str() + colon + 1) return false;
        if (tick < 0 || tick > 0xFFFF || value < 0 || value > 64) return false;
        modwriter::XmEnvelope::Point p;
        p.Position = static_cast<uint16_t>(tick);
        p.Value = static_cast<uint16_t>(value);
        // Equal ticks are refused as well as falling ones, so no two points share a position.
        if (!env.Points.empty() && p.Position <= env.Points.back().Position) return false;
        env.Points.push_back(p);
    }
    return !env.Points.empty() && env.Points.size() <= 12;
}

}  // namespace

std::vector<uint8_t> MonoWav(const std::vector<int32_t>& pcm, bool is16Bit, uint32_t rateHz) {
    std::vector<uint8_t> b;
    modwriter::ByteOut out(b);
    // The file is 16-bit whatever the source width, hence two bytes for each value here and in the
    // byte rate and block size below.
    const uint32_t dataBytes = static_cast<uint32_t>(pcm.size() * 2);
    out.Text("RIFF", 4);
    // The RIFF size leaves out its own eight bytes: the full header is 44 bytes, so 36 of them
    // count along with the data.
    out.U32(36 + dataBytes);
    out.Text("WAVEfmt ", 8);
    out.U32(16);
    out.U16(1);
    out.U16(1);
    out.U32(rateHz);
    out.U32(rateHz * 2);
    out.U16(2);
    out.U16(16);
    out.Text("data", 4);
    out.U32(dataBytes);
    // 8-bit values are scaled to the 16-bit range: -128 becomes -32768 and 127 becomes 32512.
    for (int32_t v : pcm) out.U16(static_cast<uint16_t>(static_cast<int16_t>(is16Bit ? v : v * 256)));
    return b;
}

bool BuildInstruments(const std::string& text, modwriter::XmSong& song, InstrumentNumbers& numbers,
                      const std::string& samplesDir, std::string& error) {
    std::vector<InstrumentDef> defs;
    if (!ParseInstrumentDefs(text, defs, error)) return false;
    std::map<std::string, SynthSample> made;
    // The map points into the caller's struct, so finding a name gives the field to fill. Zero
    // means not assigned in the check at the end, so the fields need to be zero on entry for that
    // check to work.
    const std::map<std::string, uint8_t*> roles = {
        {"kick", &numbers.Kick}, {"snare", &numbers.Snare}, {"hat", &numbers.Hat},
        {"openhat", &numbers.OpenHat}, {"crash", &numbers.Crash}, {"bass", &numbers.Bass},
        {"lead", &numbers.Lead}, {"echo", &numbers.Echo}, {"arp", &numbers.Arp},
        {"chip", &numbers.Chip}, {"pad", &numbers.Pad}, {"clap", &numbers.Clap}, {"tom", &numbers.Tom},
    };
    for (const InstrumentDef& d : defs) {
        // A copy shares another instrument's sound and differs in level, panning or envelope.
        const std::string copyOf = Text(d, "copy", "");
        SynthSample s;
        if (!copyOf.empty()) {
            const auto it = made.find(copyOf);
            if (it == made.end()) {
                error = d.Name + ": copies " + copyOf + ", which is not defined before it";
                return false;
            }
            s = it->second;
        } else if (!Synthesize(d, s, error)) {
            return false;
        }
        // Copies are stored under their own name too, so a later definition can copy a copy.
        made[d.Name] = s;
        if (!samplesDir.empty() && copyOf.empty()) {
            const uint32_t rate = static_cast<uint32_t>(Number(d, "rate", 22050));
            if (!fileout::SaveFile(samplesDir + "/" + d.Name + ".wav", MonoWav(s.Pcm, s.Is16Bit, rate))) {
                error = "cannot write the sample " + d.Name + " into " + samplesDir;
                return false;
            }
        }

        modwriter::XmInstrument inst;
        inst.Name = d.Name;
        modwriter::XmSample xs;
        xs.Name = d.Name;
        xs.Is16Bit = s.Is16Bit;
        xs.Pcm = s.Pcm;
        // Loop points come in sample values but XM stores bytes: in 16-bit data a start of 100 and
        // a length of 50 become 200 and 100.
        const uint32_t unit = s.Is16Bit ? 2 : 1;
        if (s.LoopLength > 0) {
            xs.LoopType = 1;
            xs.LoopStart = s.LoopStart * unit;
            xs.LoopLength = s.LoopLength * unit;
        }
        // Limited before the narrowing cast, so a volume of 80 becomes 64 and a negative one
        // becomes 0.
        xs.Volume = static_cast<uint8_t>(std::lround(std::fmin(64, std::fmax(0, Number(d, "volume", 64)))));
        xs.Panning = static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, Number(d, "pan", 128)))));
        xs.RelativeNote = s.RelativeNote;
        xs.Finetune = s.Finetune;
        inst.Samples.push_back(xs);
        inst.SampleMap.fill(0);
        const std::string env = Text(d, "envelope", "");
        if (!env.empty()) {
            if (!ParseEnvelope(env, inst.VolumeEnvelope)) {
                error = d.Name + ": bad envelope (tick:value pairs, ticks rising, values 0..64, 12 at most)";
                return false;
            }
            inst.VolumeEnvelope.Flags = 1;
            const int sustain = static_cast<int>(Number(d, "sustain", -1));
            // A negative number, the default, means no sustain. The point index counts from 0, so
            // an envelope of three points accepts 0 to 2.
            if (sustain >= 0) {
                if (sustain >= static_cast<int>(inst.VolumeEnvelope.Points.size())) {
                    error = d.Name + ": sustain point beyond the envelope";
                    return false;
                }
                inst.VolumeEnvelope.Flags |= 2;
                inst.VolumeEnvelope.Sustain = static_cast<uint8_t>(sustain);
            }
        }
        inst.Fadeout = static_cast<uint16_t>(Number(d, "fadeout", 0));
        inst.VibratoType = static_cast<uint8_t>(Number(d, "vib_type", 0));
        inst.VibratoSweep = static_cast<uint8_t>(Number(d, "vib_sweep", 0));
        inst.VibratoDepth = static_cast<uint8_t>(Number(d, "vib_depth", 0));
        inst.VibratoRate = static_cast<uint8_t>(Number(d, "vib_rate", 0));
        song.Instruments.push_back(inst);
        const auto role = roles.find(d.Name);
        // Read after the push, the size is the 1-based number that cells use: the first instrument
        // gets 1 if the song had none. If a name is defined twice, the later one takes the role.
        if (role != roles.end()) *role->second = static_cast<uint8_t>(song.Instruments.size());
    }
    // Every role must be filled, even if other instruments were built without trouble. The map is
    // sorted, so the first missing name in alphabetical order is the one reported.
    for (const auto& [name, number] : roles)
        if (*number == 0) {
            error = "no instrument named " + name;
            return false;
        }
    return true;
}

}  // namespace musicgen
