#include "pc/gf1.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KYV_GF1_AVX2 1
#endif

namespace pc {

namespace {

constexpr uint32_t kPositionMask = 0x1FFFFFFF;  // 20-bit address x 512 + 9-bit fraction
constexpr uint32_t kAddressMask = kGf1DramBytes - 1;
constexpr uint32_t kBlockFrames = 256;
constexpr size_t kEmitFrames = 256;  // frames handed to the sink at once (about 6 ms)
constexpr VTime kLazyRenderNs = 4 * kNanosPerMs;

}  // namespace

// The volume a ramping voice is heard at on each frame of a block, by the ramp's rules, with the
// lowest and highest of them and each side's pan attenuation (beyond any volume when silent).
struct Gf1RampVolumes {
    const int32_t* Heard = nullptr;  // frame j of the block; readable a whole vector group past it
    int Lowest = 0, Highest = 0;
    int AttLeft = 0, AttRight = 0;
};

namespace {

// Pan attenuation in 16ths of a volume step, by pan 0..14; index 15 is silence.
constexpr int kPanAttenuation[15] = {0, 2, 4, 6, 8, 9, 12, 14, 16, 21, 25, 30, 38, 46, 64};

// IRQ latch code -> IRQ line (code 1, IRQ 2, is IRQ 9 on the AT); 0xFF = none.
constexpr uint8_t kIrqOfCode[8] = {0xFF, 9, 5, 3, 7, 11, 12, 15};
// DMA latch code -> channel; 6 and 7 are invalid.
constexpr uint8_t kDmaOfCode[8] = {0xFF, 1, 3, 5, 6, 7, 0xFF, 0xFF};

// Volume after pan: the 12-bit volume less the side's attenuation; negative = silent.
int SideVolume(uint16_t volume, uint8_t pan, bool right) {
    int index = right ? 15 - pan : pan;
    if (index == 15) return -1;
    return int(volume) - 16 * kPanAttenuation[index];
}

// The card's gain: y = ((x (256 + m)) >> 9) >> (15 - e), two floor shifts that make one.
struct Gain {
    int32_t Factor = 0;  // 0 for silence
    int Shift = 0;
};
Gain GainOf(int sideVolume) {
    if (sideVolume < 0) return {0, 0};
    return {256 + (sideVolume & 0xFF), 24 - (sideVolume >> 8)};
}

constexpr int kSilentSide = 0x10000;  // an attenuation beyond any volume
int SideAttenuation(uint8_t pan, bool right) {
    int index = right ? 15 - pan : pan;
    return index == 15 ? kSilentSide : 16 * kPanAttenuation[index];
}
// GainOf(SideVolume()) from a volume and a side's attenuation.
inline Gain SideGain(int volume, int attenuation) { return GainOf(volume - attenuation); }

// 16-bit voices: register address -> physical byte address of the word.
inline uint32_t WordPhysical(uint32_t a) { return (a & 0xC0000) | ((a & 0x1FFFF) << 1); }

inline int32_t Interpolate8(const uint8_t* mem, uint32_t position) {
    uint32_t a = position >> 9;
    int32_t f = int32_t((position >> 1) & 0xFF);  // 8 fraction bits; bit 0 only accumulates
    int32_t b0 = int8_t(mem[a]);
    int32_t b1 = int8_t(mem[(a + 1) & kAddressMask]);
    // ((b0 x 256)(256 - f) >> 8) + ((b1 x 256) f >> 8), exact without the shifts
    return b0 * 256 + (b1 - b0) * f;
}

inline int32_t Interpolate16(const uint8_t* mem, uint32_t position) {
    uint32_t a = position >> 9;
    int32_t f = int32_t((position >> 1) & 0xFF);
    uint32_t p0 = WordPhysical(a), p1 = WordPhysical((a + 1) & kAddressMask);
    int32_t s0 = int16_t(mem[p0] | (mem[p0 + 1] << 8));
    int32_t s1 = int16_t(mem[p1] | (mem[p1 + 1] << 8));
    return ((s0 * (256 - f)) >> 8) + ((s1 * f) >> 8);
}

// A run of frames of one voice whose position moves by a fixed step without reaching a bound:
// first the interpolated values, then each side's gain into its accumulator. DRAM is mirrored
// past its end, so the second tap needs no mask; a 16-bit run never holds the address whose
// second tap wraps to its bank's start (the caller checks).
template <bool k16, bool kDown>
void InterpolateRun(const uint8_t* mem, uint32_t position, uint32_t step, uint32_t n, int16_t* x) {
    for (uint32_t j = 0; j < n; ++j) {
        uint32_t a = position >> 9;
        int32_t f = int32_t((position >> 1) & 0xFF);
        if (k16) {
            uint32_t p = WordPhysical(a);
            int32_t s0 = int16_t(mem[p] | (mem[p + 1] << 8));
            int32_t s1 = int16_t(mem[p + 2] | (mem[p + 3] << 8));
            x[j] = int16_t(((s0 * (256 - f)) >> 8) + ((s1 * f) >> 8));
        } else {
            int32_t b0 = int8_t(mem[a]);
            int32_t b1 = int8_t(mem[a + 1]);
            x[j] = int16_t(b0 * 256 + (b1 - b0) * f);
        }
        position = kDown ? position - step : position + step;
    }
}

void Accumulate(const int16_t* x, uint32_t n, Gain g, int32_t* out) {
    if (g.Factor == 0) return;
    const int32_t factor = g.Factor;
    const int shift = g.Shift;
    for (uint32_t j = 0; j < n; ++j) out[j] += (int32_t(x[j]) * factor) >> shift;
}

void Accumulate(const int16_t* x, uint32_t n, const int32_t* heard, int attenuation, int32_t* out) {
    for (uint32_t j = 0; j < n; ++j) {
        const Gain g = SideGain(heard[j], attenuation);
        out[j] += (int32_t(x[j]) * g.Factor) >> g.Shift;
    }
}

// A stretch of a running ramp that reaches no bound and cannot wrap the volume's 12 bits: the
// first update comes on frame `first` and then one every 2^shift frames, and each moves the
// volume by `rate` from the frame after it.
struct RampStretch {
    int Volume = 0;
    int Rate = 0;
    uint32_t First = 0;
    uint32_t Shift = 0;

    uint32_t UpdatesBefore(uint32_t k) const { return k > First ? ((k - First - 1) >> Shift) + 1 : 0; }
    int HeardAt(uint32_t k) const { return Volume + Rate * int(UpdatesBefore(k)); }
};

// The volumes heard on frames 0 .. n - 1 of a stretch.
void FillStretch(const RampStretch& ramp, uint32_t n, int32_t* heard) {
    if (ramp.Shift == 0) {
        for (uint32_t k = 0; k < n; ++k) heard[k] = ramp.Volume + ramp.Rate * int(k);
        return;
    }
    int volume = ramp.Volume;
    for (uint32_t k = 0, end = std::min(n, ramp.First + 1); k < n; k = end, end = std::min(n, k + (1u << ramp.Shift))) {
        std::fill(heard + k, heard + end, volume);
        volume += ramp.Rate;
    }
}

#ifdef KYV_GF1_AVX2
// One side's products at varying volumes. t = 24 x 256 + 255 + attenuation - volume, lane by
// lane, is 24 x 256 + 255 - side, side being the volume less the side's attenuation: its high
// bits are the shift 24 - (side >> 8) and its low byte is the complement of side's, so the
// factor 256 + (side & FFh) is 256 | (~t & FFh). A negative side (t above 24 x 256 + 255) is
// silence.
constexpr int kSideBias = 24 * 256 + 255;
__attribute__((target("avx2"))) inline __m256i SideProduct(__m256i x, __m256i t, bool mayBeQuiet) {
    const __m256i factor = _mm256_or_si256(_mm256_andnot_si256(t, _mm256_set1_epi32(0xFF)), _mm256_set1_epi32(256));
    const __m256i y = _mm256_srav_epi32(_mm256_madd_epi16(x, factor), _mm256_srli_epi32(t, 8));
    return mayBeQuiet ? _mm256_andnot_si256(_mm256_cmpgt_epi32(t, _mm256_set1_epi32(kSideBias)), y) : y;
}

// The same run, eight frames at a time. Each frame's taps are brought into one 32-bit lane as
// two 16-bit values: the words at a and a + 1 of a 16-bit voice, the bytes at a and a + 1 times
// 256 of an 8-bit one. With at most two samples a frame the taps of eight frames lie in one
// 16-byte window (8-bit) or in two (16-bit, four frames each) and a byte shuffle fetches them;
// faster voices, and the last group of a run, gather. Multiply-adds of 16-bit pairs then give
// the products of the scalar rules exactly, lane by lane. The last group is masked: its missing
// lanes fetch nothing and add 0 (the accumulators have room for a whole group past the block).
// Within a run a 16-bit voice's word addresses keep their bank and their low 17 bits do not wrap
// (the caller ends runs there), so a word at a lies at byte 2a + wordBias.
// kQuiet: with varying gains, a side may be silent somewhere in the block (its lowest volume is
// below the side's attenuation).
template <bool k16, bool kVarying, bool kQuiet = false>
__attribute__((target("avx2"))) void MixRunAvx2(const uint8_t* mem, uint32_t position, int32_t step, uint32_t n,
                                                Gain l, Gain r, const Gf1RampVolumes& ramp, uint32_t from, int32_t* left,
                                                int32_t* right) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i pos = _mm256_add_epi32(_mm256_set1_epi32(int32_t(position)), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(step)));
    const __m256i advance = _mm256_set1_epi32(step * 8);
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i c256 = _mm256_set1_epi32(256);
    const uint32_t wordBias = WordPhysical(position >> 9) - 2 * (position >> 9);
    // the gains when they stand: factor and shift per side
    const __m256i lf = _mm256_set1_epi32(l.Factor), rf = _mm256_set1_epi32(r.Factor);
    const __m128i ls = _mm_cvtsi32_si128(l.Shift), rs = _mm_cvtsi32_si128(r.Shift);
    // when they vary: each frame's volume, taken from the side's bias (see SideProduct)
    const int32_t* heard = ramp.Heard + from;
    const __m256i biasLeft = _mm256_set1_epi32(kSideBias + ramp.AttLeft), biasRight = _mm256_set1_epi32(kSideBias + ramp.AttRight);
    // One group's taps into its frames' values, their products into the accumulators.
    auto mix = [&](uint32_t j, __m256i taps, __m256i f, __m256i valid, bool last) __attribute__((target("avx2"))) {
        __m256i x;
        if (k16) {
            // ((s0 (256 - f)) >> 8) + ((s1 f) >> 8)
            __m256i w0 = _mm256_sub_epi32(c256, f);  // in the low half: pairs with s0
            __m256i w1 = _mm256_slli_epi32(f, 16);   // in the high half: pairs with s1
            x = _mm256_add_epi32(_mm256_srai_epi32(_mm256_madd_epi16(taps, w0), 8),
                                 _mm256_srai_epi32(_mm256_madd_epi16(taps, w1), 8));
        } else {
            // (256 b0 (256 - f) + 256 b1 f) >> 8, exact
            __m256i weights = _mm256_or_si256(_mm256_sub_epi32(c256, f), _mm256_slli_epi32(f, 16));
            x = _mm256_srai_epi32(_mm256_madd_epi16(taps, weights), 8);
        }
        // x fits 16 bits; the factor's high half is 0, so the pair product is x times factor
        __m256i yl, yr;
        if (kVarying) {
            const __m256i volume = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(heard + j));
            yl = SideProduct(x, _mm256_sub_epi32(biasLeft, volume), kQuiet);
            yr = SideProduct(x, _mm256_sub_epi32(biasRight, volume), kQuiet);
        } else {
            yl = _mm256_sra_epi32(_mm256_madd_epi16(x, lf), ls);
            yr = _mm256_sra_epi32(_mm256_madd_epi16(x, rf), rs);
        }
        if (last) {
            yl = _mm256_and_si256(yl, valid);
            yr = _mm256_and_si256(yr, valid);
        }
        __m256i* lp = reinterpret_cast<__m256i*>(left + j);
        __m256i* rp = reinterpret_cast<__m256i*>(right + j);
        _mm256_storeu_si256(lp, _mm256_add_epi32(_mm256_loadu_si256(lp), yl));
        _mm256_storeu_si256(rp, _mm256_add_epi32(_mm256_loadu_si256(rp), yr));
    };
    // Whole groups through the window: lane 0's position is p0; the window starts at the lowest
    // lane's address (of each half, 16-bit).
    const uint32_t windowFrames = step >= -1024 && step <= 1024 ? n & ~7u : 0;
    const int32_t lowLane = k16 ? (step >= 0 ? 0 : 3 * step) : (step >= 0 ? 0 : 7 * step);
    const int32_t highLane = step >= 0 ? 4 * step : 7 * step;
    // the same lanes picked out of the vector of addresses: 0 and 4 going up, 3 and 7 going down
    // (16-bit); 0 or 7 (8-bit)
    const __m256i lowLanes = k16 ? (step >= 0 ? _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4) : _mm256_setr_epi32(3, 3, 3, 3, 7, 7, 7, 7))
                                 : _mm256_set1_epi32(step >= 0 ? 0 : 7);
    uint32_t p0 = position;
    uint32_t j = 0;
    for (; j < windowFrames; j += 8, p0 += uint32_t(8 * step)) {
        const __m256i a = _mm256_srli_epi32(pos, 9);
        const __m256i f = _mm256_and_si256(_mm256_srli_epi32(pos, 1), byteMask);
        __m256i taps;
        if (k16) {
            const uint32_t lo = (p0 + uint32_t(lowLane)) >> 9, hi = (p0 + uint32_t(highLane)) >> 9;
            __m128i wl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mem + (2 * lo + wordBias)));
            __m128i wh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mem + (2 * hi + wordBias)));
            __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(wl), wh, 1);
            __m256i idx = _mm256_sub_epi32(a, _mm256_permutevar8x32_epi32(a, lowLanes));
            // the word index twice over in each of a lane's four bytes, plus 0, 1, 2, 3
            const __m256i spreadByte = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12,
                                                        0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
            __m256i twice = _mm256_add_epi32(idx, idx);
            __m256i ctrl = _mm256_add_epi32(_mm256_shuffle_epi8(twice, spreadByte), _mm256_set1_epi32(0x03020100));
            taps = _mm256_shuffle_epi8(w, ctrl);
        } else {
            const uint32_t base = (p0 + uint32_t(lowLane)) >> 9;
            __m256i w = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mem + base)));
            __m256i idx = _mm256_sub_epi32(a, _mm256_permutevar8x32_epi32(a, lowLanes));
            // the index in bytes 1 and 3 of a lane, the other two 0; then bytes i and i + 1 into
            // the high bytes of the two halves
            const __m256i oddBytes = _mm256_setr_epi8(-128, 0, -128, 0, -128, 4, -128, 4, -128, 8, -128, 8, -128, 12, -128, 12,
                                                      -128, 0, -128, 0, -128, 4, -128, 4, -128, 8, -128, 8, -128, 12, -128, 12);
            __m256i ctrl = _mm256_add_epi32(_mm256_shuffle_epi8(idx, oddBytes), _mm256_set1_epi32(int32_t(0x01800080u)));
            taps = _mm256_shuffle_epi8(w, ctrl);
        }
        mix(j, taps, f, lanes, false);
        pos = _mm256_add_epi32(pos, advance);
    }
    for (; j < n; j += 8) {
        const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(int32_t(n - j)), lanes);
        const __m256i a = _mm256_srli_epi32(pos, 9);
        const __m256i f = _mm256_and_si256(_mm256_srli_epi32(pos, 1), byteMask);
        __m256i taps;
        if (k16) {
            const __m256i p = _mm256_add_epi32(_mm256_add_epi32(a, a), _mm256_set1_epi32(int32_t(wordBias)));
            taps = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(mem), p, valid, 1);
        } else {
            // the dword at a, its bytes 0 and 1 into the high bytes of the two halves
            const __m256i gathered8 = _mm256_setr_epi8(-128, 0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12, -128, 13,
                                                       -128, 0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12, -128, 13);
            __m256i d = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(mem), a, valid, 1);
            taps = _mm256_shuffle_epi8(d, gathered8);
        }
        mix(j, taps, f, valid, j + 8 > n);
        pos = _mm256_add_epi32(pos, advance);
    }
}

// FillStretch eight frames at a time; it may write up to 7 frames past n. A ramp that steps every
// frame or every 8 frames adds the same amount every 8 frames; a slower one holds each volume
// for 64 or 512 frames.
__attribute__((target("avx2"))) void FillStretchAvx2(const RampStretch& ramp, uint32_t n, int32_t* heard) {
    if (ramp.Shift <= 3) {
        // updates before frames 0 .. 7: k, or 1 past the first update (at most frame 7)
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i updates = ramp.Shift == 0 ? lanes
                                                : _mm256_srli_epi32(_mm256_cmpgt_epi32(lanes, _mm256_set1_epi32(int(ramp.First))), 31);
        __m256i v = _mm256_add_epi32(_mm256_set1_epi32(ramp.Volume), _mm256_mullo_epi32(updates, _mm256_set1_epi32(ramp.Rate)));
        const __m256i advance = _mm256_set1_epi32(ramp.Rate * int(8 >> ramp.Shift));
        for (uint32_t k = 0; k < n; k += 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(heard + k), v);
            v = _mm256_add_epi32(v, advance);
        }
        return;
    }
    int volume = ramp.Volume;
    for (uint32_t k = 0, end = std::min(n, ramp.First + 1); k < n; k = end, end = std::min(n, k + (1u << ramp.Shift))) {
        const __m256i v = _mm256_set1_epi32(volume);
        for (uint32_t i = k; i < end; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(heard + i), v);
        volume += ramp.Rate;
    }
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace

Gf1::Gf1(PortBus& bus, Scheduler& clock, Pic& pic, DmaControllers& dma, uint16_t base, AudioSink* const& sink)
    : Bus(bus), Clock(clock), Controllers(pic), Dma(dma), Sink(sink), Base(base) {
    bus.Claim(base, 0x10, *this);
    bus.Claim(uint16_t(base + 0x100), 0x08, *this);
    Epoch = clock.Now();
    // Port accesses that touch the sound render up to their time themselves; in between, the
    // frames are made at least every kLazyRenderNs, or at every step while a voice IRQ may come.
    StreamId = clock.AddStream([this](VTime t) {
        if (t - FrameTime(FramesDone) >= kLazyRenderNs || VoiceIrqsLive()) RenderUntil(t);
    });
}

Gf1::~Gf1() {
    for (int t = 0; t < 2; ++t) StopTimer(t);
    if (DmaRequested) Dma.Detach(DmaRequestChannel);
    Clock.RemoveStream(StreamId);
    Bus.Release(Base, 0x10, *this);
    Bus.Release(uint16_t(Base + 0x100), 0x08, *this);
}

uint8_t Gf1::IrqLine() const { return kIrqOfCode[IrqLatch & 7]; }
uint8_t Gf1::DmaChannel() const { return kDmaOfCode[DmaLatch & 7]; }

// --- Ports ------------------------------------------------------------------------------------

void Gf1::RefreshIrqVoices(int v) {
    const Voice& s = VoiceRegs[v];
    if ((s.Control | s.RampControl) & 0xA0) IrqVoices |= 1u << v;
    else IrqVoices &= ~(1u << v);
}

// Registers whose write changes the sound, or whose read sees the voices move.
bool Gf1::TouchesSound(uint8_t reg) const {
    if ((reg & 0xC0) == 0) return true;                // voice registers and the voice count
    if (reg == 0x8F) return VoiceIrqsLive();           // the voice IRQ source, if one can come
    if (reg >= 0x80 && reg <= 0x8E) return true;       // voice reads
    return (reg & 0x7F) == 0x4C;                       // reset: run and DAC
}

uint8_t Gf1::In8(uint16_t port) {
    uint16_t offset = uint16_t(port - Base);
    if ((offset == 0x006 && VoiceIrqsLive()) || ((offset == 0x104 || offset == 0x105) && TouchesSound(SelectedRegister)))
        RenderUntil(Clock.Now());
    switch (offset) {
    case 0x006: return IrqStatus();
    case 0x008: {
        uint8_t v = 0;
        if (TimerExpiredFlag[0] && !TimerMasked[0]) v |= 0x40;
        if (TimerExpiredFlag[1] && !TimerMasked[1]) v |= 0x20;
        if (v) v |= 0x80;
        if (TimerIrq[0]) v |= 0x04;
        if (TimerIrq[1]) v |= 0x02;
        return v;
    }
    case 0x00A: return AdlibIndex;
    case 0x102:
    case 0x103: return BusLatch;
    case 0x104: BusLatch = uint8_t(ReadRegister(SelectedRegister)); return BusLatch;
    case 0x105: BusLatch = uint8_t(ReadRegister(SelectedRegister) >> 8); return BusLatch;
    case 0x107: BusLatch = Memory[DramAddress & kAddressMask]; return BusLatch;
    default: return 0xFF;  // mix control and the AdLib ports read nothing meaningful
    }
}

uint16_t Gf1::In16(uint16_t port) {
    (void)port;
    if (TouchesSound(SelectedRegister)) RenderUntil(Clock.Now());
    uint16_t v = ReadRegister(SelectedRegister);
    BusLatch = uint8_t(v >> 8);
    return v;
}

void Gf1::Out16(uint16_t port, uint16_t value) {
    (void)port;
    if (TouchesSound(SelectedRegister)) RenderUntil(Clock.Now());
    LatchArmed = false;
    BusLatch = uint8_t(value >> 8);
    WriteRegister(SelectedRegister, value);
}

void Gf1::Out8(uint16_t port, uint8_t value) {
    uint16_t offset = uint16_t(port - Base);
    // the frames so far are made with the old state
    if (offset == 0x000 || offset == 0x107 || (offset == 0x105 && TouchesSound(SelectedRegister)))
        RenderUntil(Clock.Now());
    if (offset == 0x000) {
        MixControl = value;
        LatchArmed = true;  // the next write, if it goes to B+Bh, sets a latch
        UpdateDmaRequest();
        UpdateIrqLine();
        return;
    }
    bool armed = LatchArmed;
    LatchArmed = false;
    if (offset >= 0x102) BusLatch = value;
    switch (offset) {
    case 0x008: AdlibIndex = value; break;
    case 0x009: WriteTimerCommand(value); break;
    case 0x00B:
        if (armed) WriteLatch(value);
        break;
    case 0x00F: RegisterControl = value; break;
    case 0x102: SelectedVoice = value & 0x1F; break;
    case 0x103: SelectedRegister = value; break;
    case 0x104: DataLow = value; break;
    case 0x105: WriteRegister(SelectedRegister, uint16_t((value << 8) | DataLow)); break;
    case 0x107: WriteDram(DramAddress, value); break;
    default: break;
    }
}

void Gf1::WriteTimerCommand(uint8_t value) {
    // B+9 is a timer command only right after 04h went to B+8; otherwise it is AdLib data.
    if (AdlibIndex != 0x04 || (TimerControl & 0x01)) return;
    if (value & 0x80) {
        TimerExpiredFlag[0] = TimerExpiredFlag[1] = false;
        return;
    }
    TimerMasked[0] = value & 0x40;
    TimerMasked[1] = value & 0x20;
    if (value & 0x01) StartTimer(0);
    else StopTimer(0);
    if (value & 0x02) StartTimer(1);
    else StopTimer(1);
}

void Gf1::WriteLatch(uint8_t value) {
    switch (RegisterControl) {
    case 0x00:
        if (MixControl & 0x40) IrqLatch = value;
        else DmaLatch = value;
        break;
    case 0x05:  // clear the card's pending interrupts
        TimerIrq[0] = TimerIrq[1] = false;
        DmaIrq = false;
        break;
    default: break;  // jumpers and the rest: nothing this machine has
    }
    UpdateDmaRequest();
    UpdateIrqLine();
}

// --- Registers ----------------------------------------------------------------------------

void Gf1::WriteRegister(uint8_t reg, uint16_t value) {
    uint8_t high = uint8_t(value >> 8);
    if ((reg & 0xC0) == 0) {
        Voice& v = VoiceRegs[SelectedVoice & 31];
        switch (reg) {
        case 0x00:
            // bit 7 with bit 5 forces a pending wave IRQ; bit 7 clear clears it
            v.Control = uint8_t((high & 0x7F) | ((high & 0xA0) == 0xA0 ? 0x80 : 0));
            RefreshIrqVoices(SelectedVoice & 31);
            LatchNextVoiceIrq();
            break;
        case 0x01: v.Frequency = value & 0xFFFE; break;
        case 0x02: v.Start = (v.Start & 0xFFFF) | (uint32_t(value & 0x1FFF) << 16); break;
        case 0x03: v.Start = (v.Start & 0x1FFF0000) | (value & 0xFFE0); break;
        case 0x04: v.End = (v.End & 0xFFFF) | (uint32_t(value & 0x1FFF) << 16); break;
        case 0x05: v.End = (v.End & 0x1FFF0000) | (value & 0xFFE0); break;
        case 0x06: v.RampRate = high; break;
        case 0x07: v.RampStart = high; break;
        case 0x08: v.RampEnd = high; break;
        case 0x09: v.Volume = uint16_t(value >> 4); break;
        case 0x0A: v.Position = (v.Position & 0xFFFF) | (uint32_t(value & 0x1FFF) << 16); break;
        case 0x0B: v.Position = (v.Position & 0x1FFF0000) | value; break;
        case 0x0C: v.Pan = high & 0x0F; break;
        case 0x0D:
            v.RampControl = uint8_t((high & 0x7F) | ((high & 0xA0) == 0xA0 ? 0x80 : 0));
            RefreshIrqVoices(SelectedVoice & 31);
            LatchNextVoiceIrq();
            break;
        case 0x0E: SetActiveVoices((high & 0x1F) + 1u); break;
        default: break;
        }
        return;
    }
    switch (reg & 0x7F) {  // the global registers answer at C1h..CCh as well
    case 0x41: WriteDmaControl(high); break;
    case 0x42: DmaAddress = value; break;
    case 0x43: DramAddress = (DramAddress & 0xF0000) | value; break;
    case 0x44: DramAddress = (DramAddress & 0xFFFF) | (uint32_t(high & 0x0F) << 16); break;
    case 0x45:
        TimerControl = high;
        // while an enable bit is 0 its timer's IRQ flag is held clear
        if (!(high & 0x04)) TimerIrq[0] = false;
        if (!(high & 0x08)) TimerIrq[1] = false;
        UpdateIrqLine();
        break;
    case 0x46: TimerCount[0] = high; break;
    case 0x47: TimerCount[1] = high; break;
    case 0x49: SamplingControl = high; break;  // no recording
    case 0x4C: WriteReset(high); break;
    default: break;
    }
}

uint16_t Gf1::ReadRegister(uint8_t reg) {
    if (reg >= 0x80 && reg <= 0x8F) {
        const Voice& v = VoiceRegs[SelectedVoice & 31];
        // Unused bits read as 1, as on the chip.
        switch (reg) {
        case 0x80: return uint16_t(v.Control << 8);
        case 0x81: return v.Frequency;
        case 0x82: return uint16_t(0xE000 | (v.Start >> 16));
        case 0x83: return uint16_t(v.Start & 0xFFE0);
        case 0x84: return uint16_t(0xE000 | (v.End >> 16));
        case 0x85: return uint16_t(v.End & 0xFFE0);
        case 0x86: return uint16_t(v.RampRate << 8);
        case 0x87: return uint16_t(v.RampStart << 8);
        case 0x88: return uint16_t(v.RampEnd << 8);
        case 0x89: return uint16_t((v.Volume << 4) | 0x0F);
        case 0x8A: return uint16_t(0xE000 | (v.Position >> 16));
        case 0x8B: return uint16_t(v.Position & 0xFFFF);
        case 0x8C: return uint16_t((0xF0 | v.Pan) << 8);
        case 0x8D: return uint16_t(v.RampControl << 8);
        case 0x8E: return uint16_t((0xE0 | (Voices - 1)) << 8);
        case 0x8F: return uint16_t(ReadVoiceIrqSource() << 8);
        }
    }
    switch (reg & 0x7F) {
    case 0x41: {
        if (!DmaTcPending && (DmaControl & 0x01)) WaitForDma();  // a transfer was asked for
        uint8_t v = uint8_t((DmaControl & 0xBF) | (DmaTcPending ? 0x40 : 0));
        DmaTcPending = false;  // the read acknowledges the terminal count
        DmaIrq = false;
        UpdateIrqLine();
        return uint16_t(v << 8);
    }
    case 0x42: return DmaAddress;
    case 0x43: return uint16_t(DramAddress & 0xFFFF);
    case 0x44: return uint16_t((DramAddress >> 16) << 8);
    case 0x45: return uint16_t(TimerControl << 8);
    case 0x46: return uint16_t(TimerCount[0] << 8);
    case 0x47: return uint16_t(TimerCount[1] << 8);
    case 0x49: return uint16_t((SamplingControl & 0xBF) << 8);
    case 0x4C: return uint16_t(Reset << 8);
    default: break;
    }
    // A write-only number: nothing drives the bus; the data port shows the last byte moved.
    return uint16_t(BusLatch | (BusLatch << 8));
}

void Gf1::WriteReset(uint8_t value) {
    bool wasRunning = Reset & 0x01;
    uint8_t v = value & 0x07;
    // in reset, and in the write that leaves it, DAC and IRQ enables stay 0
    if (!(v & 0x01) || !wasRunning) v &= 0x01;
    if (!(v & 0x01)) {
        // Reset clears the DMA and timer logic, the voice-IRQ latch and the counters; voice
        // registers, the voice count and DRAM stay.
        DmaControl = 0;
        DmaTcPending = false;
        DmaIrq = false;
        UpdateDmaRequest();
        TimerControl = 0;
        for (int t = 0; t < 2; ++t) {
            StopTimer(t);
            TimerMasked[t] = TimerExpiredFlag[t] = TimerIrq[t] = false;
        }
        LatchedVoice = -1;
        RampFrame = 0;
    }
    Reset = v;
    UpdateIrqLine();
}

void Gf1::WriteDmaControl(uint8_t value) {
    DmaControl = value;
    if (!(value & 0x20)) DmaIrq = false;
    if (value & 0x01) DmaCursor = 0;  // a new transfer into DRAM at 42h
    if (DmaRequested) {
        Dma.ClearRequest(DmaRequestChannel);
        DmaRequested = false;
    }
    UpdateDmaRequest();
    UpdateIrqLine();
}

void Gf1::UpdateDmaRequest() {
    uint8_t channel = DmaChannel();
    // Only system memory -> DRAM is modelled; the request line is driven with the latches on.
    bool want = (DmaControl & 0x01) && !(DmaControl & 0x02) && (MixControl & 0x08) && channel != 0xFF;
    if (want) {
        if (DmaRequested && DmaRequestChannel != channel) Dma.ClearRequest(DmaRequestChannel);
        VTime ns = kGf1DmaNsPerTransfer * (((DmaControl >> 3) & 3) + 1);
        Dma.SetRequest(channel, this, ns);
        DmaRequested = true;
        DmaRequestChannel = channel;
    } else if (DmaRequested) {
        Dma.ClearRequest(DmaRequestChannel);
        DmaRequested = false;
    }
}

void Gf1::WaitForDma() {
    VTime done = DmaRequested ? Dma.CompletionTime(DmaRequestChannel) : -1;
    if (done >= 0) Clock.AdvanceTo(done);
    else Clock.AdvanceBy(kDmaPollStepNs);
}

void Gf1::DmaWrite(uint8_t, const uint8_t* data, uint32_t bytes) {
    RenderUntil(Clock.Now());
    const uint32_t start = uint32_t(DmaAddress) << 4;
    const bool invert = DmaControl & 0x80, data16 = DmaControl & 0x40, channel16 = DmaControl & 0x04;
    // Consecutive bytes land on consecutive DRAM addresses up to the end of the memory (a byte
    // channel) or of a 128 K-word half-bank (a word channel, from an even byte on): whole runs.
    for (uint32_t i = 0; i < bytes;) {
        const uint32_t index = DmaCursor + i;
        uint32_t at, run;
        if (!channel16) {
            at = (start + index) & kAddressMask;
            run = kGf1DramBytes - at;
        } else if ((index & 1) == 0) {
            const uint32_t word = (start + index / 2) & kAddressMask;
            at = WordPhysical(word);
            run = 2 * (0x20000 - (word & 0x1FFFF));
        } else {
            at = WordPhysical((start + index / 2) & kAddressMask) + 1;
            run = 1;
        }
        run = std::min(run, bytes - i);
        uint8_t* to = Memory.data() + at;
        std::memcpy(to, data + i, run);
        if (invert) {
            // 16-bit data: only the high byte's top bit.
            for (uint32_t k = 0; k < run; ++k)
                if (!data16 || ((index + k) & 1)) to[k] ^= 0x80;
        }
        if (at < kDramMirror) std::memcpy(Memory.data() + kGf1DramBytes + at, to, std::min(run, kDramMirror - at));
        i += run;
    }
    DmaCursor += bytes;
}

void Gf1::WriteDram(uint32_t address, uint8_t value) {
    address &= kAddressMask;
    Memory[address] = value;
    if (address < kDramMirror) Memory[kGf1DramBytes + address] = value;
}

void Gf1::DmaTerminalCount(uint8_t) {
    DmaTcPending = true;
    DmaControl &= 0xFE;  // the chip clears the enable at terminal count
    if (DmaControl & 0x20) DmaIrq = true;
    UpdateDmaRequest();
    UpdateIrqLine();
}

void Gf1::SetActiveVoices(uint32_t n) {
    n = std::clamp<uint32_t>(n, 14, 32);
    if (n == Voices) return;
    // Frames so far went out at the old rate; the new rate starts now.
    EmitAudio(FrameTime(FramesDone));
    Epoch = Clock.Now();
    FramesDone = 0;
    Voices = n;
}

// --- Timers ----------------------------------------------------------------------------------

void Gf1::StartTimer(int t) {
    if (TimerRunning[t]) return;
    TimerRunning[t] = true;
    VTime tick = t == 0 ? kGf1TimerTickNs : 4 * kGf1TimerTickNs;
    // The prescaler runs freely, so the first count comes at its next step.
    VTime firstStep = (Clock.Now() / tick + 1) * tick;
    VTime overflow = firstStep + VTime(255 - TimerCount[t]) * tick;
    TimerEvent[t] = Clock.At(overflow, [this, t] { TimerExpired(t); });
}

void Gf1::StopTimer(int t) {
    if (!TimerRunning[t]) return;
    TimerRunning[t] = false;
    Clock.Cancel(TimerEvent[t]);
}

void Gf1::TimerExpired(int t) {
    VTime tick = t == 0 ? kGf1TimerTickNs : 4 * kGf1TimerTickNs;
    // Overflow reloads the count in force now.
    TimerEvent[t] = Clock.At(Clock.Now() + VTime(256 - TimerCount[t]) * tick, [this, t] { TimerExpired(t); });
    TimerExpiredFlag[t] = true;
    if (TimerControl & (t == 0 ? 0x04 : 0x08)) TimerIrq[t] = true;
    UpdateIrqLine();
}

// --- Interrupts ------------------------------------------------------------------------------

uint8_t Gf1::IrqStatus() const {
    uint8_t s = 0;
    if (TimerIrq[0]) s |= 0x04;
    if (TimerIrq[1]) s |= 0x08;
    if (LatchedVoice >= 0 && (Reset & 0x04)) {
        const Voice& v = VoiceRegs[LatchedVoice];
        if (v.Control & 0x80) s |= 0x20;
        if (v.RampControl & 0x80) s |= 0x40;
    }
    if (DmaIrq) s |= 0x80;
    return s;
}

void Gf1::UpdateIrqLine() {
    if (Rendering) {
        IrqCheckPending = true;  // after the frames, outside the mixer
        return;
    }
    uint8_t line = IrqLine();
    bool high = IrqStatus() != 0 && (MixControl & 0x08) && line != 0xFF;
    bool rise = high && !LineHigh;
    LineHigh = high;
    if (rise) Controllers.RaiseIrq(line);  // the 8259 takes edges
}

void Gf1::LatchNextVoiceIrq() {
    if (LatchedVoice >= 0 && !((VoiceRegs[LatchedVoice].Control | VoiceRegs[LatchedVoice].RampControl) & 0x80))
        LatchedVoice = -1;
    if (LatchedVoice < 0) {
        // a pending bit goes with an enable bit, so only the voices in IrqVoices can have one
        for (uint32_t m = IrqVoices; m != 0; m &= m - 1) {
            const int v = std::countr_zero(m);
            if ((VoiceRegs[v].Control | VoiceRegs[v].RampControl) & 0x80) {
                LatchedVoice = v;
                break;
            }
        }
    }
    UpdateIrqLine();
}

uint8_t Gf1::ReadVoiceIrqSource() {
    if (LatchedVoice < 0) return uint8_t(0xE0 | LastVoiceIrq);
    Voice& v = VoiceRegs[LatchedVoice];
    uint8_t r = uint8_t(0x20 | LatchedVoice);
    if (!(v.Control & 0x80)) r |= 0x80;
    if (!(v.RampControl & 0x80)) r |= 0x40;
    v.Control &= 0x7F;
    v.RampControl &= 0x7F;
    RefreshIrqVoices(LatchedVoice);
    LastVoiceIrq = uint8_t(LatchedVoice);
    LatchedVoice = -1;
    LatchNextVoiceIrq();
    return r;
}

// --- Sound -----------------------------------------------------------------------------------

VTime Gf1::FrameTime(uint64_t k) const {
    return Epoch + VTime((unsigned __int128)k * Voices * uint64_t(kNanosPerSecond) / kGf1FrameRateNum);
}

void Gf1::RenderUntil(VTime t) {
    if (Rendering || t <= RenderedTo) return;  // accesses at one instant cost one check
    RenderedTo = t;
    if (t <= Epoch) return;
    // Frames k with FrameTime(k) < t.
    unsigned __int128 num = (unsigned __int128)(t - Epoch) * kGf1FrameRateNum;
    unsigned __int128 den = (unsigned __int128)Voices * uint64_t(kNanosPerSecond);
    uint64_t due = uint64_t((num + den - 1) / den);
    if (due <= FramesDone) return;
    Rendering = true;
    if (SkipSound) {
        SkipFrames(due - FramesDone);
        FramesDone = due;
    }
    while (FramesDone < due) {
        uint32_t n = uint32_t(std::min<uint64_t>(due - FramesDone, kEmitFrames));
        size_t at = Pending.size();
        Pending.resize(at + 2 * size_t(n));
        RenderFrames(n, Pending.data() + at);
        FramesDone += n;
        if (Pending.size() >= 2 * kEmitFrames) EmitAudio(FrameTime(FramesDone));
    }
    Rendering = false;
    if (IrqCheckPending) {
        IrqCheckPending = false;
        LatchNextVoiceIrq();
    }
}

void Gf1::FlushAudio() {
    RenderUntil(Clock.Now());
    EmitAudio(FrameTime(FramesDone));
}

void Gf1::EmitAudio(VTime end) {
    if (Pending.empty()) return;
    if (Sink) Sink->OnAudio(Pending.data(), Pending.size() / 2, kGf1FrameRateNum, Voices, end);
    Pending.clear();
}

void Gf1::RenderFrames(uint32_t frames, int16_t* out) {
    // room for a whole vector group past the block's end
    int32_t left[kBlockFrames + 8], right[kBlockFrames + 8];
    while (frames > 0) {
        uint32_t n = std::min(frames, kBlockFrames);
        std::fill(left, left + n, 0);
        std::fill(right, right + n, 0);
        if (Reset & 0x01) {  // voices move only while the chip runs
            if (ReferenceMixing || VoiceIrqsLive()) {
                // Frame by frame over all voices, so voice IRQs are latched in the order
                // they come.
                for (uint32_t j = 0; j < n; ++j, ++RampFrame)
                    for (uint32_t v = 0; v < Voices; ++v) FrameVoice(int(v), left[j], right[j]);
            } else if (int32_t idleLeft = 0, idleRight = 0; IdleLevels(idleLeft, idleRight)) {
                // Every voice and ramp stopped (a load, a pause): each voice holds one value.
                if (idleLeft | idleRight) {
                    std::fill(left, left + n, idleLeft);
                    std::fill(right, right + n, idleRight);
                }
                RampFrame += n;
            } else {
                for (uint32_t v = 0; v < Voices; ++v) {
                    const Voice& s = VoiceRegs[v];
                    if (s.RampControl & 0x03) BlockVoice(int(v), n, left, right);
                    else RampVoice(int(v), n, left, right);
                }
                RampFrame += n;
            }
        }
        // The DAC (4Ch bit 1) and line out (mix control bit 1) gate only the output.
        bool audible = (Reset & 0x03) == 0x03 && !(MixControl & 0x02);
        if (!audible) {
            std::fill(out, out + 2 * n, int16_t(0));
        } else {
            uint32_t j = 0;
#ifdef __SSE2__
            // Saturating packs are the clamp to 16 bits; unpacking interleaves left and right.
            for (; j + 4 <= n; j += 4) {
                __m128i l4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + j));
                __m128i r4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + j));
                __m128i lr = _mm_unpacklo_epi16(_mm_packs_epi32(l4, l4), _mm_packs_epi32(r4, r4));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), lr);
            }
#endif
            for (; j < n; ++j) {
                out[2 * j] = int16_t(std::clamp(left[j], -32768, 32767));
                out[2 * j + 1] = int16_t(std::clamp(right[j], -32768, 32767));
            }
        }
        out += 2 * n;
        frames -= n;
    }
}

bool Gf1::IdleLevels(int32_t& left, int32_t& right) const {
    for (uint32_t v = 0; v < Voices; ++v) {
        const Voice& s = VoiceRegs[v];
        if (!(s.Control & 0x03) || !(s.RampControl & 0x03)) return false;
        // As a stopped voice mixes in BlockVoice.
        const int32_t x = Sample(s, s.Position);
        const Gain l = GainOf(SideVolume(s.Volume, s.Pan, false)), r = GainOf(SideVolume(s.Volume, s.Pan, true));
        left += (x * l.Factor) >> l.Shift;
        right += (x * r.Factor) >> r.Shift;
    }
    return true;
}

int32_t Gf1::Sample(const Voice& voice, uint32_t position) const {
    return (voice.Control & 0x04) ? Interpolate16(Memory.data(), position) : Interpolate8(Memory.data(), position);
}

// One frame of one voice by the chip's rules: output at the current position and volume, then
// the wave step with its end and loop handling, then the ramp step. RampFrame is this frame.
void Gf1::FrameVoice(int v, int32_t& left, int32_t& right) {
    FrameWave(v, VoiceRegs[v].Volume, left, right);
    RampStep(v, RampFrame);
}

// A frame's output at `volume` and its wave step, without the ramp.
void Gf1::FrameWave(int v, uint16_t volume, int32_t& left, int32_t& right) {
    Voice& s = VoiceRegs[v];
    int32_t x = Sample(s, s.Position);
    Gain l = GainOf(SideVolume(volume, s.Pan, false)), r = GainOf(SideVolume(volume, s.Pan, true));
    left += (x * l.Factor) >> l.Shift;
    right += (x * r.Factor) >> r.Shift;

    uint32_t step = s.Frequency >> 1;  // 1/512 sample per frame
    bool down = s.Control & 0x40;
    uint32_t next = (down ? s.Position - step : s.Position + step) & kPositionMask;
    // Strict, fraction included; a voice running down is compared before its position wraps
    // below 0, so a loop that starts at the first address of memory turns there too.
    bool reached = down ? uint64_t(s.Position) < uint64_t(s.Start) + step : next > s.End;
    if (reached && (s.Control & 0x20)) {
        s.Control |= 0x80;
        if (LatchedVoice < 0) LatchedVoice = v;  // the chip shows one voice at a time
        IrqCheckPending = true;
    }
    if (s.Control & 0x03) {
        // stopped: the position stays
    } else if (reached) {
        if (s.Control & 0x08) {
            if (s.Control & 0x10) {
                next = down ? s.Start + (s.Start - next) : s.End - (next - s.End);
                s.Control ^= 0x40;
            } else {
                next = down ? s.End - (s.Start - next) : s.Start + (next - s.End);
            }
            s.Position = next & kPositionMask;
        } else if (s.RampControl & 0x04) {
            s.Position = next;  // rollover: on past the end
        } else {
            s.Control |= 0x01;  // stops at its last position in range
        }
    } else {
        s.Position = next;
    }
}

// The ramp's step at the end of frame `frame`: I on this voice's update frames (every 1, 8, 64
// or 512 frames, staggered by the voice number), nothing on the others, and on every frame the
// bound test.
void Gf1::RampStep(int v, uint32_t frame) {
    Voice& s = VoiceRegs[v];
    int rampStep = IsRampUpdate(s, v, frame) ? (s.RampRate & 0x3F) : 0;
    bool rampDown = s.RampControl & 0x40;
    int lower = s.RampStart << 4, upper = s.RampEnd << 4;
    int volume = (rampDown ? s.Volume - rampStep : s.Volume + rampStep) & 0xFFF;
    bool bound = rampDown ? volume < lower : volume > upper;
    if (bound && (s.RampControl & 0x20)) {
        s.RampControl |= 0x80;
        if (LatchedVoice < 0) LatchedVoice = v;
        IrqCheckPending = true;
    }
    if (s.RampControl & 0x03) {
        // stopped: the volume stays
    } else if (bound) {
        if (s.RampControl & 0x08) {
            if (s.RampControl & 0x10) {
                volume = rampDown ? lower + (lower - volume) : upper - (volume - upper);
                s.RampControl ^= 0x40;
            } else {
                volume = rampDown ? upper - (lower - volume) : lower + (volume - upper);
            }
            s.Volume = uint16_t(volume & 0xFFF);
        } else {
            s.RampControl |= 0x01;  // held at its last value in range
        }
    } else {
        s.Volume = uint16_t(volume);
    }
}

// A voice with a running ramp and no IRQ, over n frames from RampFrame. The ramp is followed
// ahead first, its volume on every frame noted: stretches up to the first frame whose step
// reaches a bound are filled in at once, and the bound frame goes through the per-frame rules
// (a volume already beyond its bound reaches it on any frame, with no step); where a step could
// wrap the 12 bits of the volume, frames go through the per-frame rules one by one. The wave
// then moves through those frames in one block at the noted volumes, and on at the volume the
// ramp stands at if it stops.
void Gf1::RampVoice(int v, uint32_t frames, int32_t* left, int32_t* right) {
    Voice& s = VoiceRegs[v];
    int32_t heard[kBlockFrames + 8];  // a vector group of room past the block
    int lowest = s.Volume, highest = s.Volume;
    auto note = [&lowest, &highest](int volume) {
        lowest = std::min(lowest, volume);
        highest = std::max(highest, volume);
    };
#ifdef KYV_GF1_AVX2
    const bool vector = !PortableKernels && HasAvx2();
#endif
    uint32_t j = 0;
    while (j < frames && !(s.RampControl & 0x03)) {
        const bool down = s.RampControl & 0x40;
        const int lower = s.RampStart << 4, upper = s.RampEnd << 4, rate = s.RampRate & 0x3F;
        if (down ? lower >= rate : upper + rate <= 0xFFF) {
            // Update u (from 1) comes on frame First + (u - 1) x every and moves the volume u
            // steps; the first past the bound ends the stretch.
            RampStretch stretch;
            stretch.Volume = s.Volume;
            stretch.Rate = down ? -rate : rate;
            stretch.Shift = 3 * (s.RampRate >> 6);
            const uint32_t mask = (1u << stretch.Shift) - 1;
            stretch.First = (mask + 1 - ((RampFrame + j + uint32_t(v)) & mask)) & mask;
            const int room = down ? s.Volume - lower : upper - s.Volume;
            const uint64_t boundAt = room < 0    ? 0
                                     : rate == 0 ? UINT64_MAX
                                                 : stretch.First + (uint64_t(room / rate) << stretch.Shift);
            const uint32_t m = uint32_t(std::min<uint64_t>(frames - j, boundAt));
            if (m > 0) {
#ifdef KYV_GF1_AVX2
                if (vector) FillStretchAvx2(stretch, m, heard + j);
                else
#endif
                    FillStretch(stretch, m, heard + j);
                note(stretch.Volume);
                note(stretch.HeardAt(m - 1));
                s.Volume = uint16_t(stretch.HeardAt(m));
                j += m;
                if (j == frames) break;
            }
        }
        heard[j] = s.Volume;
        note(s.Volume);
        RampStep(v, RampFrame + j);
        ++j;
    }
    if (j > 0) {
        Gf1RampVolumes ramp;
        ramp.Heard = heard;
        ramp.Lowest = lowest;
        ramp.Highest = highest;
        ramp.AttLeft = SideAttenuation(s.Pan, false);
        ramp.AttRight = SideAttenuation(s.Pan, true);
        BlockVoice(v, j, left, right, &ramp);
    }
    if (j < frames) BlockVoice(v, frames - j, left + j, right + j);  // the ramp has stopped
}

// A voice that raises no IRQ over n frames, at its standing volume or at the volumes its ramp
// was followed to (`ramp`): runs of frames that reach no bound are mixed with a fixed step; the
// frame that reaches one goes through the per-frame wave rules. The ramp's own steps are the
// caller's.
void Gf1::BlockVoice(int v, uint32_t frames, int32_t* left, int32_t* right, const Gf1RampVolumes* ramp) {
    Voice& s = VoiceRegs[v];
    Gain l, r;  // the standing gains, where no ramp moves the volume
    if (!ramp) {
        l = GainOf(SideVolume(s.Volume, s.Pan, false));
        r = GainOf(SideVolume(s.Volume, s.Pan, true));
    }
    const uint8_t* mem = Memory.data();
    uint32_t j = 0;
    while (j < frames) {
        if (s.Control & 0x03) {  // stopped: one sample value for the whole block
            int32_t x = Sample(s, s.Position);
            if (ramp) {
                for (; j < frames; ++j) {
                    const Gain gl = SideGain(ramp->Heard[j], ramp->AttLeft), gr = SideGain(ramp->Heard[j], ramp->AttRight);
                    left[j] += (x * gl.Factor) >> gl.Shift;
                    right[j] += (x * gr.Factor) >> gr.Shift;
                }
                return;
            }
            int32_t yl = (x * l.Factor) >> l.Shift, yr = (x * r.Factor) >> r.Shift;
            if (yl | yr)
                for (; j < frames; ++j) {
                    left[j] += yl;
                    right[j] += yr;
                }
            return;
        }
        uint32_t step = s.Frequency >> 1;
        bool down = s.Control & 0x40;
        // Frames before the one that reaches the bound; the division only near the bound.
        uint32_t rest = frames - j, run;
        uint64_t travel = uint64_t(rest) * step;
        if (!down) {
            run = s.Position > s.End ? 0
                  : s.Position + travel <= s.End ? rest
                                                 : uint32_t(std::min<uint64_t>(rest, (s.End - s.Position) / step));
        } else {
            run = s.Position < s.Start ? 0
                  : travel <= s.Position - s.Start ? rest
                                                   : uint32_t(std::min<uint64_t>(rest, (s.Position - s.Start) / step));
        }
        bool is16 = s.Control & 0x04;
        if (run > 0 && is16) {
            // End the run before the first address whose second tap wraps to its bank's start
            // (address bits 16..0 all ones); the per-frame rules take that frame.
            uint32_t a = s.Position >> 9;
            uint64_t moved = uint64_t(run - 1) * step;
            if (!down) {
                uint32_t wrap = a | 0x1FFFF;
                if (((s.Position + moved) >> 9) >= wrap) {
                    uint64_t wrapAt = uint64_t(wrap) * 512;
                    run = step == 0 || s.Position >= wrapAt ? 0
                                                            : uint32_t(std::min<uint64_t>(run, (wrapAt - s.Position + step - 1) / step));
                }
            } else if ((a & 0x1FFFF) == 0x1FFFF) {
                run = 0;
            } else if (a >= 0x20000) {
                uint64_t firstGood = uint64_t(a & ~0x1FFFFu) * 512;  // the address after the wrapping one
                if (s.Position - moved < firstGood)
                    run = uint32_t(std::min<uint64_t>(run, (s.Position - firstGood) / step + 1));
            }
        }
        if (run > 0) {
#ifdef KYV_GF1_AVX2
            if (!PortableKernels && HasAvx2()) {
                int32_t signedStep = down ? -int32_t(step) : int32_t(step);
                if (ramp) {
                    const bool quiet = ramp->Lowest < std::max(ramp->AttLeft, ramp->AttRight);
                    auto* kernel = is16 ? (quiet ? MixRunAvx2<true, true, true> : MixRunAvx2<true, true, false>)
                                        : (quiet ? MixRunAvx2<false, true, true> : MixRunAvx2<false, true, false>);
                    kernel(mem, s.Position, signedStep, run, l, r, *ramp, j, left + j, right + j);
                } else if (is16) {
                    MixRunAvx2<true, false>(mem, s.Position, signedStep, run, l, r, {}, 0, left + j, right + j);
                } else {
                    MixRunAvx2<false, false>(mem, s.Position, signedStep, run, l, r, {}, 0, left + j, right + j);
                }
                s.Position = down ? s.Position - run * step : s.Position + run * step;
                j += run;
                continue;
            }
#endif
            int16_t x[kBlockFrames];
            if (is16) {
                if (down) InterpolateRun<true, true>(mem, s.Position, step, run, x);
                else InterpolateRun<true, false>(mem, s.Position, step, run, x);
            } else {
                if (down) InterpolateRun<false, true>(mem, s.Position, step, run, x);
                else InterpolateRun<false, false>(mem, s.Position, step, run, x);
            }
            if (ramp) {
                Accumulate(x, run, ramp->Heard + j, ramp->AttLeft, left + j);
                Accumulate(x, run, ramp->Heard + j, ramp->AttRight, right + j);
            } else {
                Accumulate(x, run, l, left + j);
                Accumulate(x, run, r, right + j);
            }
            s.Position = down ? s.Position - run * step : s.Position + run * step;
            j += run;
        }
        if (j < frames) {
            FrameWave(v, ramp ? uint16_t(ramp->Heard[j]) : s.Volume, left[j], right[j]);
            ++j;
        }
    }
}

}  // namespace pc
