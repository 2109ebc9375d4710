// The score of the show's music and its translation into module patterns.
//
// The score is text: grooves (drum steps), bass, arpeggio and chord-arpeggio figures, melodies,
// and sections of a number of bars with their chords and the figures each track plays.
// The main order list and the intro's order list name the sections; each section becomes one
// pattern. The channel layout is fixed (see Channel); the instruments come by name from the
// instrument definitions.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "modwriter/xm_writer.h"

namespace musicgen {

enum Channel : uint8_t {
    kKickChannel = 0,
    kSnareChannel,
    kHatChannel,
    kBassChannel,
    kLeadChannel,
    kEchoChannel,
    kArpChannel,
    kChipChannel,
    kPadChannel,           // three pad voices from here
    kChannelCount = kPadChannel + 3,
};

struct MelodyNote {
    int Note = -1;         // semitone number, C-0 = 0; -1 = rest
    int Steps = 0;         // sixteenth steps
    bool Slide = false;    // glide from the note before
};

// A track's figure per bar and an optional volume ramp over the section.
struct Track {
    std::vector<std::string> Figures;  // one per bar; "-" = silent
    int VolumeFrom = -1;               // -1: the instrument's own volume
    int VolumeTo = -1;
    int RampBars = 0;                  // 0: the whole section
};

struct Section {
    std::string Name;
    int Bars = 0;                      // the score's bars unless the section sets its own
    std::vector<std::string> Chords;   // one per bar
    Track Drums, Bass, Arp, Chip, Pad;
    std::vector<std::string> Leads;    // melodies played one after the other; none: no lead
    bool Echo = false;
    int Jump = -1;                     // order to jump to after the last row
    int FadeBar = -1, FadeStep = 0;    // where the music fades out (global volume), if it does
};

struct Groove {
    std::string Kick, Snare, Hat;      // 16 steps each
};

struct Score {
    std::string Title;
    int Tempo = 125;
    int Speed = 6;
    int Bars = 8;                      // bars per section unless it sets its own; 16 rows per bar
    int Restart = 0;
    std::map<std::string, Groove> Grooves;
    std::map<std::string, std::string> BassFigures, ArpFigures, ChipFigures;
    std::map<std::string, std::vector<MelodyNote>> Melodies;
    std::vector<Section> Sections;
    std::vector<std::string> Main, Intro;
};

bool ParseScore(const std::string& text, Score& score, std::string& error);

// Module instrument numbers (1-based) of the roles the patterns use.
struct InstrumentNumbers {
    uint8_t Kick = 0, Snare = 0, Hat = 0, OpenHat = 0, Crash = 0;
    uint8_t Bass = 0, Lead = 0, Echo = 0, Arp = 0, Chip = 0, Pad = 0;
    uint8_t Clap = 0, Tom = 0;
};

// Patterns and the order list; the song's instruments are left to the caller.
bool BuildSong(const Score& score, const InstrumentNumbers& inst, modwriter::XmSong& song, std::string& error);

}  // namespace musicgen
