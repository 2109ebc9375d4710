/*
 * Runs the manual card dialogue against scripted keys and typed lines, and the automatic setup
 * against a scripted DOS environment, then checks the port, IRQ and DMA channel that end up in the
 * player's card configuration. The manual tests fill a fresh rig's console before running it,
 * since the dialogue takes its input from there.
 */
#include <gtest/gtest.h>

#include "pc/pc.h"
#include "show/card_setup.h"

namespace {

// The machine keeps a pointer to this rig's own console, so a copied rig would still talk to the
// console of the first.
struct SetupRig {
    pc::Pc Machine;
    pc::ScriptedConsole Con;
    player::Player P;
    show::CardSetup Setup;
    SetupRig() { Machine.Screen.View = &Con; }
    // Exit code, or -1 when the dialogue returned.
    int Run() {
        // A halt in the dialogue arrives as an exception carrying the exit code; -1 cannot be
        // mistaken for the 106 expected below.
        try {
            show::ManualCardSetup(Setup, P, Machine);
        } catch (const pc::ProgramExit& e) {
            return e.Code;
        }
        return -1;
    }
};

TEST(ManualCardSetup, PortKeyIrqAndDmaReachThePlayer) {
    struct Case {
        const char* name;
        int key;
        std::vector<std::string> lines;
        uint16_t port;
        uint8_t irq, dma;
    };
    // Keys 1 to 6 give 210h to 260h, others port 0. A dollar sign marks hexadecimal, and only the
    // low byte is kept: 267 is 10Bh, so 11, and -1 becomes 255.
    const Case cases[] = {
        {"both numbers on one line", '7', {"7 1"}, 0, 7, 1},
        {"key 6", '6', {"11", "5"}, 0x260, 11, 5},
        {"key 1", '1', {"5", "1"}, 0x210, 5, 1},
        {"a letter", 'a', {"5", "1"}, 0, 5, 1},
        {"hexadecimal", '2', {"$B", "$0a"}, 0x220, 11, 10},
        {"low 8 bits", '2', {"267", "-1"}, 0x220, 11, 255},
        {"plus sign, blanks and empty lines", '3', {"", "  +12  ", "", "\t3"}, 0x230, 12, 3},
        {"end of input reads as 0", '4', {"9"}, 0x240, 9, 0},
        {"no key at all", -1, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupRig rig;
        rig.Con.Keys = {c.key};
        rig.Con.Lines.assign(c.lines.begin(), c.lines.end());
        EXPECT_EQ(rig.Run(), -1);
        EXPECT_EQ(rig.P.Card.Config.BasePort, c.port);
        EXPECT_EQ(rig.P.Card.Config.Irq, c.irq);
        EXPECT_EQ(rig.P.Card.Config.DmaChannel, c.dma);
        EXPECT_EQ(rig.Setup.SelectedPort, c.port);
    }
}

TEST(ManualCardSetup, WritesTheDialogue) {
    SetupRig rig;
    rig.Con.Keys = {'5'};
    rig.Con.Lines = {"7 1"};
    rig.Run();
    EXPECT_EQ(show::kSetupTitle.size(), 32u);
    // The DMA number comes from the rest of the IRQ line, so nothing is echoed after the last
    // prompt.
    EXPECT_EQ(rig.Con.Output, std::string(show::kSetupTitle) +
                                  "\n\nGusport : (1) 210h (2) 220h (3) 230h (4) 240h (5) 250h (6) 260h\n"
                                  "\n\nIRQ : 7 1\n\n\nDMA : ") << "the typed line is echoed with its line end";
    EXPECT_EQ(rig.Setup.PortKey, '5');
}

TEST(ManualCardSetup, AnEntryThatIsNotANumberEndsWith106BeforeAnythingIsSet) {
    for (const char* entry : {"abc", "12x", "12a", "$", "-", "+-1", "$-1", "$G1", "0x10"}) {
        SCOPED_TRACE(entry);
        SetupRig rig;
        // A marker no entry here produces, so an overwritten IRQ would show.
        rig.P.Card.Config.Irq = 99;
        rig.Con.Keys = {'2'};
        rig.Con.Lines = {entry, "1"};
        EXPECT_EQ(rig.Run(), 106);
        EXPECT_EQ(rig.Con.Output.substr(rig.Con.Output.rfind("IRQ : ")),
                  "IRQ : " + std::string(entry) + "\nRuntime error 106: invalid numeric format\n")
            << "the run time's report follows the typed line on the console";
        EXPECT_EQ(rig.P.Card.Config.Irq, 99) << "nothing handed to the player";
        // The key's port is already set when the number fails.
        EXPECT_EQ(rig.P.Card.Config.BasePort, 0x220);
    }
    SetupRig late;
    late.Con.Keys = {'2'};
    late.Con.Lines = {"5", "dma"};
    EXPECT_EQ(late.Run(), 106);
}

TEST(AutoConfigureCard, TakesTheEnvironmentValue) {
    struct Case {
        const char* env;
        uint16_t port;
        uint8_t irq, dma;
    };
    // The port digits are read as hexadecimal, and the IRQ is the fourth field: 11, not the 7
    // after it. The variable's name must match in case.
    const Case cases[] = {
        {"ULTRASND=240,1,1,11,7", 0x240, 11, 1},
        {"ULTRASND=220,5,5,15,15", 0x220, 15, 5},
        {"ultrasnd=240,1,1,11,7", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        pc::Pc machine;
        machine.DosServices.SetEnvironment({c.env});
        player::Player p;
        show::AutoConfigureCard(p, machine);
        EXPECT_EQ(p.Card.Config.BasePort, c.port);
        EXPECT_EQ(p.Card.Config.Irq, c.irq);
        EXPECT_EQ(p.Card.Config.DmaChannel, c.dma);
    }
}

}  // namespace
