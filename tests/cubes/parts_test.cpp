/*
 * Runs the two cube parts from start to end on an emulated machine and judges them by the virtual
 * clock, the displayed frames, the DAC colours and the DOS memory given back. The rig prepares the
 * machine and hooks a recorder in as the video sink; while a part runs, the recorder counts the
 * frames and copies those its filter picks. The filter must therefore be set before the part is
 * called, and the copies are examined after it returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "cubes/cubes.h"
#include "texturegen/texture_picture.h"

namespace {

namespace fs = std::filesystem;

constexpr pc::VTime kTextureFrameNs = 16 * pc::kNanosPerMs;  // eight 2 ms pauses

// Keeps copies of the displayed frames that a test asks for.
struct Recorder : pc::FrameSink {
    struct Shot {
        uint64_t Number = 0;
        pc::VTime Time = 0;
        std::vector<uint8_t> Window;
        std::array<uint8_t, 768> Dac = {};
    };
    // Keeps nothing unless a test sets its own filter, since a shot holds a full 64 KB window.
    std::function<bool(const pc::Frame&)> Keep = [](const pc::Frame&) { return false; };
    std::vector<Shot> Shots;
    uint64_t Frames = 0;
    void OnFrame(const pc::Frame& f) override {
        // Counting comes before the filter, so frames that are not kept still count and the first
        // one has number 1.
        ++Frames;
        if (!Keep(f)) return;
        Shot s;
        s.Number = Frames;
        s.Time = f.Time;
        s.Window.assign(f.Window, f.Window + 0x10000);
        std::copy_n(f.Dac, 768, s.Dac.begin());
        Shots.push_back(std::move(s));
    }
};

struct PartRig {
    pc::Pc Machine;
    cubes::Cubes Cubes;
    Recorder Frames;
    uint16_t FreeAtStart = 0;
    explicit PartRig(const fs::path& dir = KYV_ASSET_DIR) {
        Machine.DosServices.SetCurrentDirectory(dir);
        Machine.Video.Sink = &Frames;
        cubes::InitTriangleUnit(Cubes, Machine);
        cubes::BuildAngleTables(Cubes);
        // Read last, after the set-up calls, so that memory they may hold on to is not taken for a
        // leak of the part under test.
        FreeAtStart = Machine.DosServices.LargestFreeBlock();
    }
    // Takes all memory but `paragraphs`.
    void LeaveFree(uint16_t paragraphs) {
        // The size comes from FreeAtStart, not from what is free now, and the block stays
        // allocated, so this works once per rig.
        uint16_t segment = 0, largest = 0;
        ASSERT_TRUE(Machine.DosServices.Allocate(uint16_t(FreeAtStart - paragraphs), segment, largest));
    }
};

// The cube frame a texture-part retrace shows: the one whose copy came last before it.
int TextureFrameShown(pc::VTime t) { return int(t / kTextureFrameNs); }

// Looks at the 320 x 200 visible pixels; the remaining 1536 bytes of the 64 KB window are off
// screen.
std::set<uint8_t> Colours(const std::vector<uint8_t>& window) {
    return std::set<uint8_t>(window.begin(), window.begin() + 64000);
}

TEST(TextureCubesPart, RunsItsFramesAtEightPausesEach) {
    PartRig rig;
    // 140 to 190 lies well inside the still stretch. 129, 299 and 499 are the frames still counted
    // as shown just before the copies of 130, 300 and 500.
    rig.Frames.Keep = [](const pc::Frame& f) {
        const int shown = TextureFrameShown(f.Time);
        return (shown >= 140 && shown <= 190) || shown == 129 || shown == 299 || shown == 499;
    };
    cubes::TextureCubesPart(rig.Cubes, rig.Machine);
    // 801 * 16 ms = 12816 ms, compared exactly, so a wait beyond the eight pauses a frame would
    // show up here.
    EXPECT_EQ(rig.Machine.Clock.Now(), 801 * kTextureFrameNs);
    EXPECT_EQ(rig.Machine.DosServices.LargestFreeBlock(), rig.FreeAtStart) << "both buffers freed";

    // Frames 130 to 200: the model unrotated, of which only the face z = -10 (texture cell 5)
    // faces the viewer; the picture stands still.
    const std::vector<uint8_t>* still = nullptr;
    size_t stillShots = 0;
    for (const Recorder::Shot& s : rig.Frames.Shots) {
        const int shown = TextureFrameShown(s.Time);
        if (shown < 140 || shown > 190) continue;
        if (!still) still = &s.Window;
        ASSERT_TRUE(std::equal(s.Window.begin(), s.Window.begin() + 64000, still->begin())) << "frame " << shown;
        ++stillShots;
    }
    ASSERT_NE(still, nullptr);
    // 51 frames of 16 ms last 816 ms, so this many retraces must fall into the range; without the
    // check, the loop could pass on no shots at all.
    EXPECT_GT(stillShots, 40u);
    size_t faceFive = 0;
    for (uint32_t i = 0; i < 64000; ++i) {
        const int c = (*still)[i];
        const int face = (c - pcx::kFaceRampStart) / 32;
        // The first test is needed because the division truncates towards zero: a colour up to 31
        // below the ramps would also give face 0. Colours outside the ramps are skipped.
        if (c >= pcx::kFaceRampStart && face < pcx::kFaceCount) {
            ASSERT_EQ(face, 5) << "pixel " << i;
            ++faceFive;
        }
    }
    EXPECT_GT(faceFive, 3000u);

    // In frames 130, 300 and 500 the whole screen shows colour 7 until the frame is copied.
    for (int flash : {130, 300, 500}) {
        SCOPED_TRACE(flash);
        // One matching retrace is enough, as others in the same 16 ms may come before the screen
        // is filled.
        bool seen = false;
        for (const Recorder::Shot& s : rig.Frames.Shots)
            if (TextureFrameShown(s.Time) == flash - 1)
                seen |= Colours(s.Window) == std::set<uint8_t>{7};
        EXPECT_TRUE(seen);
    }
}

TEST(TextureCubesPart, WithoutThePictureEverythingStaysBlack) {
    const fs::path empty = fs::path(KYV_BINARY_DIR) / "tests" / "cubes" / "no_picture";
    fs::create_directories(empty);
    // Clears away a picture left in the folder, which would defeat the test.
    fs::remove(empty / "kyv.001");
    PartRig rig(empty);
    bool allBlack = true;
    // The check runs inside the filter, which returns false, so the DAC of the whole run is
    // examined without storing a frame.
    rig.Frames.Keep = [&allBlack](const pc::Frame& f) {
        allBlack &= std::all_of(f.Dac, f.Dac + 768, [](uint8_t v) { return v == 0; });
        return false;
    };
    cubes::TextureCubesPart(rig.Cubes, rig.Machine);
    EXPECT_EQ(rig.Machine.Clock.Now(), 801 * kTextureFrameNs);
    // allBlack starts out true, so the frame count proves that the check really ran.
    EXPECT_GT(rig.Frames.Frames, 800u);
    EXPECT_TRUE(allBlack);
}

TEST(CubeParts, NoMemoryForABufferEndsTheProgramWith203) {
    struct Case {
        const char* what;
        void (*part)(cubes::Cubes&, pc::Pc&);
        uint16_t leave;  // paragraphs left free
    };
    // A 64 KB buffer takes 0x1000 paragraphs, so 0x0FFF is one too few. 0x1FFF holds one buffer
    // and leaves 0x0FFF, so the second request fails.
    const Case cases[] = {
        {"texture cubes, no room for the texture", cubes::TextureCubesPart, 0x0FFF},
        {"texture cubes, room for the texture only", cubes::TextureCubesPart, 0x1FFF},
        {"Gouraud cubes", cubes::GouraudCubesPart, 0x0FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PartRig rig;
        pc::ScriptedConsole console;
        rig.Machine.Con = &console;
        rig.LeaveFree(c.leave);
        // The program's end arrives as an exception, so a normal return from the part is the
        // failure here.
        try {
            c.part(rig.Cubes, rig.Machine);
            ADD_FAILURE() << "the cube part returned";
        } catch (const pc::ProgramExit& e) {
            EXPECT_EQ(e.Code, 203);
        }
        EXPECT_EQ(console.Output, "Runtime error 203: heap overflow\n");
    }
}

TEST(GouraudCubesPart, FourRetracesAFrameThenTheFade) {
    PartRig rig;
    rig.Machine.Clock.AdvanceBy(5 * pc::kNanosPerMs);  // start between two retraces
    const uint64_t startFrame = pc::Vga::FrameIndex(rig.Machine.Clock.Now());
    // retrace k of the cube part (from 1) shows animation frame (k + 3) / 4
    rig.Frames.Keep = [&](const pc::Frame& f) {
        // By (k + 3) / 4, retraces 1 and 5 are the first of animation frames 1 and 2, 1200 is the
        // last of frame 300 and 1201 the first of frame 301. The shots are stored in that order.
        const uint64_t k = f.Number - startFrame;
        return k == 1 || k == 5 || k == 4 * 300 || k == 4 * 300 + 1;
    };
    cubes::GouraudCubesPart(rig.Cubes, rig.Machine);

    const pc::VTime end = rig.Machine.Clock.Now();
    EXPECT_EQ(pc::Vga::FrameIndex(end) - startFrame, 450u * 4 + 128);  // and 64 fade steps of two
    EXPECT_EQ(end, pc::RetraceStart(pc::Vga::FrameIndex(end)));
    EXPECT_EQ(rig.Machine.DosServices.LargestFreeBlock(), rig.FreeAtStart);

    ASSERT_EQ(rig.Frames.Shots.size(), 4u);
    const auto& first = rig.Frames.Shots[0];
    const auto& second = rig.Frames.Shots[1];
    {
        SCOPED_TRACE("the ramp's blue falls by one a frame");
        // The expected blue is 64 - entry - frame: 64 - 1 - 1 = 62 and 64 - 31 - 1 = 32 in frame
        // 1. Red and green use integer division, so entry 31 has 8 - 7 = 1 and 16 - 15 = 1.
        EXPECT_EQ(first.Dac[1 * 3 + 2], 62);
        EXPECT_EQ(first.Dac[31 * 3 + 2], 32);
        EXPECT_EQ(second.Dac[1 * 3 + 2], 61);
        EXPECT_EQ(second.Dac[31 * 3 + 2], 31);
        EXPECT_EQ(first.Dac[31 * 3 + 0], 8 - 31 / 4);
        EXPECT_EQ(first.Dac[31 * 3 + 1], 16 - 31 / 2);
    }
    {
        SCOPED_TRACE("frame 300 still shifts the shades by the frame number, frame 301 no longer");
        // Colour numbers wrap at 256, so in frame 300 the shades start at 300 - 256 = 44 and may
        // reach 74; colour 0 is the background.
        const auto& f300 = rig.Frames.Shots[2];
        const auto& f301 = rig.Frames.Shots[3];
        // shades 0..29, and one more where the row below a bottom vertex steps past it
        for (uint8_t c : Colours(f300.Window)) EXPECT_TRUE(c == 0 || (c >= 300 % 256 && c <= 330 % 256)) << int(c);
        for (uint8_t c : Colours(f301.Window)) EXPECT_LE(c, 30);
        EXPECT_GT(Colours(f301.Window).size(), 5u);
    }
    {
        SCOPED_TRACE("the fade leaves entries 1 to 255 black");
        for (int i = 1; i < 256; ++i) {
            // Starting from 1 makes the test fail if the call leaves the values unset.
            uint8_t r = 1, g = 1, b = 1;
            screen::GetDacEntry(rig.Machine, uint8_t(i), r, g, b);
            ASSERT_EQ(r + g + b, 0) << i;
        }
    }
    {
        SCOPED_TRACE("the bottom vertex reached row 200: rows 200 and 201 were drawn off screen");
        const pc::Segment buffer = pc::Seg(rig.Machine, rig.Cubes.TriangleTarget);
        const pc::Segment vga = pc::Seg(rig.Machine, screen::kVgaSegment);
        bool below = false;
        // Row 200 starts at 200 * 320 = 64000 and row 201 ends before 64640. These bytes must be
        // set in the buffer, yet the same offsets in video memory must stay 0, so the copy has to
        // stop after the visible rows.
        for (uint32_t i = 64000; i < 64640; ++i) below |= buffer[uint16_t(i)] != 0;
        EXPECT_TRUE(below);
        for (uint32_t i = 64000; i < 0x10000; ++i) ASSERT_EQ(vga[uint16_t(i)], 0) << i;
    }
}

}  // namespace
