// The card's settings from the ULTRASND environment value, and the setters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gus/gus.h"
#include "pc/pc.h"

namespace {

TEST(CardConfig, ReadersTakePortDmaAndIrqFromUltrasnd) {
    struct Case {
        std::vector<std::string> env;
        uint16_t port;
        uint8_t dma, irq;
    };
    const Case cases[] = {
        {{"ULTRASND=240,1,1,11,7"}, 0x240, 1, 11},
        {{"ULTRASND=220,5,5,15,15"}, 0x220, 5, 15},           // cut to 220,5,5,15,1 first
        {{"ULTRASND=220,1,1,7,7"}, 0x220, 1, 7},
        {{"ULTRASND=220,1,1,7"}, 0x220, 1, 7},                // no second IRQ
        {{"PATH=C:\\", "BLASTER=A220", "ULTRASND=260,3,3,5,5"}, 0x260, 3, 5},
        {{"ultrasnd=240,1,1,11,7"}, 0, 0, 0},                 // the name is case-sensitive
        {{"ULTRASND16=240,1,1,11,7"}, 0, 0, 0},               // a longer name is another variable
        {{}, 0, 0, 0},                                        // absent
        {{"ULTRASND="}, 0, 0, 0},                             // empty
        {{"ULTRASND=2X0,1,1,11,11"}, 0, 1, 11},               // unreadable port
        {{"ULTRASND=270,1,1,11,11"}, 0, 1, 11},               // second character beyond 6
        {{"ULTRASND=210,1"}, 0x210, 1, 0},                    // too few fields for the IRQ
        {{"ULTRASND=250"}, 0x250, 0, 0},
        {{"ULTRASND=220,,1,,5"}, 0x220, 0, 0},                // empty fields
        {{"ULTRASND=220,7,1,12"}, 0x220, 7, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.empty() ? "(none)" : c.env.back());
        pc::Pc machine;
        machine.DosServices.SetEnvironment(c.env);
        EXPECT_EQ(gus::GetCardPort(machine), c.port);
        EXPECT_EQ(gus::GetCardDma(machine), c.dma);
        EXPECT_EQ(gus::GetCardIrq(machine), c.irq);
    }
}

TEST(CardConfig, FindEnvValueCopiesAtMostTwelveCharacters) {
    struct Case { std::string env; const char* name; const char* value; };
    const Case cases[] = {
        {"ULTRASND=220,5,5,15,15", "ULTRASND", "220,5,5,15,1"},
        {"ULTRASND=220,1,1,7", "ULTRASND", "220,1,1,7"},
        {"ULTRA=1", "ULTRASND", ""},
        {"ULTRASND=220,1,1,7", "ULTRA", ""},  // the name must be followed by "="
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        pc::Pc machine;
        machine.DosServices.SetEnvironment({"COMSPEC=C:\\COMMAND.COM", c.env});
        char buffer[gus::kEnvValueMax + 1];
        std::memset(buffer, 'x', sizeof buffer);
        gus::FindEnvValue(machine, c.name, buffer);
        EXPECT_STREQ(buffer, c.value);
    }
}

TEST(CardConfig, EnvironmentWithoutItsClosingEmptyStringEndsAtItsSegment) {
    pc::Pc machine;
    pc::Seg(machine, pc::kPspSegment).Write16(0x2C, 0x5000);
    pc::Segment env = pc::Seg(machine, 0x5000);
    for (uint32_t i = 0; i < 0x10000; ++i) env[uint16_t(i)] = 'A';  // one endless string
    char buffer[gus::kEnvValueMax + 1];
    gus::FindEnvValue(machine, "ULTRASND", buffer);
    EXPECT_STREQ(buffer, "");
}

TEST(CardConfig, SettersStoreAndDefaultsHold) {
    gus::GusConfig config;
    EXPECT_EQ(config.BasePort, 0x220);
    EXPECT_EQ(config.Irq, 0);
    EXPECT_EQ(config.DmaChannel, 0);
    EXPECT_EQ(config.LineInOff, 1);
    EXPECT_EQ(config.MicInOn, 0);
    gus::SetCardPort(config, 0x250);
    gus::SetCardIrq(config, 15);
    gus::SetCardDma(config, 7);
    EXPECT_EQ(config.BasePort, 0x250);
    EXPECT_EQ(config.Irq, 15);
    EXPECT_EQ(config.DmaChannel, 7);
}

TEST(CardConfig, MachineSettingsGiveTheUltrasndLine) {
    EXPECT_EQ(pc::UltrasndSetting({}), "ULTRASND=220,1,1,11,11");
    EXPECT_EQ(pc::UltrasndSetting({true, 0x240, 5, 6, 7, 12}), "ULTRASND=240,5,6,7,12");
    pc::Pc machine;
    machine.DosServices.SetEnvironment({pc::UltrasndSetting({true, 0x260, 3, 3, 5, 5})});
    EXPECT_EQ(gus::GetCardPort(machine), 0x260);
    EXPECT_EQ(gus::GetCardDma(machine), 3);
    EXPECT_EQ(gus::GetCardIrq(machine), 5);
}

}  // namespace
