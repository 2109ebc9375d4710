// One rule for the loops of all three loaders: a loop whose start lies at or beyond the played
// length, or whose end lies at or before its start, cannot be played; the sample plays its stored
// data once. A loop inside the data keeps its place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader_rig.h"
#include "modwriter/mod_writer.h"
#include "modwriter/s3m_writer.h"
#include "modwriter/xm_writer.h"

namespace {

using loadertest::LoaderRig;

enum class Format { Mod, S3m, Xm };

// A module of one 1000-byte sample with a loop from `start` to `end` (bytes).
std::vector<uint8_t> WithLoop(Format format, uint32_t start, uint32_t end) {
    switch (format) {
    case Format::Mod: {
        modwriter::ModSong song;
        song.Orders = {0};
        song.Patterns.emplace_back(4);
        modwriter::ModSample s;
        s.Data = std::vector<int8_t>(1000, 5);
        s.LoopStartWords = uint16_t(start / 2);
        s.LoopLengthWords = uint16_t((end - start) / 2);
        song.Samples = {s};
        return modwriter::WriteMod(song);
    }
    case Format::S3m: {
        modwriter::S3mSong song;
        song.Orders = {0};
        song.Patterns.resize(1);
        modwriter::S3mSample s;
        s.Data = std::vector<uint8_t>(1000, 0x85);
        s.Flags = 1;
        s.LoopStart = start;
        s.LoopEnd = end;
        song.Samples = {s};
        return modwriter::WriteS3m(song);
    }
    case Format::Xm: {
        modwriter::XmSong song;
        song.Orders = {0};
        song.Patterns.emplace_back(4);
        song.Instruments.resize(1);
        modwriter::XmSample s;
        s.Pcm.assign(1000, 5);
        s.LoopType = 1;
        s.LoopStart = start;
        s.LoopLength = end - start;
        song.Instruments[0].Samples = {s};
        return modwriter::WriteXm(song);
    }
    }
    return {};
}

TEST(SampleLoops, AnUnplayableLoopPlaysTheSampleOnceInEveryFormat) {
    struct Case {
        const char* name;
        Format format;
        uint32_t start, end;
        uint8_t loopType;
        uint32_t playLength;
    };
    const Case cases[] = {
        {"MOD loop inside the data", Format::Mod, 100, 400, 1, 400},
        {"MOD loop from the end", Format::Mod, 1000, 1100, 0, 1000},
        {"MOD loop beyond the data", Format::Mod, 1200, 1300, 0, 1000},
        {"S3M loop inside the data", Format::S3m, 100, 400, 1, 400},
        {"S3M loop from the end", Format::S3m, 1000, 1100, 0, 1000},
        {"S3M loop beyond the data", Format::S3m, 1200, 1300, 0, 1000},
        {"S3M loop ending at its start", Format::S3m, 500, 500, 0, 1000},
        {"S3M loop ending before its start", Format::S3m, 500, 300, 0, 1000},
        {"XM loop inside the data", Format::Xm, 100, 400, 1, 400},
        {"XM loop from the end", Format::Xm, 1000, 1100, 0, 1000},
        {"XM loop beyond the data", Format::Xm, 1200, 1300, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoaderRig rig;
        const std::string name = c.format == Format::Mod ? "loop.mod" : c.format == Format::S3m ? "loop.s3m" : "loop.xm";
        ASSERT_EQ(rig.Load(WithLoop(c.format, c.start, c.end), name), 0);
        const player::Sample s = rig.Sample(0);
        EXPECT_EQ(s.StoredLength, 1000u);
        EXPECT_EQ(s.LoopType, c.loopType);
        EXPECT_EQ(s.PlayLength, c.playLength);
        if (s.LoopType != 0) {
            EXPECT_LT(s.LoopStart, s.PlayLength);
        }
    }
}

}  // namespace
