// S3M command conversion: the plain map, the rules for C, D, E, F, S, X and Z, and the parameter
// memory that all commands of a channel share.
#include <gtest/gtest.h>

#include <vector>

#include "loader_rig.h"
#include "modwriter/s3m_writer.h"
#include "player/load_s3m.h"

namespace {

using namespace player;

struct Step {
    char letter;  // 0 for no command
    uint8_t info;
    uint8_t effect;
    uint8_t param;
};

// Each sequence runs on one channel with a fresh memory, in order.
struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

uint8_t RawCommand(char letter) { return letter == 0 ? EffectCode::kNone : uint8_t(letter - 'A'); }

TEST(S3mCommands, ConversionsWithParameterMemory) {
    const std::vector<Sequence> sequences = {
        {"plain map",
         {{'A', 0x06, 0x0F, 0x06}, {'B', 0x02, 0x0B, 0x02}, {'G', 0x10, 0x03, 0x10}, {'I', 0x21, 0x20, 0x21},
          {'J', 0x37, 0x00, 0x37}, {'K', 0x03, 0x06, 0x03}, {'L', 0x30, 0x05, 0x30}, {'O', 0x80, 0x09, 0x80},
          {'Q', 0x13, 0x19, 0x13}, {'R', 0x44, 0x07, 0x44}, {'T', 0x7D, 0x0E, 0x7D}, {'U', 0x22, 0x24, 0x22},
          {'V', 0x30, 0x23, 0x30}}},
        {"vibrato without depth loses its speed", {{'H', 0x80, 0x04, 0x00}, {'H', 0x84, 0x04, 0x84}}},
        {"no effect", {{'M', 0x10, 0x7F, 0}, {'N', 0x10, 0x7F, 0}, {'P', 0x10, 0x7F, 0}, {'W', 0x10, 0x7F, 0},
                       {'Y', 0x10, 0x7F, 0}, {char('Z' + 1), 0x10, 0x7F, 0}}},
        {"pattern break in decimal", {{'C', 0x15, 0x0D, 15}, {'C', 0x00, 0x0D, 0}, {'C', 0x63, 0x0D, 63}}},
        {"volume slides",
         {{'D', 0x0F, 0x0A, 0x0F}, {'D', 0xF0, 0x0A, 0xF0}, {'D', 0x23, 0x0A, 0x03}, {'D', 0x20, 0x0A, 0x20},
          {'D', 0x1F, 0x1A, 0x01}, {'D', 0xFF, 0x1A, 0x0F}, {'D', 0xF1, 0x1B, 0x01}}},
        {"a D00 after DF1 slides finely down", {{'D', 0xF1, 0x1B, 0x01}, {'D', 0x00, 0x1B, 0x00}}},
        {"a D00 after D1F slides finely up", {{'D', 0x1F, 0x1A, 0x01}, {'D', 0x00, 0x1A, 0x00}}},
        {"portamento down", {{'E', 0x10, 0x02, 0x10}, {'E', 0xDF, 0x02, 0xDF}, {'E', 0xE5, 0x22, 0x05},
                             {'E', 0xF3, 0x12, 0x03}, {'E', 0x00, 0x12, 0x00}}},
        {"portamento up", {{'F', 0x05, 0x01, 0x05}, {'F', 0xEA, 0x21, 0x0A}, {'F', 0xF1, 0x11, 0x01},
                           {'F', 0x00, 0x11, 0x00}}},
        {"memory is shared between commands", {{'E', 0xF2, 0x12, 0x02}, {'F', 0x00, 0x11, 0x00},
                                                {'D', 0x00, 0x1B, 0x00}, {'A', 0x00, 0x0F, 0x00}}},
        {"specials",
         {{'S', 0x01, 0x10, 0x01}, {'S', 0x11, 0x13, 0x01}, {'S', 0x25, 0x15, 0x05}, {'S', 0x31, 0x14, 0x01},
          {'S', 0x00, 0x14, 0x01}, {'S', 0x42, 0x17, 0x02}, {'S', 0xB0, 0x16, 0x80}, {'S', 0xB3, 0x16, 0x83},
          {'S', 0xC2, 0x1C, 0x02}, {'S', 0xD3, 0x1D, 0x03}, {'S', 0xE4, 0x1E, 0x04}, {'S', 0xF0, 0x1F, 0x00},
          {'S', 0x84, 0x08, 0x44}, {'S', 0x8F, 0x08, 0xFF}, {'S', 0x51, 0x7F, 0}, {'S', 0x61, 0x7F, 0},
          {'S', 0x71, 0x7F, 0}, {'S', 0x91, 0x7F, 0}, {'S', 0xA1, 0x7F, 0}}},
        {"set panning", {{'X', 0x00, 0x08, 0x00}, {'X', 0x40, 0x08, 0x7F}, {'X', 0x80, 0x08, 0xFF},
                         {'X', 0xA4, 0x08, 0x7F}, {'X', 0x90, 0x08, 0x00}, {'X', 0x81, 0x08, 0x00}}},
        {"panning in sixteenths", {{'Z', 0x00, 0x08, 0x00}, {'Z', 0x07, 0x08, 0x77}, {'Z', 0x0F, 0x08, 0xFF},
                                   {'Z', 0x10, 0x08, 0x10}}},
        {"no command keeps the info and feeds the memory", {{0, 0x31, 0x7F, 0x31}, {'S', 0x00, 0x14, 0x01}}},
    };
    for (const Sequence& seq : sequences) {
        SCOPED_TRACE(seq.name);
        uint8_t memory = 0;
        for (const Step& step : seq.steps) {
            SCOPED_TRACE(testing::Message() << (step.letter ? step.letter : '-') << std::hex << int(step.info));
            RowCell cell;
            cell.Effect = RawCommand(step.letter);
            cell.Param = step.info;
            ConvertS3mCommand(cell, memory);
            EXPECT_EQ(int(cell.Effect), int(step.effect));
            EXPECT_EQ(int(cell.Param), int(step.param));
        }
    }
}

// In a loaded song the memory follows each playback channel in pattern order, across patterns,
// and is cleared for every load.
TEST(S3mCommands, MemoryFollowsChannelsAcrossPatterns) {
    modwriter::S3mSong song;
    song.Orders = {0, 1};
    song.Patterns.resize(2);
    // File channel 2 is unused, so file channel 3 is playback channel 2.
    song.ChannelSettings = modwriter::S3mSong::DefaultChannels();
    song.ChannelSettings[2] = 0xFF;
    using modwriter::S3mCommand;
    song.Patterns[0].Rows[0][0] = {0xFF, 0, 0xFF, S3mCommand('D'), 0xF1};
    song.Patterns[0].Rows[0][3] = {0xFF, 0, 0xFF, S3mCommand('D'), 0x1F};
    song.Patterns[1].Rows[0][0] = {0xFF, 0, 0xFF, S3mCommand('D'), 0x00};
    song.Patterns[1].Rows[0][3] = {0xFF, 0, 0xFF, S3mCommand('D'), 0x00};
    song.Patterns[1].Rows[1][1] = {0xFF, 0, 0xFF, S3mCommand('D'), 0x00};

    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        loadertest::LoaderRig rig;
        if (load == 1) {
            // A load before this one leaves no memory behind.
            modwriter::S3mSong other = song;
            other.Patterns[0].Rows[5][1] = {0xFF, 0, 0xFF, S3mCommand('D'), 0xF3};
            ASSERT_EQ(rig.Load(modwriter::WriteS3m(other)), 0);
            FreeModule(rig.Player, rig.Pc);
        }
        ASSERT_EQ(rig.Load(modwriter::WriteS3m(song)), 0);
        const auto rows = rig.Rows(1);
        EXPECT_EQ(rows[0][0], loadertest::Cell(0xFF, 0xFF, 0x1B, 0x00, 0xFF));
        EXPECT_EQ(rows[0][2], loadertest::Cell(0xFF, 0xFF, 0x1A, 0x00, 0xFF));
        EXPECT_EQ(rows[1][1], loadertest::Cell(0xFF, 0xFF, 0x0A, 0x00, 0xFF));
    }
}

}  // namespace
