// Writes small seed modules for fuzz_module into the folder given: a MOD, an eight-channel MOD,
// an S3M and an XM (with envelopes and a 16-bit sample), each stepping through every command with
// a spread of parameters so the fuzzer starts from files that reach the whole engine.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "modwriter/mod_writer.h"
#include "modwriter/s3m_writer.h"
#include "modwriter/it_writer.h"
#include "modwriter/xm_writer.h"

namespace {

constexpr int kRows = 64;

// A parameter that changes from row to row and channel to channel.
uint8_t Param(int row, int channel) { return uint8_t(row * 37 + channel * 11 + 5); }

modwriter::ModSong Mod(int channels, const char* signature) {
    modwriter::ModSong s;
    s.Title = "seed";
    s.Signature = signature;
    s.Channels = channels;
    s.Orders = {0, 1, 0};
    for (int i = 0; i < 2; ++i) {
        modwriter::ModSample smp;
        smp.Name = "square";
        smp.Data = modwriter::SquareWaveSample(256, 16 + 8 * i, 60);
        smp.LoopStartWords = uint16_t(i ? 16 : 0);
        smp.LoopLengthWords = uint16_t(i ? 64 : 1);
        smp.Finetune = uint8_t(i * 3);
        s.Samples.push_back(smp);
    }
    for (int p = 0; p < 2; ++p) {
        modwriter::ModPattern pat(channels);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < channels; ++c) {
                modwriter::ModCell& cell = pat.At(r, c);
                if ((r + c) % 3 == 0) {
                    cell.Period = modwriter::ModPeriod(1 + (r + p) % 3, (r * 5 + c) % 12);
                    cell.Instrument = uint8_t(1 + (r + c) % 2);
                }
                cell.Effect = uint8_t((r + c + p * 7) % 16);
                cell.Param = Param(r, c);
                // Jumps and breaks late in the pattern only, so most rows are reached.
                if ((cell.Effect == 0xB || cell.Effect == 0xD) && r < kRows - 4) cell.Effect = 0;
            }
        s.Patterns.push_back(pat);
    }
    return s;
}

modwriter::S3mSong S3m() {
    modwriter::S3mSong s;
    s.Title = "seed";
    s.Orders = {0, 1, 0xFE, 0, 0xFF};
    for (int i = 0; i < 2; ++i) {
        modwriter::S3mSample smp;
        smp.Name = "ramp";
        for (int k = 0; k < 300; ++k) smp.Data.push_back(uint8_t(k * (3 + i)));
        smp.Flags = uint8_t(i);
        smp.LoopStart = 40;
        smp.LoopEnd = 300;
        smp.Volume = uint8_t(40 + i * 20);
        s.Samples.push_back(smp);
    }
    for (int p = 0; p < 2; ++p) {
        modwriter::S3mPattern pat;
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < 4; ++c) {
                modwriter::S3mCell& cell = pat.Rows[r][c];
                if ((r + c) % 3 == 0) {
                    cell.Note = uint8_t(((2 + (r + p) % 4) << 4) | ((r * 7 + c) % 12));
                    cell.Instrument = uint8_t(1 + (r + c) % 2);
                }
                if (r % 5 == 0) cell.Volume = uint8_t((r * 3) % 65);
                if (r == 40 && c == 0) cell.Note = 0xFE;
                cell.Command = uint8_t(1 + (r + c + p * 5) % 26);
                cell.Info = Param(r, c);
                // Order jumps and breaks late in the pattern only.
                if ((cell.Command == 2 || cell.Command == 3) && r < kRows - 4) cell.Command = 0;
            }
        s.Patterns.push_back(pat);
    }
    return s;
}

modwriter::XmSong Xm() {
    modwriter::XmSong s;
    s.Title = "seed";
    s.Orders = {0, 1, 0};
    s.Channels = 4;
    for (int i = 0; i < 2; ++i) {
        modwriter::XmInstrument ins;
        ins.Name = "inst";
        modwriter::XmSample smp;
        smp.Name = "wave";
        smp.Is16Bit = i == 1;
        for (int k = 0; k < 200; ++k) smp.Pcm.push_back(((k / 10) % 2 ? 1 : -1) * (smp.Is16Bit ? 9000 : 60));
        smp.LoopType = uint8_t(i + 1);
        smp.LoopStart = 0;
        smp.LoopLength = smp.Is16Bit ? 400 : 200;
        smp.RelativeNote = int8_t(i * 5);
        ins.Samples.push_back(smp);
        ins.VolumeEnvelope.Points = {{0, 64}, {10, 20}, {30, 50}, {60, 0}};
        ins.VolumeEnvelope.Flags = 7;
        ins.VolumeEnvelope.Sustain = 1;
        ins.VolumeEnvelope.LoopStart = 1;
        ins.VolumeEnvelope.LoopEnd = 2;
        ins.PanningEnvelope.Points = {{0, 0}, {20, 64}};
        ins.PanningEnvelope.Flags = 1;
        ins.VibratoType = uint8_t(i);
        ins.VibratoDepth = 4;
        ins.VibratoRate = 10;
        ins.VibratoSweep = 5;
        ins.Fadeout = 500;
        s.Instruments.push_back(ins);
    }
    for (int p = 0; p < 2; ++p) {
        modwriter::XmPattern pat;
        pat.Cells.resize(kRows);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < 4; ++c) {
                modwriter::XmCell& cell = pat.Cells[r][c];
                if ((r + c) % 3 == 0) {
                    cell.Note = uint8_t(1 + (r * 7 + c + p * 12) % 96);
                    cell.Instrument = uint8_t(1 + (r + c) % 2);
                }
                if (r == 50) cell.Note = 97;  // key off
                if (r % 4 == 1) cell.Volume = uint8_t(0x10 + (r * 13 + c) % 0xF0);
                cell.Effect = uint8_t((r + c + p * 9) % 34);
                cell.Param = Param(r, c);
                if ((cell.Effect == 0xB || cell.Effect == 0xD) && r < kRows - 4) cell.Effect = 0;
            }
        s.Patterns.push_back(pat);
    }
    return s;
}

// Samples of every stored form (8/16-bit, unsigned, stereo, compressed both ways), and in
// instrument mode two instruments with envelopes and a keyboard table over the samples.
modwriter::ItSong It(bool instruments) {
    modwriter::ItSong s;
    s.Title = "seed";
    s.Orders = {0, 254, 1, 0, 255};
    s.Flags = instruments ? 0x0D : 0x09;
    s.Message = "seed\rmessage";
    using modwriter::ItCompression;
    const ItCompression forms[] = {ItCompression::None, ItCompression::It214, ItCompression::It215};
    for (int i = 0; i < 6; ++i) {
        modwriter::ItSample smp;
        smp.Name = "wave";
        smp.Is16Bit = i % 2 == 1;
        smp.Signed = i != 2;
        smp.Compression = forms[i % 3];
        for (int k = 0; k < 300; ++k) smp.Pcm.push_back(((k / (5 + i)) % 2 ? 1 : -1) * (smp.Is16Bit ? 9000 : 60) + k % 7);
        if (i == 4) smp.Right = smp.Pcm;
        smp.Loop = i % 3 != 0;
        smp.PingPong = i == 2;
        smp.LoopBegin = 20;
        smp.LoopEnd = 280;
        smp.SustainLoop = i == 3;
        smp.SustainBegin = 10;
        smp.SustainEnd = 100;
        smp.C5Speed = 8363 + 1000 * uint32_t(i);
        smp.GlobalVolume = uint8_t(40 + 4 * i);
        if (i % 2) smp.DefaultPan = uint8_t(10 * i);
        smp.VibratoDepth = uint8_t(4 * i);
        smp.VibratoSpeed = 8;
        s.Samples.push_back(smp);
    }
    if (instruments) {
        for (int i = 0; i < 2; ++i) {
            modwriter::ItInstrument ins;
            ins.Name = "inst";
            ins.OldFormat = false;
            for (int n = 0; n < 120; ++n) ins.Keyboard[size_t(n)] = {uint8_t(n), uint8_t(1 + (n / 12 + i) % 6)};
            ins.Fadeout = uint16_t(50 + 100 * i);
            ins.GlobalVolume = uint8_t(100 + i * 20);
            ins.Volume.On = true;
            ins.Volume.Loop = true;
            ins.Volume.SustainLoop = true;
            ins.Volume.Points = {{0, 64}, {10, 20}, {30, 50}, {60, 0}};
            ins.Volume.LoopBegin = 1;
            ins.Volume.LoopEnd = 2;
            ins.Pan.On = i == 1;
            ins.Pan.Points = {{0, -32}, {20, 32}};
            ins.Pitch.On = true;
            ins.Pitch.Points = {{0, 0}, {20, 16}};
            ins.NewNoteAction = uint8_t(i + 1);
            s.Instruments.push_back(ins);
        }
    }
    for (int p = 0; p < 2; ++p) {
        modwriter::ItPattern pat(uint16_t(p ? 32 : kRows));
        for (size_t r = 0; r < pat.Rows.size(); ++r)
            for (int c = 0; c < 6; ++c) {
                modwriter::ItCell& cell = pat.Rows[r][size_t(c)];
                if ((r + size_t(c)) % 3 == 0) {
                    cell.Note = uint16_t((r * 7 + size_t(c) + size_t(p) * 12) % 120);
                    cell.Instrument = uint16_t(1 + (r + size_t(c)) % (instruments ? 2 : 6));
                }
                if (r == 30) cell.Note = c % 2 ? modwriter::kItNoteOff : modwriter::kItNoteCut;
                if (r % 4 == 1) cell.VolPan = uint16_t((r * 13 + size_t(c)) % 213);
                cell.Command = uint8_t(1 + (r + size_t(c) + size_t(p) * 9) % 26);
                cell.Param = Param(int(r), c);
                if ((cell.Command == 2 || cell.Command == 3) && r + 4 < pat.Rows.size()) cell.Command = 0;
            }
        s.Patterns.push_back(pat);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = modwriter::SaveFile(dir + "/seed4.mod", modwriter::WriteMod(Mod(4, "M.K.")));
    ok = modwriter::SaveFile(dir + "/seed8.mod", modwriter::WriteMod(Mod(8, "8CHN"))) && ok;
    ok = modwriter::SaveFile(dir + "/seed.s3m", modwriter::WriteS3m(S3m())) && ok;
    ok = modwriter::SaveFile(dir + "/seed.xm", modwriter::WriteXm(Xm())) && ok;
    ok = modwriter::SaveFile(dir + "/seed-samples.it", modwriter::WriteIt(It(false))) && ok;
    ok = modwriter::SaveFile(dir + "/seed-instruments.it", modwriter::WriteIt(It(true))) && ok;
    return ok ? 0 : 1;
}
