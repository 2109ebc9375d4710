// Instrument synthesis for the show's music: every sample is computed from a few numbers in the
// instrument definitions, so the module is the same on every build.
//
// Pitched sounds are additive: each partial of each detuned voice runs a whole number of cycles
// in the loop, so the loop closes without a click. What comes before the loop may change its
// brightness (a filter sweep), the loop itself is steady; the module's volume envelopes do the
// rest. Drums are one-shot noise and pitch-swept sines.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace musicgen {

// One instrument definition: its kind and its parameters by name, as the text gives them.
struct InstrumentDef {
    std::string Name;
    std::map<std::string, std::string> Values;
};

// The result: sample points at full scale, loop and tuning for a module sample.
struct SynthSample {
    std::vector<int32_t> Pcm;    // -32768..32767 for 16-bit, -128..127 for 8-bit
    bool Is16Bit = true;
    uint32_t LoopStart = 0;      // sample points
    uint32_t LoopLength = 0;     // sample points; 0 = one-shot
    int8_t RelativeNote = 0;     // so that note C-4 sounds middle C (drums: their own rate)
    int8_t Finetune = 0;
    double PeakLevel = 0;        // largest |value| / full scale after normalising
};

// Reads "[name]" sections of "key = value" lines; '#' starts a comment. Errors go to error.
bool ParseInstrumentDefs(const std::string& text, std::vector<InstrumentDef>& defs, std::string& error);

// A value of a definition, or the fallback when it is not given.
double Number(const InstrumentDef& def, const std::string& key, double fallback);
std::string Text(const InstrumentDef& def, const std::string& key, const std::string& fallback);

// Frequency of a note name such as "A4", "C#2", "Eb3" (A4 = 440 Hz); 0 when it is no note.
double NoteHz(const std::string& name);
// Semitone number of a note name, C-0 = 0 (so C-4 = 48); -1 when it is no note.
int NoteNumber(const std::string& name);

// Builds the sample of a definition. Unknown kinds give an error.
bool Synthesize(const InstrumentDef& def, SynthSample& out, std::string& error);

}  // namespace musicgen
