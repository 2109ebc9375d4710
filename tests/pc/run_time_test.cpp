/*
 * Checks how a run-time error ends the program and how reals are rounded to integers. The error
 * path writes a line to the machine's console, reports the exit to its trace sink and throws
 * ProgramExit, which a helper turns back into a plain code for comparison. Rounding is checked
 * from a table of values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/run_time.h"

namespace {

struct TraceLog : pc::TraceSink {
    std::vector<std::string> Lines;
    void OnTrace(pc::VTime, std::string_view event, std::string_view detail) override {
        // Copies both views, whose text need not outlive the call, and drops the time, so an exit
        // with code 106 is kept as "exit,106".
        Lines.push_back(std::string(event) + "," + std::string(detail));
    }
};

// Exit code of the routine, or -1 if it returned.
int RunTimeExitCode(pc::Pc& machine, uint8_t code) {
    try {
        pc::RunTimeErrorExit(machine, code);
    } catch (const pc::ProgramExit& e) {
        return e.Code;
    }
    // No uint8_t code can equal -1, so a plain return is never mistaken for an exit.
    return -1;
}

TEST(RunTimeError, WritesItsLineThroughTheConsoleAndExitsWithItsCode) {
    struct Case { uint8_t code; const char* line; };
    const Case cases[] = {
        {pc::RunTimeError::kInvalidNumericFormat, "Runtime error 106: invalid numeric format\n"},
        {pc::RunTimeError::kHeapOverflow, "Runtime error 203: heap overflow\n"},
        {250, "Runtime error 250\n"},  // a code without a text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        pc::Pc machine;
        pc::ScriptedConsole console;
        console.Output = "IRQ : x\n";  // what the program wrote before
        TraceLog trace;
        machine.Con = &console;
        machine.Trace = &trace;
        EXPECT_EQ(RunTimeExitCode(machine, c.code), c.code);
        EXPECT_EQ(console.Output, std::string("IRQ : x\n") + c.line);
        // The whole list is compared, so a second exit event would fail as well.
        EXPECT_EQ(trace.Lines, std::vector<std::string>{"exit," + std::to_string(c.code)});
    }
}

TEST(RunTimeError, ExitsWithItsCodeWhenTheLineCannotBeWritten) {
    // No console is attached here; below, one is attached that refuses the write. Neither may
    // change the exit code or stop the exit.
    pc::Pc noConsole;
    EXPECT_EQ(RunTimeExitCode(noConsole, pc::RunTimeError::kHeapOverflow), 203);

    pc::Pc failing;
    pc::ScriptedConsole console;
    console.FailWrites = true;
    failing.Con = &console;
    EXPECT_EQ(RunTimeExitCode(failing, pc::RunTimeError::kHeapOverflow), 203);
    EXPECT_EQ(console.Output, "");
}

TEST(RoundHalfAway, NearestWithHalvesAwayFromZero) {
    struct Case { double value; int32_t expected; };
    // Products that land just under a half, such as 19.499999999999996, must still round away from
    // zero to 20, while 0.4999 must stay 0, so any tolerance has to be tiny. The last row holds
    // the limits of int32_t; the lowest is written as a subtraction because 2147483648 does not
    // fit an int.
    const Case cases[] = {
        {0.0, 0}, {-0.0, 0}, {0.5, 1}, {-0.5, -1},
        {2.5, 3}, {-2.5, -3}, {0.4999, 0}, {-0.5001, -1}, {1.4, 1}, {-1.6, -2},
        {19.499999999999996, 20},    // 39 sin(pi/6) as the floating-point product gives it
        {-12.499999999999995, -13},  // 25 cos(2pi/3)
        {-19.500000000000057, -20},
        {66.66666666666667, 67},     // 400 * 10 / 60, a projection
        {29.411764705882355, 29},    // 300 / 10.2, the largest cube shade
        {1099.7, 1100}, {-1099.2, -1099},
        {2147483647.0, 2147483647}, {-2147483648.0, -2147483647 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(pc::RoundHalfAway(c.value), c.expected);
    }
}

}  // namespace
