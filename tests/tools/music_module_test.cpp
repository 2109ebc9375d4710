// The show's module kyv.002 as the build generates it: read back with a reader of its own (not
// the writer's code), then checked for what the show and the card need: the order layout of the
// intro and the main piece and how long each plays, commands that play the same in this engine
// and in a stock player, instruments and samples that fit the card, and a stock player's verdict
// when one is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kModulePath = std::string(KYV_ASSET_DIR) + "/kyv.002";

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Cell {
    uint8_t Note = 0, Instrument = 0, Volume = 0, Effect = 0, Param = 0;
};
struct Pattern {
    int Rows = 0;
    std::vector<Cell> Cells;  // Rows x channels
};
struct Envelope {
    int Points = 0, Sustain = 0, Flags = 0;
    std::array<int, 12> Tick = {}, Value = {};
};
struct Sample {
    uint32_t Bytes = 0, LoopStart = 0, LoopLength = 0;
    int Type = 0, Volume = 0, RelativeNote = 0;
};
struct Instrument {
    Envelope Volume;
    std::array<uint8_t, 96> Map = {};
    std::vector<Sample> Samples;
};
struct Module {
    bool Ok = false;
    std::string Why;
    int Version = 0, Length = 0, Restart = 0, Channels = 0, Flags = 0, Speed = 0, Tempo = 0;
    std::vector<int> Orders;
    std::vector<Pattern> Patterns;
    std::vector<Instrument> Instruments;
};

struct Reader {
    const std::vector<uint8_t>& B;
    size_t At = 0;
    bool Short = false;
    uint32_t U8(size_t at) {
        if (at >= B.size()) {
            Short = true;
            return 0;
        }
        return B[at];
    }
    uint32_t U16(size_t at) { return U8(at) | U8(at + 1) << 8; }
    uint32_t U32(size_t at) { return U16(at) | U16(at + 2) << 16; }
};

Module ReadXm(const std::vector<uint8_t>& b) {
    Module m;
    Reader r{b};
    if (b.size() < 336 || std::string(b.begin(), b.begin() + 17) != "Extended Module: ") {
        m.Why = "no XM signature";
        return m;
    }
    m.Version = static_cast<int>(r.U16(58));
    m.Length = static_cast<int>(r.U16(64));
    m.Restart = static_cast<int>(r.U16(66));
    m.Channels = static_cast<int>(r.U16(68));
    const int patterns = static_cast<int>(r.U16(70)), instruments = static_cast<int>(r.U16(72));
    m.Flags = static_cast<int>(r.U16(74));
    m.Speed = static_cast<int>(r.U16(76));
    m.Tempo = static_cast<int>(r.U16(78));
    for (int i = 0; i < m.Length; ++i) m.Orders.push_back(static_cast<int>(r.U8(80 + static_cast<size_t>(i))));
    size_t at = 60 + r.U32(60);
    for (int p = 0; p < patterns; ++p) {
        Pattern pat;
        const uint32_t headerLength = r.U32(at);
        pat.Rows = static_cast<int>(r.U16(at + 5));
        const uint32_t packed = r.U16(at + 7);
        at += headerLength;
        const size_t end = at + packed;
        pat.Cells.resize(static_cast<size_t>(pat.Rows * m.Channels));
        if (packed != 0) {
            for (Cell& c : pat.Cells) {
                const uint32_t first = r.U8(at++);
                if (first & 0x80) {
                    if (first & 1) c.Note = static_cast<uint8_t>(r.U8(at++));
                    if (first & 2) c.Instrument = static_cast<uint8_t>(r.U8(at++));
                    if (first & 4) c.Volume = static_cast<uint8_t>(r.U8(at++));
                    if (first & 8) c.Effect = static_cast<uint8_t>(r.U8(at++));
                    if (first & 16) c.Param = static_cast<uint8_t>(r.U8(at++));
                } else {
                    c = {static_cast<uint8_t>(first), static_cast<uint8_t>(r.U8(at)), static_cast<uint8_t>(r.U8(at + 1)),
                         static_cast<uint8_t>(r.U8(at + 2)), static_cast<uint8_t>(r.U8(at + 3))};
                    at += 4;
                }
            }
        }
        if (at != end) {
            m.Why = "pattern " + std::to_string(p) + " does not decode to its packed size";
            return m;
        }
        m.Patterns.push_back(pat);
    }
    for (int i = 0; i < instruments; ++i) {
        Instrument inst;
        const uint32_t size = r.U32(at);
        const uint32_t count = r.U16(at + 27);
        const uint32_t sampleHeader = r.U32(at + 29);
        if (count > 0) {
            for (size_t k = 0; k < 96; ++k) inst.Map[k] = static_cast<uint8_t>(r.U8(at + 33 + k));
            inst.Volume.Points = static_cast<int>(r.U8(at + 225));
            inst.Volume.Sustain = static_cast<int>(r.U8(at + 227));
            inst.Volume.Flags = static_cast<int>(r.U8(at + 233));
            for (size_t k = 0; k < 12; ++k) {
                inst.Volume.Tick[k] = static_cast<int>(r.U16(at + 129 + 4 * k));
                inst.Volume.Value[k] = static_cast<int>(r.U16(at + 131 + 4 * k));
            }
        }
        at += size;
        for (uint32_t s = 0; s < count; ++s) {
            Sample smp;
            smp.Bytes = r.U32(at);
            smp.LoopStart = r.U32(at + 4);
            smp.LoopLength = r.U32(at + 8);
            smp.Volume = static_cast<int>(r.U8(at + 12));
            smp.Type = static_cast<int>(r.U8(at + 14));
            smp.RelativeNote = static_cast<int8_t>(r.U8(at + 16));
            inst.Samples.push_back(smp);
            at += sampleHeader;
        }
        for (const Sample& smp : inst.Samples) at += smp.Bytes;
        m.Instruments.push_back(inst);
    }
    if (r.Short || at != b.size()) {
        m.Why = "the file does not end where its last sample ends";
        return m;
    }
    m.Ok = true;
    return m;
}

const Module& TheModule() {
    static const Module m = ReadXm(ReadFile(kModulePath));
    return m;
}

// Ticks per second as this engine computes them (an integer) and as the format defines them.
int EngineTicksPerSecond(int tempo) { return tempo * 64 / 159; }

// Plays the order list from an order as the sequencer steps it, without sound: row durations
// from the speed and tempo commands, pattern ends, jumps and breaks. Stops at the first order
// entered for the second time and reports where the song went back to.
struct Walk {
    std::vector<int> Orders;     // in the order entered
    std::vector<double> StartS;  // when each was entered
    int LoopsTo = -1;
    double LoopS = 0;            // time at which the song goes back
    std::set<int> Tempos;
    // Global volume (0..64) as the set (G) and slide (H) commands move it.
    double FadeS = -1;           // when it first fell below full
    double SilentS = -1;         // when it first reached 0
    int GlobalAtLoop = -1;       // where the song goes back
};

Walk WalkFrom(const Module& m, int order, int speed, int tempo) {
    Walk w;
    double t = 0;
    std::set<int> seen;
    int row = 0, global = 64;
    for (int guard = 0; guard < 100000; ++guard) {
        if (row == 0) {
            if (seen.count(order)) {
                w.LoopsTo = order;
                w.LoopS = t;
                w.GlobalAtLoop = global;
                return w;
            }
            seen.insert(order);
            w.Orders.push_back(order);
            w.StartS.push_back(t);
        }
        const Pattern& p = m.Patterns.at(static_cast<size_t>(m.Orders.at(static_cast<size_t>(order))));
        int jump = -1, breakRow = -1, slide = 0;
        for (int ch = 0; ch < m.Channels; ++ch) {
            const Cell& c = p.Cells[static_cast<size_t>(row * m.Channels + ch)];
            if (c.Effect == 0xF && c.Param != 0) (c.Param < 0x20 ? speed : tempo) = c.Param;
            if (c.Effect == 0xB) jump = c.Param;
            if (c.Effect == 0xD) breakRow = (c.Param >> 4) * 10 + (c.Param & 15);
            if (c.Effect == 16) global = std::min<int>(c.Param, 64);
            if (c.Effect == 17) slide = (c.Param >> 4) ? (c.Param >> 4) : -(c.Param & 15);
        }
        global = std::clamp(global + slide * (speed - 1), 0, 64);  // a slide works on the ticks after the first
        if (global < 64 && w.FadeS < 0) w.FadeS = t;
        if (global == 0 && w.SilentS < 0) w.SilentS = t;
        w.Tempos.insert(tempo);
        t += static_cast<double>(speed) / EngineTicksPerSecond(tempo);
        if (jump >= 0 || breakRow >= 0) {
            order = jump >= 0 ? jump : order + 1;
            row = breakRow >= 0 ? breakRow : 0;
        } else if (++row >= p.Rows) {
            row = 0;
            ++order;
        }
        if (order >= m.Length) order = m.Restart;
    }
    ADD_FAILURE() << "the order walk never came back";
    return w;
}

TEST(ShowMusic, ModuleHasTheShowsLayout) {
    const Module& m = TheModule();
    ASSERT_TRUE(m.Ok) << m.Why;
    EXPECT_GE(m.Version, 0x0104);
    EXPECT_GE(m.Channels, 6);
    EXPECT_LE(m.Channels, 12);
    EXPECT_GE(m.Length, 14);         // order 13 must exist: the show jumps there first
    EXPECT_EQ(m.Flags & 1, 1);       // linear frequencies
    EXPECT_LT(m.Restart, m.Length);
    for (int o : m.Orders) EXPECT_LT(o, static_cast<int>(m.Patterns.size()));
    for (const Pattern& p : m.Patterns) {
        EXPECT_GE(p.Rows, 1);
        EXPECT_LE(p.Rows, 256);
    }
}

TEST(ShowMusic, IntroCarriesTheStoryAndMainPieceLoopsAfterAboutThreeMinutes) {
    const Module& m = TheModule();
    ASSERT_TRUE(m.Ok) << m.Why;
    // The show jumps to order 13 at the start: the intro must run 35 s or more before it repeats,
    // and must stay among its own orders.
    const Walk intro = WalkFrom(m, 13, m.Speed, m.Tempo);
    for (int o : intro.Orders) EXPECT_GE(o, 13);
    EXPECT_GE(intro.LoopsTo, 13);
    EXPECT_GE(intro.LoopS, 35.0);
    // After the first title picture the show jumps to order 0: orders 0..12 in turn, then back
    // into the piece (not into the intro), after about three minutes.
    const Walk main = WalkFrom(m, 0, m.Speed, m.Tempo);
    ASSERT_EQ(main.Orders.size(), 13u);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(main.Orders[static_cast<size_t>(i)], i);
    EXPECT_GE(main.LoopsTo, 0);
    EXPECT_LE(main.LoopsTo, 12);
    EXPECT_GE(main.LoopS, 165.0);
    EXPECT_LE(main.LoopS, 200.0);
    // This engine truncates ticks per second to an integer; tempos where that changes nothing keep
    // the piece in time with a stock player.
    for (const Walk* w : {&intro, &main})
        for (int tempo : w->Tempos) {
            SCOPED_TRACE(tempo);
            EXPECT_EQ(EngineTicksPerSecond(tempo) * 5, tempo * 2);
        }
}

TEST(ShowMusic, MainPieceFadesOutWhereTheShowStopsItAndComesBackAtFullLevel) {
    const Module& m = TheModule();
    ASSERT_TRUE(m.Ok) << m.Why;
    // In the whole show the main piece starts when the first title picture ends (37.04 s) and the
    // show stops it when the third ends (203.06 s): 166.0 s in. The music ends there itself, in
    // a fade to silence over the last second or two, not cut off in the middle of a bar.
    constexpr double kShowStopsMainAt = 166.0;
    const Walk main = WalkFrom(m, 0, m.Speed, m.Tempo);
    ASSERT_GE(main.FadeS, 0.0) << "the main piece never fades";
    ASSERT_GE(main.SilentS, 0.0) << "the fade never reaches silence";
    EXPECT_GE(main.FadeS, kShowStopsMainAt - 4.0);
    EXPECT_LE(main.SilentS, kShowStopsMainAt);
    EXPECT_GE(main.SilentS, kShowStopsMainAt - 1.5);
    // Played on (a module player, not the show), the piece goes back to its restart at full level.
    EXPECT_EQ(main.GlobalAtLoop, 64);
    EXPECT_GT(main.LoopS, kShowStopsMainAt);
}

TEST(ShowMusic, JumpTargetsStartInTime) {
    const Module& m = TheModule();
    ASSERT_TRUE(m.Ok) << m.Why;
    // A jump into order 0 or 13 finds the channels without instrument and keeps whatever speed
    // and tempo played before: their first rows must set both, and every note of a pattern that
    // has no instrument number must follow one on its channel earlier in that pattern.
    for (int order : {0, 13}) {
        SCOPED_TRACE(order);
        const Pattern& p = m.Patterns.at(static_cast<size_t>(m.Orders.at(static_cast<size_t>(order))));
        bool speed = false, tempo = false, global = false;
        for (int ch = 0; ch < m.Channels; ++ch) {
            const Cell& c = p.Cells[static_cast<size_t>(ch)];
            if (c.Effect == 0xF && c.Param > 0 && c.Param < 0x20) speed = true;
            if (c.Effect == 0xF && c.Param >= 0x20) tempo = true;
            if (c.Effect == 16 && c.Param == 64) global = true;  // full level after a fade-out
        }
        EXPECT_TRUE(speed);
        EXPECT_TRUE(tempo);
        EXPECT_TRUE(global);
    }
    for (size_t pi = 0; pi < m.Patterns.size(); ++pi) {
        const Pattern& p = m.Patterns[pi];
        for (int ch = 0; ch < m.Channels; ++ch) {
            bool hasInstrument = false;
            for (int row = 0; row < p.Rows; ++row) {
                const Cell& c = p.Cells[static_cast<size_t>(row * m.Channels + ch)];
                if (c.Instrument != 0) hasInstrument = true;
                if (c.Note >= 1 && c.Note <= 96 && !hasInstrument)
                    ADD_FAILURE() << "pattern " << pi << " channel " << ch << " row " << row << ": note without instrument";
            }
        }
    }
}

TEST(ShowMusic, CommandsPlayAlikeHereAndInStockPlayers) {
    const Module& m = TheModule();
    ASSERT_TRUE(m.Ok) << m.Why;
    // This engine keeps one parameter memory for all commands of a channel where the format
    // keeps one per command, so a command that takes its parameter from memory (0 given) could
    // play differently; and the commands this engine does not play (I, J, M, N, O, Q, S ...)
    // must not appear. The volume column only sets volumes here.
    const std::set<int> played = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 16, 17, 20, 21, 25, 27, 29, 33};
    const std::set<int> memory = {0x1, 0x2, 0x3, 0x5, 0x6, 0x9, 0xA, 17, 25, 27};
    const std::set<int> extendedMemory = {0x1, 0x2, 0xA, 0xB};
    int commands = 0;
    for (size_t pi = 0; pi < m.Patterns.size(); ++pi)
        for (const Cell& c : m.Patterns[pi].Cells) {
            SCOPED_TRACE(pi);
            EXPECT_TRUE(c.Note <= 97);
            EXPECT_TRUE(c.Volume == 0 || (c.Volume >= 0x10 && c.Volume <= 0x50)) << int(c.Volume);
            if (c.Effect == 0 && c.Param == 0) continue;
            ++commands;
            EXPECT_TRUE(played.count(c.Effect)) << int(c.Effect);
            if (memory.count(c.Effect)) {
                EXPECT_NE(c.Param, 0) << int(c.Effect);
            }
            if (c.Effect == 0x4) {  // a nibble 0 keeps the old value, in this engine from shared memory
                EXPECT_TRUE((c.Param & 0x0F) && (c.Param & 0xF0));
            }
            if (c.Effect == 0xE && extendedMemory.count(c.Param >> 4)) {
                EXPECT_NE(c.Param & 15, 0);
            }
            if (c.Effect == 0xE) {  // note delays differ between players
                EXPECT_NE(c.Param >> 4, 0xD);
            }
        }
    EXPECT_GT(commands, 0);
}

TEST(ShowMusic, InstrumentsFitTheCard) {
    const Module& m = TheModule();
    ASSERT_TRUE(m.Ok) << m.Why;
    ASSERT_FALSE(m.Instruments.empty());
    bool eight = false, sixteen = false, envelope = false;
    uint64_t cardBytes = 0;
    for (size_t i = 0; i < m.Instruments.size(); ++i) {
        SCOPED_TRACE(i);
        const Instrument& inst = m.Instruments[i];
        ASSERT_FALSE(inst.Samples.empty());
        for (uint8_t s : inst.Map) EXPECT_LT(s, inst.Samples.size());
        for (const Sample& s : inst.Samples) {
            const bool is16 = s.Type & 0x10;
            (is16 ? sixteen : eight) = true;
            EXPECT_GT(s.Bytes, 0u);
            EXPECT_LE(s.Volume, 64);
            if (is16) {
                EXPECT_EQ(s.Bytes % 2, 0u);
                EXPECT_LE(s.Bytes + 2, 256u * 1024u);  // a 16-bit sample lives inside one card bank
            }
            if (s.Type & 3) {
                EXPECT_GT(s.LoopLength, 0u);
                EXPECT_LE(s.LoopStart + s.LoopLength, s.Bytes);
            }
            cardBytes += s.Bytes + 32;
        }
        if (inst.Volume.Flags & 1) {
            envelope = true;
            const Envelope& e = inst.Volume;
            ASSERT_GE(e.Points, 1);
            ASSERT_LE(e.Points, 12);
            for (int k = 0; k < e.Points; ++k) EXPECT_LE(e.Value[static_cast<size_t>(k)], 64);
            for (int k = 1; k < e.Points; ++k) EXPECT_LT(e.Tick[static_cast<size_t>(k - 1)], e.Tick[static_cast<size_t>(k)]);
            if (e.Flags & 2) {
                EXPECT_LT(e.Sustain, e.Points);
            }
        }
    }
    EXPECT_TRUE(eight);
    EXPECT_TRUE(sixteen);
    EXPECT_TRUE(envelope);
    EXPECT_LT(cardBytes, 1024u * 1024u);
    // Every note lands in the engine's ten octaves after its sample's relative note.
    for (const Pattern& p : m.Patterns) {
        std::vector<int> inst(static_cast<size_t>(m.Channels), 0);
        for (int row = 0; row < p.Rows; ++row)
            for (int ch = 0; ch < m.Channels; ++ch) {
                const Cell& c = p.Cells[static_cast<size_t>(row * m.Channels + ch)];
                if (c.Instrument) inst[static_cast<size_t>(ch)] = c.Instrument;
                if (c.Note < 1 || c.Note > 96 || inst[static_cast<size_t>(ch)] == 0) continue;
                ASSERT_LE(inst[static_cast<size_t>(ch)], static_cast<int>(m.Instruments.size()));
                const Instrument& in = m.Instruments[static_cast<size_t>(inst[static_cast<size_t>(ch)] - 1)];
                const int played = c.Note - 1 + in.Samples.at(in.Map[c.Note - 1]).RelativeNote;
                EXPECT_GE(played, 0);
                EXPECT_LT(played, 120);
            }
    }
}

TEST(ShowMusic, GeneratorWritesTheSameFileEveryTime) {
    const std::string music = std::string(KYV_SOURCE_DIR) + "/assets/music/";
    const std::string out = std::string(KYV_BINARY_DIR) + "/tools_test_kyv.002";
    const std::string cmd = std::string("\"") + KYV_MUSICGEN + "\" \"" + music + "instruments.txt\" \"" + music +
                            "score.txt\" \"" + out + "\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<uint8_t> again = ReadFile(out);
    std::remove(out.c_str());
    EXPECT_FALSE(again.empty());
    EXPECT_TRUE(again == ReadFile(kModulePath));
}

// A stock player, when the machine has one, must load the module without a complaint.
std::string RunCommand(const std::string& cmd, int& status) {
    std::string text;
    std::FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return text;
    }
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    status = pclose(p);
    return text;
}

bool OnPath(const std::string& tool) {
    int status = 0;
    RunCommand("command -v " + tool + " >/dev/null", status);
    return status == 0;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(ShowMusic, StockPlayerLoadsItWithoutWarnings) {
    const Module& m = TheModule();
    ASSERT_TRUE(m.Ok) << m.Why;
    std::string cmd, channelsLine;
    if (OnPath("openmpt123")) {
        cmd = "openmpt123 --info \"" + kModulePath + "\"";
        channelsLine = "channels...: " + std::to_string(m.Channels);
    } else if (OnPath("xmp")) {
        cmd = "xmp --load-only --nocmd --norc -d null \"" + kModulePath + "\"";
        channelsLine = "channels     : " + std::to_string(m.Channels);
    } else {
        GTEST_SKIP() << "neither openmpt123 nor xmp is installed";
    }
    int status = 0;
    const std::string text = Lower(RunCommand(cmd, status));
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find(channelsLine), std::string::npos) << text;
    EXPECT_EQ(text.find("warning"), std::string::npos) << text;
    EXPECT_EQ(text.find("error"), std::string::npos) << text;
    EXPECT_EQ(text.find("unsupported"), std::string::npos) << text;
}

}  // namespace
