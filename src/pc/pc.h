// The whole emulated PC: memory, clock, port bus, processor interrupt state and controllers,
// VGA, DOS and console. The system's code reaches the hardware only through the routines below
// (ports, interrupt flag, BIOS and DOS services, delays) and through plain memory access.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/dma.h"
#include "pc/dos.h"
#include "pc/gf1.h"
#include "pc/interrupts.h"
#include "pc/memory.h"
#include "pc/outputs.h"
#include "pc/pit.h"
#include "pc/ports.h"
#include "pc/vga.h"

namespace pc {

// Thrown at a foreground wait once the host asked to end (Esc, window closed); the show ends
// as if it had run out.
struct QuitRequest {};

// The sound card the machine has: its base port, and the DMA channels and IRQs its installer
// wrote into ULTRASND. The card itself answers at the port; which line and channel it uses is
// whatever the program writes into its latches.
struct CardSettings {
    bool Present = true;
    uint16_t Port = 0x220;
    uint8_t Dma = 1, Dma2 = 1;
    uint8_t Irq = 11, Irq2 = 11;
};

// "ULTRASND=220,1,1,11,11" for the defaults: the line the card's installer puts in the
// environment. The host decides whether its own ULTRASND takes its place.
std::string UltrasndSetting(const CardSettings& settings);

struct Pc {
    Pc();
    explicit Pc(const CardSettings& card);
    ~Pc();
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    Memory Mem;
    Scheduler Clock;
    PortBus Ports{Clock};
    Cpu Processor{Mem};
    Pic Pics{Ports, Processor};
    Vga Video{Ports, Clock, Mem};
    Dos DosServices{Mem};
    DmaControllers Dma{Ports, Clock, Mem};
    Pit Timer{Ports, Clock, Pics};
    // The BIOS keyboard buffer of a host with a keyboard of its own (the window); while
    // KeyboardAttached, a console read waits for it frame by frame, so the picture goes on.
    bool KeyboardAttached = false;
    std::deque<uint8_t> KeyBuffer;
    ScreenConsole Screen{*this};  // its View (the terminal) is owned by whoever builds the machine
    Console* Con = &Screen;
    TraceSink* Trace = nullptr;
    AudioSink* Audio = nullptr;  // receives the card's frames; owned by the host
    CardSettings CardConfig = {};
    std::unique_ptr<Gf1> Card;   // null without a card

    // Set by the host; the next foreground wait throws QuitRequest once.
    bool QuitPending = false;
    void CheckQuit();
};

// Replaces the sound card by one built to the settings (none when not Present).
void InstallCard(Pc& pc, const CardSettings& settings);
// Hands every frame the card has rendered up to now to the AudioSink (end of a run).
void FlushAudio(Pc& pc);
// Runs the machine to `until` with the card's sound skipped: everything happens as in a run to
// that time, the card's voices included, but no frame is mixed or reaches the AudioSink.
void FastForward(Pc& pc, VTime until);

inline uint8_t In8(Pc& pc, uint16_t port) { return pc.Ports.In8(port); }
inline void Out8(Pc& pc, uint16_t port, uint8_t value) { pc.Ports.Out8(port, value); }
inline uint16_t In16(Pc& pc, uint16_t port) { return pc.Ports.In16(port); }
inline void Out16(Pc& pc, uint16_t port, uint16_t value) { pc.Ports.Out16(port, value); }
inline void Cli(Pc& pc) { pc.Processor.Cli(); }
inline void Sti(Pc& pc) { pc.Processor.Sti(); }
inline Segment Seg(Pc& pc, uint16_t segment) { return pc.Mem.Seg(segment); }

// Video BIOS int 10h function 00h.
void BiosSetMode(Pc& pc, uint8_t mode);
// The console's clear screen: in mode 13h it fills the window with colour 0.
void ConsoleClear(Pc& pc);
// A busy delay: the clock moves on by `ms` milliseconds.
void DelayMs(Pc& pc, uint16_t ms);
// The pace of show parts that draw as fast as the machine can: waits for the next retrace start.
void PaceFrame(Pc& pc);
// A trace event for the back-end (part starts, mode switches, jumps, exit).
void TraceEvent(Pc& pc, std::string_view event, std::string_view detail);
// DOS exit with a code (int 21h 4Ch).
[[noreturn]] void DosExit(Pc& pc, uint8_t code);

}  // namespace pc
