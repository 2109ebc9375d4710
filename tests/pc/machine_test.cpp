#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pc/pc.h"

namespace {

TEST(Scheduler, RunsEventsInTimeOrderAndTiesInScheduleOrder) {
    pc::Scheduler clock;
    std::vector<int> order;
    // Scheduled first but due last, so insertion order alone cannot give the expected result.
    clock.At(300, [&] { order.push_back(3); });
    clock.At(100, [&] { order.push_back(1); });
    clock.At(100, [&] { order.push_back(2); });
    // an event scheduled by an event, due before the advance ends, runs in the same advance
    clock.At(200, [&] { clock.At(250, [&] { order.push_back(25); }); });
    auto cancelled = clock.At(150, [&] { order.push_back(99); });
    clock.Cancel(cancelled);
    // The target lies between 250 and 300: the nested event runs, the one at 300 stays queued, and
    // the clock ends at 280 and not at the last event's time.
    clock.AdvanceTo(280);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 25}));
    EXPECT_EQ(clock.Now(), 280);
    // An event due exactly at the target time belongs to the advance.
    clock.AdvanceTo(300);
    EXPECT_EQ(order.back(), 3);
}

TEST(Scheduler, BringsStreamsUpToEachEventFirst) {
    pc::Scheduler clock;
    std::vector<pc::VTime> rendered;
    clock.AddStream([&](pc::VTime t) { rendered.push_back(t); });
    // The -1 marks the event among the render times. The stream must have reached 40 before it, so
    // that output up to then still reflects the state the event is about to change.
    clock.At(40, [&] { rendered.push_back(-1); });
    clock.AdvanceTo(100);
    EXPECT_EQ(rendered, (std::vector<pc::VTime>{40, -1, 100}));
}

struct IrqRig {
    pc::Pc Pc;
    int Calls = 0;
    // When false, the handler returns with its level still in service, and the test has to send
    // the end of interrupt itself.
    bool SendEoi = true;
    IrqRig() {
        pc::FarPtr handler = Pc.Processor.RegisterRoutine([this] {
            ++Calls;
            EXPECT_FALSE(Pc.Processor.InterruptsEnabled());  // handlers run with the flag clear
            if (SendEoi) {
                // A slave request also occupies the cascade input of the master, so both
                // controllers need the end-of-interrupt command 20h.
                pc::Out8(Pc, 0xA0, 0x20);
                pc::Out8(Pc, 0x20, 0x20);
            }
        });
        Pc.Processor.SetVector(0x73, handler);  // IRQ 11
    }
};

TEST(Interrupts, DeliveryFollowsTheFlagAndTheMasks) {
    IrqRig rig;
    pc::Pc& m = rig.Pc;
    // IRQ 11 is masked as DOS leaves the slave controller
    m.Pics.RaiseIrq(11);
    EXPECT_EQ(rig.Calls, 0);
    pc::Out8(m, 0xA1, pc::In8(m, 0xA1) & ~0x08);
    EXPECT_EQ(rig.Calls, 1) << "a pending request is served once unmasked";

    pc::Cli(m);
    m.Pics.RaiseIrq(11);
    m.Pics.RaiseIrq(11);  // a second edge while pending is lost
    EXPECT_EQ(rig.Calls, 1);
    pc::Sti(m);
    EXPECT_EQ(rig.Calls, 2);

    // the cascade input masked on the master holds back every slave line
    pc::Out8(m, 0x21, pc::In8(m, 0x21) | 0x04);
    // The slave accepts the request, but it stays pending until master input 2 (mask bit 04h)
    // opens again.
    m.Pics.RaiseIrq(11);
    EXPECT_EQ(rig.Calls, 2);
    pc::Out8(m, 0x21, pc::In8(m, 0x21) & ~0x04);
    EXPECT_EQ(rig.Calls, 3);
}

TEST(Interrupts, AnInServiceLevelWaitsForItsEndOfInterrupt) {
    IrqRig rig;
    pc::Pc& m = rig.Pc;
    rig.SendEoi = false;
    pc::Out8(m, 0xA1, 0x00);
    m.Pics.RaiseIrq(11);
    // The first request was taken at once and is now in service, so this one can only wait as
    // pending.
    m.Pics.RaiseIrq(11);
    EXPECT_EQ(rig.Calls, 1);
    EXPECT_EQ(m.Pics.InService() & (1 << 11), 1 << 11);
    // Ends the first service on both controllers, after which the waiting request is delivered
    // without a new edge.
    pc::Out8(m, 0xA0, 0x20);
    pc::Out8(m, 0x20, 0x20);
    EXPECT_EQ(rig.Calls, 2);
}

// Requests wait for the flag and come in priority order: 0, 1, the slave's 8..15, then 3..7. A
// level in service holds back itself and everything below it, a slave level all of the slave's.
TEST(Interrupts, PendingRequestsComeInPriorityOrder) {
    pc::Pc m;
    std::vector<int> order;
    bool sendEoi = true;
    for (int irq = 0; irq < 16; ++irq) {
        if (irq == 2) continue;
        const uint8_t vector = irq < 8 ? uint8_t(0x08 + irq) : uint8_t(0x70 + irq - 8);
        m.Processor.SetVector(vector, m.Processor.RegisterRoutine([&m, &order, &sendEoi, irq] {
            order.push_back(irq);
            if (!sendEoi) return;
            if (irq >= 8) pc::Out8(m, 0xA0, 0x20);
            pc::Out8(m, 0x20, 0x20);
        }));
    }
    pc::Out8(m, 0x21, 0x00);
    pc::Out8(m, 0xA1, 0x00);

    pc::Cli(m);
    for (int irq : {5, 11, 1, 15, 3, 8, 0, 7}) m.Pics.RaiseIrq(uint8_t(irq));
    EXPECT_TRUE(order.empty());
    pc::Sti(m);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 8, 11, 15, 3, 5, 7}));

    // IRQ 10 in service: 12 and 5 wait behind it, 1 does not
    order.clear();
    sendEoi = false;
    m.Pics.RaiseIrq(10);
    sendEoi = true;
    for (int irq : {12, 5, 1}) m.Pics.RaiseIrq(uint8_t(irq));
    EXPECT_EQ(order, (std::vector<int>{10, 1}));
    pc::Out8(m, 0xA0, 0x20);
    pc::Out8(m, 0x20, 0x20);
    EXPECT_EQ(order, (std::vector<int>{10, 1, 12, 5}));

    // IRQ 4 in service: 6 waits, 3 and the slave's 9 do not
    order.clear();
    sendEoi = false;
    m.Pics.RaiseIrq(4);
    sendEoi = true;
    for (int irq : {6, 3, 9}) m.Pics.RaiseIrq(uint8_t(irq));
    EXPECT_EQ(order, (std::vector<int>{4, 3, 9}));
    pc::Out8(m, 0x20, 0x20);
    EXPECT_EQ(order, (std::vector<int>{4, 3, 9, 6}));
}

TEST(Interrupts, SavedVectorChainsToWhatWasThere) {
    pc::Pc m;
    int old = 0, mine = 0;
    m.Processor.SetVector(0x08, m.Processor.RegisterRoutine([&] { ++old; }));
    // The old vector has to be saved before the new one is set, or the handler would call itself.
    // It is kept as a raw 32-bit value and turned back into a far pointer for the call.
    uint32_t saved = m.Processor.GetVector(0x08).Raw();
    m.Processor.SetVector(0x08, m.Processor.RegisterRoutine([&] {
        ++mine;
        m.Processor.CallFar(pc::FarPtr::FromRaw(saved));
    }));
    m.Processor.Interrupt(0x08);
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(old, 1);
    // a vector that points nowhere behaves like an IRET
    m.Processor.SetVector(0x60, {0x1234, 0x5678});
    m.Processor.Interrupt(0x60);
}

TEST(Memory, SegmentOffsetsWrapWithinTheSegment) {
    pc::Pc m;
    pc::Segment s = pc::Seg(m, 0xA000);
    s[0xFFFF] = 7;
    // The low byte goes to offset FFFFh and the high byte wraps to offset 0 of the same segment,
    // linear A0000h, not on to B0000h.
    s.Write16(0xFFFF, 0x1234);
    EXPECT_EQ(s[0xFFFF], 0x34);
    EXPECT_EQ(s[0x0000], 0x12);
    EXPECT_EQ(*m.Mem.Linear(0xA0000), 0x12);
    // the top segment reaches the 64 KiB above 1 MiB without leaving memory
    pc::Seg(m, 0xFFFF)[0xFFFF] = 1;
}

TEST(Dos, AllocationResizeFreeAndTheLargestBlock) {
    pc::Pc m;
    pc::Dos& dos = m.DosServices;
    const uint16_t total = pc::kMemoryTopSegment - pc::kDefaultFirstFreeSegment;
    uint16_t seg = 0, largest = 0, err = 0;
    // On failure seg carries the error code instead of a segment, and largest tells the caller
    // what would have fitted, here all of memory.
    EXPECT_FALSE(dos.Allocate(0xFFFF, seg, largest));
    EXPECT_EQ(seg, pc::DosError::kOutOfMemory);
    EXPECT_EQ(largest, total);

    uint16_t a, b, c;
    ASSERT_TRUE(dos.Allocate(0x1000, a, largest));
    ASSERT_TRUE(dos.Allocate(0x1000, b, largest));
    ASSERT_TRUE(dos.Allocate(0x1000, c, largest));
    EXPECT_EQ(a, pc::kDefaultFirstFreeSegment);
    EXPECT_EQ(b, a + 0x1000);
    EXPECT_EQ(dos.LargestFreeBlock(), total - 0x3000);

    // b cannot grow into c; it can shrink, and then a freed a + the freed tail of b merge
    EXPECT_FALSE(dos.Resize(b, 0x1001, err, largest));
    EXPECT_EQ(err, pc::DosError::kOutOfMemory);
    // The size b could have had where it stands: its own 1000h paragraphs, since c follows
    // directly.
    EXPECT_EQ(largest, 0x1000);
    EXPECT_TRUE(dos.Resize(b, 0x0800, err, largest));
    EXPECT_TRUE(dos.Free(b, err));
    EXPECT_TRUE(dos.Free(a, err));
    EXPECT_FALSE(dos.Free(a, err)) << "a block freed twice";
    EXPECT_EQ(err, pc::DosError::kBadBlock);
    uint16_t d;
    // Needs exactly a's 1000h, b's remaining 800h and its freed 800h tail. It fits at a only if
    // all three neighbours have been merged.
    ASSERT_TRUE(dos.Allocate(0x2000, d, largest));
    EXPECT_EQ(d, a) << "the two freed blocks became one";
    EXPECT_TRUE(dos.Free(c, err));
    EXPECT_TRUE(dos.Resize(d, total, err, largest)) << "growing into the free rest";
}

TEST(Dos, EnvironmentLookupAndCommandTail) {
    pc::Pc m;
    m.DosServices.SetEnvironment({"PATH=C:\\", "ULTRASND=240,5,5,7,7", "ULTRA=x"});
    m.DosServices.SetCommandTail(" manual now");
    std::string v;
    struct Case {
        const char* name;
        bool found;
        const char* value;
    };
    // ULTRA is a prefix of ULTRASND, which comes before it in the list, and ULTRASN is a prefix of
    // a name that exists. A lookup must therefore match the whole name, and in its exact case.
    for (const Case& c : {Case{"ULTRASND", true, "240,5,5,7,7"}, Case{"ULTRA", true, "x"}, Case{"PATH", true, "C:\\"},
                          Case{"ULTRASN", false, ""}, Case{"ultrasnd", false, ""}}) {
        SCOPED_TRACE(c.name);
        v.clear();
        EXPECT_EQ(m.DosServices.GetEnv(c.name, v), c.found);
        EXPECT_EQ(v, c.value);
    }
    EXPECT_EQ(m.DosServices.CommandTail(), " manual now");
    // The program segment prefix holds the tail's length at 80h, the text from 81h and a carriage
    // return after it, which the length leaves out: " manual now" is 11 characters.
    EXPECT_EQ(pc::Seg(m, pc::kPspSegment)[0x80], 11);
    EXPECT_EQ(pc::Seg(m, pc::kPspSegment)[0x81 + 11], 0x0D);
}

TEST(Dos, FilesStayInsideTheCurrentDirectory) {
    pc::Pc m;
    m.DosServices.SetCurrentDirectory(KYV_SOURCE_DIR);
    uint16_t h = 0;
    // Parent paths, absolute paths, drive letters and subdirectories get the same error as a file
    // that does not exist. On failure h holds the error code, not a handle.
    for (const char* bad : {"../README.md", "/etc/passwd", "C:README.md", "src\\pc", "missing.bin"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(m.DosServices.Open(bad, h));
        EXPECT_EQ(h, pc::DosError::kFileNotFound);
    }
    ASSERT_TRUE(m.DosServices.Open("readme.md", h)) << "names are case-insensitive";
    uint32_t size = 0, pos = 0;
    uint16_t err = 0, got = 0;
    // Origin 2 counts from the end, so offset 0 returns the file's size. Origin 0 counts from the
    // start and 1 from the current place.
    ASSERT_TRUE(m.DosServices.Seek(h, 2, 0, size, err));
    EXPECT_GT(size, 0u);
    ASSERT_TRUE(m.DosServices.Seek(h, 0, 0, pos, err));
    ASSERT_TRUE(m.DosServices.Read(h, {0x0000, 0x9000}, 2, got));
    EXPECT_EQ(got, 2);
    EXPECT_EQ(*m.Mem.Linear(0x90000), '#');
    ASSERT_TRUE(m.DosServices.Seek(h, 0, int32_t(size) - 1, pos, err));
    ASSERT_TRUE(m.DosServices.Read(h, {0x0000, 0x9000}, 100, got));
    EXPECT_EQ(got, 1) << "a read near the end is short";
    // Reading at the end succeeds with a count of 0; only a bad handle, as after Close below,
    // makes Read fail.
    ASSERT_TRUE(m.DosServices.Read(h, {0x0000, 0x9000}, 100, got));
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(m.DosServices.Close(h));
    EXPECT_FALSE(m.DosServices.Read(h, {0x0000, 0x9000}, 1, got));
}


// A file held in memory reads, seeks and ends as a file on disk does, under a name of any case,
// ahead of a disk file of the same name; a read of nothing reads nothing from either.
TEST(Dos, AMemoryFileReadsLikeADiskFile) {
    pc::Pc m;
    m.DosServices.SetCurrentDirectory(KYV_SOURCE_DIR);
    const uint8_t bytes[] = {'M', 'E', 'M', 'O', 'R', 'Y'};
    m.DosServices.SetMemoryFile("README.md", bytes, sizeof bytes);
    uint16_t h = 0, got = 0, err = 0;
    uint32_t pos = 0;
    ASSERT_TRUE(m.DosServices.Open("readme.MD", h));
    ASSERT_TRUE(m.DosServices.Read(h, {0x0000, 0x9000}, 4, got));
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Mem.Linear(0x90000)), 4), "MEMO");
    ASSERT_TRUE(m.DosServices.Read(h, {0x0000, 0x9000}, 100, got));
    EXPECT_EQ(got, 2) << "a read near the end is short";
    ASSERT_TRUE(m.DosServices.Read(h, {0x0000, 0x9000}, 100, got));
    EXPECT_EQ(got, 0);
    // Three back from the end of six bytes is place 3; ten back from there would be -7.
    ASSERT_TRUE(m.DosServices.Seek(h, 2, -3, pos, err));
    EXPECT_EQ(pos, 3u);
    ASSERT_TRUE(m.DosServices.Seek(h, 1, -10, pos, err));
    EXPECT_EQ(pos, 0u) << "a place before the start is the start";
    ASSERT_TRUE(m.DosServices.Seek(h, 0, 100, pos, err));
    ASSERT_TRUE(m.DosServices.Read(h, {0x0000, 0x9000}, 1, got));
    EXPECT_EQ(got, 0) << "past the end";
    EXPECT_TRUE(m.DosServices.Close(h));

    // Null data withdraws the memory file, so this Open reaches the README.md on disk for the
    // first pass of the loop. The end of that pass sets the memory file again and reopens the name
    // for the second.
    m.DosServices.SetMemoryFile("README.md", nullptr, 0);
    ASSERT_TRUE(m.DosServices.Open("README.md", h));
    for (const char* what : {"disk", "memory"}) {
        // A marker byte that any stray write to the buffer would change.
        SCOPED_TRACE(what);
        *m.Mem.Linear(0x90000) = 0xEE;
        ASSERT_TRUE(m.DosServices.Read(h, {0x0000, 0x9000}, 0, got));
        EXPECT_EQ(got, 0);
        EXPECT_EQ(*m.Mem.Linear(0x90000), 0xEE);
        EXPECT_TRUE(m.DosServices.Close(h));
        m.DosServices.SetMemoryFile("README.md", bytes, sizeof bytes);
        ASSERT_TRUE(m.DosServices.Open("README.md", h));
    }
}

// Handles are the lowest free ones, as on DOS, so opening and closing never runs out of them.
TEST(Dos, ClosedHandlesAreUsedAgain) {
    pc::Pc m;
    const uint8_t byte = 0;
    m.DosServices.SetMemoryFile("a", &byte, 1);
    uint16_t first = 0, second = 0, h = 0;
    ASSERT_TRUE(m.DosServices.Open("a", first));
    ASSERT_TRUE(m.DosServices.Open("a", second));
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 6);
    EXPECT_TRUE(m.DosServices.Close(first));
    // More rounds than a 16-bit handle has values, so a counter that only went up would wrap. The
    // second handle stays open throughout, which leaves the first as the lowest free one.
    for (int i = 0; i < 70000; ++i) {
        ASSERT_TRUE(m.DosServices.Open("a", h));
        ASSERT_EQ(h, first);
        ASSERT_TRUE(m.DosServices.Close(h));
    }
}

// A block of no paragraphs (a loader shrinking its block to an empty song) must not take the
// free memory behind it with it.
TEST(Dos, ABlockOfNoParagraphsLeavesTheRestFree) {
    const uint16_t total = pc::kMemoryTopSegment - pc::kDefaultFirstFreeSegment;
    for (bool viaResize : {false, true}) {
        SCOPED_TRACE(viaResize ? "resized to 0" : "allocated with 0");
        pc::Pc m;
        pc::Dos& dos = m.DosServices;
        uint16_t seg = 0, largest = 0, err = 0;
        if (viaResize) {
            // Takes all memory first, so that what is free afterwards can only come from the
            // shrink to 0.
            ASSERT_TRUE(dos.Allocate(total, seg, largest));
            ASSERT_TRUE(dos.Resize(seg, 0, err, largest));
        } else {
            ASSERT_TRUE(dos.Allocate(0, seg, largest));
        }
        // An empty block may cost one paragraph at most, which keeps its segment distinct from
        // that of the next block.
        EXPECT_GE(dos.LargestFreeBlock(), total - 1);
        uint16_t rest = 0;
        ASSERT_TRUE(dos.Allocate(uint16_t(total - 1), rest, largest));
        EXPECT_NE(rest, seg);
        EXPECT_TRUE(dos.Free(seg, err)) << "the empty block is still held";
        EXPECT_TRUE(dos.Free(rest, err));
        EXPECT_EQ(dos.LargestFreeBlock(), total);
    }
}

}  // namespace
