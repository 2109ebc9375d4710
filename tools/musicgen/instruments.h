// The module's instruments from their text definitions: synthesis (synth.h) plus what the module
// keeps beside the sample: default volume, panning, volume envelope, fadeout, auto-vibrato.
#pragma once
#include <string>
#include <vector>

#include "modwriter/xm_writer.h"
#include "musicgen/score.h"

namespace musicgen {

// Appends one module instrument per definition to the song and fills in the role numbers by
// the definitions' names (kick, snare, hat, openhat, crash, bass, lead, echo, arp, chip, pad,
// clap, tom).
// With a samples folder, each sample is also written there as NAME.wav.
bool BuildInstruments(const std::string& text, modwriter::XmSong& song, InstrumentNumbers& numbers,
                      const std::string& samplesDir, std::string& error);

// A mono 16-bit WAV of sample points (8-bit points are scaled up).
std::vector<uint8_t> MonoWav(const std::vector<int32_t>& pcm, bool is16Bit, uint32_t rateHz);

}  // namespace musicgen
