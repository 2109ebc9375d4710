#include "pc/gf1_mixer.h"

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
constexpr uint32_t kBlockFrames = 512;  // what the card asks for at most at once (11.6 ms at 14 voices)

}  // namespace

// The volume a ramping voice is heard at on each frame of a block, by the ramp's rules, with the
// lowest and highest of them and each side's pan attenuation (beyond any volume when silent).
struct Gf1RampVolumes {
    const int32_t* Heard = nullptr;  // frame j of the block; readable a whole vector group past it
    int Lowest = 0, Highest = 0;
    int AttLeft = 0, AttRight = 0;
};

namespace {

// --- Gains and samples ---------------------------------------------------------------------

// Pan attenuation in 16ths of a volume step, by pan 0..14; index 15 is silence.
constexpr int kPanAttenuation[15] = {0, 2, 4, 6, 8, 9, 12, 14, 16, 21, 25, 30, 38, 46, 64};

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
    uint32_t p0 = Gf1WordPhysical(a), p1 = Gf1WordPhysical((a + 1) & kAddressMask);
    int32_t s0 = int16_t(mem[p0] | (mem[p0 + 1] << 8));
    int32_t s1 = int16_t(mem[p1] | (mem[p1 + 1] << 8));
    return ((s0 * (256 - f)) >> 8) + ((s1 * f) >> 8);
}

// --- Block kernels, portable ------------------------------------------------------------------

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
            uint32_t p = Gf1WordPhysical(a);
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

// Both sides' products at standing gains into their sums, in one pass. kStart: the sums start
// from `start` rather than from what the accumulators hold.
template <bool kStart = false>
void Accumulate(const int16_t* __restrict x, uint32_t n, Gain l, Gain r, int32_t* __restrict left,
                int32_t* __restrict right, Gf1Levels start = {}) {
    if (l.Factor == 0 && r.Factor == 0) {  // silent: nothing to add
        if (kStart) {
            std::fill(left, left + n, start.Left);
            std::fill(right, right + n, start.Right);
        }
        return;
    }
    for (uint32_t j = 0; j < n; ++j) {
        const int32_t v = x[j];
        left[j] = (kStart ? start.Left : left[j]) + ((v * l.Factor) >> l.Shift);
        right[j] = (kStart ? start.Right : right[j]) + ((v * r.Factor) >> r.Shift);
    }
}

// The same at the volumes a ramp was followed to.
template <bool kStart = false>
void Accumulate(const int16_t* __restrict x, uint32_t n, const Gf1RampVolumes& ramp, uint32_t from,
                int32_t* __restrict left, int32_t* __restrict right, Gf1Levels start = {}) {
    for (uint32_t j = 0; j < n; ++j) {
        const int32_t v = x[j], heard = ramp.Heard[from + j];
        const Gain gl = SideGain(heard, ramp.AttLeft), gr = SideGain(heard, ramp.AttRight);
        left[j] = (kStart ? start.Left : left[j]) + ((v * gl.Factor) >> gl.Shift);
        right[j] = (kStart ? start.Right : right[j]) + ((v * gr.Factor) >> gr.Shift);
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

// --- Block kernels, AVX2 ----------------------------------------------------------------------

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
// below the side's attenuation). kStart: the run's sums start from `start` rather than from what
// the accumulators hold (the lanes of the last group past the run take `start` alone).
template <bool k16, bool kVarying, bool kQuiet = false, bool kStart = false>
__attribute__((target("avx2"))) void MixRunAvx2(const uint8_t* mem, uint32_t position, int32_t step, uint32_t n,
                                                Gain l, Gain r, const Gf1RampVolumes& ramp, uint32_t from, int32_t* left,
                                                int32_t* right, Gf1Levels start = {}) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i pos = _mm256_add_epi32(_mm256_set1_epi32(int32_t(position)), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(step)));
    const __m256i advance = _mm256_set1_epi32(step * 8);
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i c256 = _mm256_set1_epi32(256);
    const uint32_t wordBias = Gf1WordPhysical(position >> 9) - 2 * (position >> 9);
    // the gains when they stand: factor and shift per side
    const __m256i lf = _mm256_set1_epi32(l.Factor), rf = _mm256_set1_epi32(r.Factor);
    const __m128i ls = _mm_cvtsi32_si128(l.Shift), rs = _mm_cvtsi32_si128(r.Shift);
    // when they vary: each frame's volume, taken from the side's bias (see SideProduct)
    const int32_t* heard = ramp.Heard + from;
    const __m256i biasLeft = _mm256_set1_epi32(kSideBias + ramp.AttLeft), biasRight = _mm256_set1_epi32(kSideBias + ramp.AttRight);
    const __m256i startLeft = _mm256_set1_epi32(start.Left), startRight = _mm256_set1_epi32(start.Right);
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
        _mm256_storeu_si256(lp, _mm256_add_epi32(kStart ? startLeft : _mm256_loadu_si256(lp), yl));
        _mm256_storeu_si256(rp, _mm256_add_epi32(kStart ? startRight : _mm256_loadu_si256(rp), yr));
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

// An 8-bit run at standing gains, sixteen frames at a time, where the processor has AVX-512 with
// byte permutes: MixRunAvx2's window, one 64-byte load for the group and a byte permute in place
// of the byte shuffle, the same sums lane by lane. A voice that moves at most two samples a frame
// keeps a group's taps within 33 bytes from its lowest address (DRAM's mirror covers a load from
// the top of memory). The last group is masked: the window starts at its lowest valid lane's
// address, its missing lanes are neither read from the accumulators nor written. Returns the
// frames mixed: all of them, or none for a faster voice (MixRunAvx2 gathers). kStart as
// MixRunAvx2's.
template <bool kStart>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) uint32_t MixRun8Avx512(const uint8_t* mem, uint32_t position,
                                                                              int32_t step, uint32_t n, Gain l, Gain r,
                                                                              int32_t* left, int32_t* right,
                                                                              Gf1Levels start) {
    if (step < -1024 || step > 1024) return 0;
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512i pos = _mm512_add_epi32(_mm512_set1_epi32(int32_t(position)), _mm512_mullo_epi32(lanes, _mm512_set1_epi32(step)));
    const __m512i advance = _mm512_set1_epi32(step * 16);
    const __m512i byteMask = _mm512_set1_epi32(0xFF);
    const __m512i c256 = _mm512_set1_epi32(256);
    const __m512i lf = _mm512_set1_epi32(l.Factor), rf = _mm512_set1_epi32(r.Factor);
    const __m128i ls = _mm_cvtsi32_si128(l.Shift), rs = _mm_cvtsi32_si128(r.Shift);
    const __m512i startLeft = _mm512_set1_epi32(start.Left), startRight = _mm512_set1_epi32(start.Right);
    // bytes 1 and 3 of each lane take the taps, as the high bytes of its two halves
    constexpr __mmask64 kOddBytes = 0xAAAAAAAAAAAAAAAAull;
    // One group's products at frames j..; `low`: the lane with the lowest address (0 going up,
    // the last valid one going down).
    auto products = [&](uint32_t p0, uint32_t low, __m512i& yl, __m512i& yr)
                        __attribute__((target("avx512f,avx512bw,avx512vbmi"))) {
        const __m512i a = _mm512_srli_epi32(pos, 9);
        const __m512i f = _mm512_and_si512(_mm512_srli_epi32(pos, 1), byteMask);
        const uint32_t base = (p0 + low * uint32_t(step)) >> 9;
        const __m512i w = _mm512_loadu_si512(mem + base);
        const __m512i idx = _mm512_sub_epi32(a, _mm512_permutexvar_epi32(_mm512_set1_epi32(int32_t(low)), a));
        // byte 1 of a lane: the tap at idx; byte 3: the one after it
        const __m512i ctrl = _mm512_add_epi32(_mm512_or_si512(_mm512_slli_epi32(idx, 8), _mm512_slli_epi32(idx, 24)),
                                              _mm512_set1_epi32(0x01000000));
        const __m512i taps = _mm512_maskz_permutexvar_epi8(kOddBytes, ctrl, w);
        // (256 b0 (256 - f) + 256 b1 f) >> 8, exact
        const __m512i weights = _mm512_or_si512(_mm512_sub_epi32(c256, f), _mm512_slli_epi32(f, 16));
        const __m512i x = _mm512_srai_epi32(_mm512_madd_epi16(taps, weights), 8);
        yl = _mm512_sra_epi32(_mm512_madd_epi16(x, lf), ls);
        yr = _mm512_sra_epi32(_mm512_madd_epi16(x, rf), rs);
    };
    const uint32_t frames = n & ~15u;
    uint32_t p0 = position;
    for (uint32_t j = 0; j < frames; j += 16, p0 += uint32_t(16 * step)) {
        __m512i yl, yr;
        products(p0, step >= 0 ? 0 : 15, yl, yr);
        _mm512_storeu_si512(left + j, _mm512_add_epi32(kStart ? startLeft : _mm512_loadu_si512(left + j), yl));
        _mm512_storeu_si512(right + j, _mm512_add_epi32(kStart ? startRight : _mm512_loadu_si512(right + j), yr));
        pos = _mm512_add_epi32(pos, advance);
    }
    if (frames < n) {
        const uint32_t m = n - frames;
        const __mmask16 valid = __mmask16((1u << m) - 1);
        __m512i yl, yr;
        products(p0, step >= 0 ? 0 : m - 1, yl, yr);
        int32_t* lp = left + frames;
        int32_t* rp = right + frames;
        _mm512_mask_storeu_epi32(lp, valid, _mm512_add_epi32(kStart ? startLeft : _mm512_maskz_loadu_epi32(valid, lp), yl));
        _mm512_mask_storeu_epi32(rp, valid, _mm512_add_epi32(kStart ? startRight : _mm512_maskz_loadu_epi32(valid, rp), yr));
    }
    return n;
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

// Eight frames of both sides' sums folded into the lowest and highest seen so far.
__attribute__((target("avx2"))) inline void TakeExtremesAvx2(__m256i l, __m256i r, __m256i& lowest, __m256i& highest) {
    lowest = _mm256_min_epi32(lowest, _mm256_min_epi32(l, r));
    highest = _mm256_max_epi32(highest, _mm256_max_epi32(l, r));
}

// Whether the lowest or highest sum seen lies beyond 16 bits.
__attribute__((target("avx2"))) inline bool Beyond16Avx2(__m256i lowest, __m256i highest) {
    const __m256i beyond = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(-32768), lowest),
                                           _mm256_cmpgt_epi32(highest, _mm256_set1_epi32(32767)));
    return !_mm256_testz_si256(beyond, beyond);
}

// Whether any of the first n sums (a multiple of 8) each side lies beyond 16 bits.
__attribute__((target("avx2"))) bool BeyondAvx2(const int32_t* left, const int32_t* right, uint32_t n) {
    __m256i lowest = _mm256_setzero_si256(), highest = _mm256_setzero_si256();
    for (uint32_t j = 0; j < n; j += 8) {
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + j));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right + j));
        TakeExtremesAvx2(l, r, lowest, highest);
    }
    return Beyond16Avx2(lowest, highest);
}

// Both sides of n frames (a whole number of vector groups) set to their levels.
__attribute__((target("avx2"))) void FillAvx2(int32_t* left, int32_t* right, uint32_t n, int32_t l, int32_t r) {
    const __m256i lv = _mm256_set1_epi32(l), rv = _mm256_set1_epi32(r);
    for (uint32_t j = 0; j < n; j += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(left + j), lv);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(right + j), rv);
    }
}

// The sums of n frames (a whole number of vector groups) clamped to 16 bits and interleaved
// into `out`; whether any lay beyond 16 bits.
__attribute__((target("avx2"))) bool PackAvx2(const int32_t* left, const int32_t* right, uint32_t n, int16_t* out) {
    // a lane's words after the pack are l0 l1 l2 l3 r0 r1 r2 r3: into l0 r0 l1 r1 ...
    const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                                10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    __m256i lowest = _mm256_setzero_si256(), highest = _mm256_setzero_si256();
    for (uint32_t j = 0; j < n; j += 8) {
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + j));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right + j));
        TakeExtremesAvx2(l, r, lowest, highest);
        const __m256i lr = _mm256_shuffle_epi8(_mm256_packs_epi32(l, r), interleave);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * j), lr);
    }
    return Beyond16Avx2(lowest, highest);
}

// Of the first n sums each side (a multiple of 8), how many lie beyond 16 bits, added to
// `samples`, and the largest magnitude of any, into `peak` when one does. Every sum beyond 16 bits
// has a magnitude of at least 32768 and none within has more, so the largest of all is the
// largest of those beyond.
__attribute__((target("avx2"))) void CountBeyondAvx2(const int32_t* left, const int32_t* right, uint32_t n,
                                                     uint64_t samples[2], int64_t& peak) {
    const __m256i low = _mm256_set1_epi32(-32768), high = _mm256_set1_epi32(32767);
    __m256i countLeft = _mm256_setzero_si256(), countRight = _mm256_setzero_si256(), top = _mm256_setzero_si256();
    auto beyond = [&](__m256i x) __attribute__((target("avx2"))) {
        return _mm256_or_si256(_mm256_cmpgt_epi32(low, x), _mm256_cmpgt_epi32(x, high));  // -1 where beyond
    };
    for (uint32_t j = 0; j < n; j += 8) {
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + j));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right + j));
        countLeft = _mm256_sub_epi32(countLeft, beyond(l));
        countRight = _mm256_sub_epi32(countRight, beyond(r));
        top = _mm256_max_epi32(top, _mm256_max_epi32(_mm256_abs_epi32(l), _mm256_abs_epi32(r)));
    }
    alignas(32) int32_t lanes[3][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), countLeft);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), countRight);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), top);
    uint64_t counted[2] = {0, 0};
    int32_t largest = 0;
    for (int i = 0; i < 8; ++i) {
        counted[0] += uint32_t(lanes[0][i]);
        counted[1] += uint32_t(lanes[1][i]);
        largest = std::max(largest, lanes[2][i]);
    }
    samples[0] += counted[0];
    samples[1] += counted[1];
    if (counted[0] + counted[1] > 0) peak = std::max<int64_t>(peak, largest);
}

// PackAvx2 sixteen frames at a time, where the processor has AVX-512 with word packs.
__attribute__((target("avx512f,avx512bw"))) bool PackAvx512(const int32_t* left, const int32_t* right, uint32_t n,
                                                             int16_t* out) {
    // a 128-bit lane's words after the pack are l0 l1 l2 l3 r0 r1 r2 r3, as PackAvx2's
    const __m512i interleave =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
    __m512i lowest = _mm512_setzero_si512(), highest = _mm512_setzero_si512();
    for (uint32_t j = 0; j < n; j += 16) {
        const __m512i l = _mm512_loadu_si512(left + j), r = _mm512_loadu_si512(right + j);
        lowest = _mm512_min_epi32(lowest, _mm512_min_epi32(l, r));
        highest = _mm512_max_epi32(highest, _mm512_max_epi32(l, r));
        _mm512_storeu_si512(out + 2 * j, _mm512_shuffle_epi8(_mm512_packs_epi32(l, r), interleave));
    }
    return (_mm512_cmpgt_epi32_mask(_mm512_set1_epi32(-32768), lowest) |
            _mm512_cmpgt_epi32_mask(highest, _mm512_set1_epi32(32767))) != 0;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool HasAvx512Packs() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
}

bool HasAvx512Permutes() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi");
    return has;
}

// A run of one voice through the vector kernels: frames j .. j + n - 1 of the block, at the
// standing gains or at the volumes a ramp was followed to.
template <bool kStart>
void MixRunVectorFrom(const uint8_t* mem, uint32_t position, int32_t step, uint32_t n, bool is16, Gain l, Gain r,
                      const Gf1RampVolumes* ramp, uint32_t j, int32_t* left, int32_t* right, Gf1Levels start) {
    if (ramp) {
        const bool quiet = ramp->Lowest < std::max(ramp->AttLeft, ramp->AttRight);
        auto* kernel = is16 ? (quiet ? MixRunAvx2<true, true, true, kStart> : MixRunAvx2<true, true, false, kStart>)
                            : (quiet ? MixRunAvx2<false, true, true, kStart> : MixRunAvx2<false, true, false, kStart>);
        kernel(mem, position, step, n, l, r, *ramp, j, left + j, right + j, start);
    } else if (is16) {
        MixRunAvx2<true, false, false, kStart>(mem, position, step, n, l, r, {}, 0, left + j, right + j, start);
    } else {
        const uint32_t wide =
            HasAvx512Permutes() ? MixRun8Avx512<kStart>(mem, position, step, n, l, r, left + j, right + j, start) : 0;
        if (wide < n)
            MixRunAvx2<false, false, false, kStart>(mem, position + uint32_t(int32_t(wide) * step), step, n - wide, l, r,
                                                    {}, 0, left + j + wide, right + j + wide, start);
    }
}

// The same, the sums starting from `start`'s levels where given. Out of line, so that the
// voice's own loop stays small.
[[gnu::noinline]] void MixRunVector(const uint8_t* mem, uint32_t position, int32_t step, uint32_t n, bool is16, Gain l,
                                    Gain r, const Gf1RampVolumes* ramp, uint32_t j, int32_t* left, int32_t* right,
                                    const Gf1Levels* start) {
    if (start) MixRunVectorFrom<true>(mem, position, step, n, is16, l, r, ramp, j, left, right, *start);
    else MixRunVectorFrom<false>(mem, position, step, n, is16, l, r, ramp, j, left, right, {});
}
#endif

}  // namespace

// --- Rendering --------------------------------------------------------------------------------

void Gf1Mixer::Render(const Gf1MixMode& mode, uint32_t frames, int16_t* out) {
#ifdef KYV_GF1_AVX2
    Vector = !mode.Portable && HasAvx2();
#endif
    // room for a whole vector group past the block's end; aligned, so a vector group of frames
    // at a multiple of 8 never splits a cache line
    alignas(64) int32_t left[kBlockFrames + 8];
    alignas(64) int32_t right[kBlockFrames + 8];
    while (frames > 0) {
        uint32_t n = std::min(frames, kBlockFrames);
        if (!mode.Running) {  // voices move only while the chip runs
            std::fill(left, left + n, 0);
            std::fill(right, right + n, 0);
        } else if (mode.FrameByFrame) {
            // Frame by frame over all voices, so voice IRQs are latched in the order they come.
            std::fill(left, left + n, 0);
            std::fill(right, right + n, 0);
            for (uint32_t j = 0; j < n; ++j, ++RampFrame)
                for (uint32_t v = 0; v < mode.Voices; ++v) FrameVoice(int(v), left[j], right[j]);
        } else {
            // A voice whose wave and ramp both stand holds one value for the block: the levels
            // of all such voices are the block's starting level, one addition a block, and only
            // the others mix. The first of those starts the sums from that level as it makes
            // them; with none, the frames are the level alone.
            Gf1Levels stand;
            uint32_t moving = 0;
            for (uint32_t v = 0; v < mode.Voices; ++v)
                if (!StandingLevel(int(v), stand.Left, stand.Right)) moving |= 1u << v;
            if (moving == 0) {
                uint32_t filled = 0;
#ifdef KYV_GF1_AVX2
                if (Vector) {
                    filled = n & ~7u;
                    FillAvx2(left, right, filled, stand.Left, stand.Right);
                }
#endif
                std::fill(left + filled, left + n, stand.Left);
                std::fill(right + filled, right + n, stand.Right);
            }
            for (const Gf1Levels* start = &stand; moving != 0; moving &= moving - 1, start = nullptr) {
                const int v = std::countr_zero(moving);
                if (Voices[v].RampControl & Gf1Ramp::kHalt) BlockVoice(v, n, left, right, nullptr, start);
                else RampVoice(v, n, left, right, start);
            }
            RampFrame += n;
        }
        // The DAC and line out gate only the output.
        if (!mode.Audible) {
            std::fill(out, out + 2 * n, int16_t(0));
        } else {
            // A block with a sum beyond 16 bits has its saturated samples counted.
            uint32_t j = 0;
            bool beyond = false;
#ifdef KYV_GF1_AVX2
            if (Vector) {
                if (HasAvx512Packs()) {
                    j = n & ~15u;
                    beyond = PackAvx512(left, right, j, out);
                }
                const uint32_t groups = (n - j) & ~7u;
                beyond |= PackAvx2(left + j, right + j, groups, out + 2 * j);
                j += groups;
                for (uint32_t k = j; k < n && !beyond; ++k)
                    beyond = left[k] < -32768 || left[k] > 32767 || right[k] < -32768 || right[k] > 32767;
            } else
#endif
            {
                beyond = AnyBeyond16(left, right, n);
            }
            if (beyond) NoteSaturation(left, right, n);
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

bool Gf1Mixer::AnyBeyond16(const int32_t* left, const int32_t* right, uint32_t n) const {
    uint32_t j = 0;
    int32_t lowest = 0, highest = 0;
#ifdef KYV_GF1_AVX2
    if (Vector) {
        j = n & ~7u;
        if (BeyondAvx2(left, right, j)) return true;
    }
#endif
    for (; j < n; ++j) {
        lowest = std::min({lowest, left[j], right[j]});
        highest = std::max({highest, left[j], right[j]});
    }
    return lowest < -32768 || highest > 32767;
}

void Gf1Mixer::NoteSaturation(const int32_t* left, const int32_t* right, uint32_t n) {
    uint32_t j = 0;
#ifdef KYV_GF1_AVX2
    if (Vector) {
        j = n & ~7u;
        CountBeyondAvx2(left, right, j, Saturation.Samples, Saturation.Peak);
    }
#endif
    for (; j < n; ++j) {
        const int32_t sums[2] = {left[j], right[j]};
        for (int side = 0; side < 2; ++side) {
            const int32_t x = sums[side];
            if (x >= -32768 && x <= 32767) continue;
            ++Saturation.Samples[side];
            Saturation.Peak = std::max(Saturation.Peak, x < 0 ? -int64_t(x) : int64_t(x));
        }
    }
}

inline int32_t Gf1Mixer::Sample(const Gf1VoiceState& voice, uint32_t position) const {
    return (voice.Control & Gf1Voice::k16Bit) ? Interpolate16(Dram, position) : Interpolate8(Dram, position);
}

bool Gf1Mixer::StandingLevel(int v, int32_t& left, int32_t& right) {
    const Gf1VoiceState& s = Voices[v];
    if (!(s.Control & Gf1Voice::kHalt) || !(s.RampControl & Gf1Ramp::kHalt)) return false;
    // As a stopped voice mixes in BlockVoice; the gains only when the volume, the pan or the
    // sample value differ from the last block's.
    const int32_t x = Sample(s, s.Position);
    const uint64_t key = (uint64_t(uint32_t(x)) << 32) | (uint64_t(s.Volume) << 16) | (uint64_t(s.Pan) << 8) | 1;
    StandingMemo& memo = Standing[v];
    if (memo.Key != key) {
        const Gain l = GainOf(SideVolume(s.Volume, s.Pan, false)), r = GainOf(SideVolume(s.Volume, s.Pan, true));
        memo = {key, (x * l.Factor) >> l.Shift, (x * r.Factor) >> r.Shift};
    }
    left += memo.Left;
    right += memo.Right;
    return true;
}

// --- The per-frame rules ------------------------------------------------------------------------

// The ramp's update frames: every 1, 8, 64 or 512 frames, staggered by the voice number.
static bool IsRampUpdate(const Gf1VoiceState& s, int v, uint32_t frame) {
    const uint32_t every = 1u << (Gf1Ramp::kIntervalShiftPerStep * (s.RampRate >> 6));
    return ((frame + uint32_t(v)) & (every - 1)) == 0;
}

// One frame of one voice by the chip's rules: output at the current position and volume, then
// the wave step with its end and loop handling, then the ramp step. RampFrame is this frame.
void Gf1Mixer::FrameVoice(int v, int32_t& left, int32_t& right) {
    FrameWave(v, Voices[v].Volume, left, right);
    RampStep(v, RampFrame);
}

// A frame's output at `volume` and its wave step, without the ramp.
void Gf1Mixer::FrameWave(int v, uint16_t volume, int32_t& left, int32_t& right) {
    Gf1VoiceState& s = Voices[v];
    int32_t x = Sample(s, s.Position);
    Gain l = GainOf(SideVolume(volume, s.Pan, false)), r = GainOf(SideVolume(volume, s.Pan, true));
    left += (x * l.Factor) >> l.Shift;
    right += (x * r.Factor) >> r.Shift;

    uint32_t step = s.Frequency >> 1;  // 1/512 sample per frame
    bool down = s.Control & Gf1Voice::kBackward;
    uint32_t next = (down ? s.Position - step : s.Position + step) & kPositionMask;
    // Strict, fraction included; a voice running down is compared before its position wraps
    // below 0, so a loop that starts at the first address of memory turns there too.
    bool reached = down ? uint64_t(s.Position) < uint64_t(s.Start) + step : next > s.End;
    if (reached && (s.Control & Gf1Voice::kIrqEnable)) {
        s.Control |= Gf1Voice::kIrqPending;
        RaiseIrq(v);
    }
    if (s.Control & Gf1Voice::kHalt) {
        // stopped: the position stays
    } else if (reached) {
        if (s.Control & Gf1Voice::kLoop) {
            if (s.Control & Gf1Voice::kBidirectional) {
                next = down ? s.Start + (s.Start - next) : s.End - (next - s.End);
                s.Control ^= Gf1Voice::kBackward;
            } else {
                next = down ? s.End - (s.Start - next) : s.Start + (next - s.End);
            }
            s.Position = next & kPositionMask;
        } else if (s.RampControl & Gf1Ramp::kRollover) {
            s.Position = next;  // rollover: on past the end
        } else {
            s.Control |= Gf1Voice::kStopped;  // stops at its last position in range
        }
    } else {
        s.Position = next;
    }
}

// The ramp's step at the end of frame `frame`: I on this voice's update frames (every 1, 8, 64
// or 512 frames, staggered by the voice number), nothing on the others, and on every frame the
// bound test.
void Gf1Mixer::RampStep(int v, uint32_t frame) {
    Gf1VoiceState& s = Voices[v];
    int rampStep = IsRampUpdate(s, v, frame) ? (s.RampRate & Gf1Ramp::kStepMask) : 0;
    bool rampDown = s.RampControl & Gf1Ramp::kDown;
    int lower = s.RampStart << 4, upper = s.RampEnd << 4;
    int volume = (rampDown ? s.Volume - rampStep : s.Volume + rampStep) & 0xFFF;
    bool bound = rampDown ? volume < lower : volume > upper;
    if (bound && (s.RampControl & Gf1Ramp::kIrqEnable)) {
        s.RampControl |= Gf1Ramp::kIrqPending;
        RaiseIrq(v);
    }
    if (s.RampControl & Gf1Ramp::kHalt) {
        // stopped: the volume stays
    } else if (bound) {
        if (s.RampControl & Gf1Ramp::kLoop) {
            if (s.RampControl & Gf1Ramp::kBidirectional) {
                volume = rampDown ? lower + (lower - volume) : upper - (volume - upper);
                s.RampControl ^= Gf1Ramp::kDown;
            } else {
                volume = rampDown ? upper - (lower - volume) : lower + (volume - upper);
            }
            s.Volume = uint16_t(volume & 0xFFF);
        } else {
            s.RampControl |= Gf1Ramp::kStopped;  // held at its last value in range
        }
    } else {
        s.Volume = uint16_t(volume);
    }
}

// --- The block mixer ----------------------------------------------------------------------------

// A voice with a running ramp and no IRQ, over n frames from RampFrame. The ramp is followed
// ahead first, its volume on every frame noted: stretches up to the first frame whose step
// reaches a bound are filled in at once, and the bound frame goes through the per-frame rules
// (a volume already beyond its bound reaches it on any frame, with no step); where a step could
// wrap the 12 bits of the volume, frames go through the per-frame rules one by one. The wave
// then moves through those frames in one block at the noted volumes, and on at the volume the
// ramp stands at if it stops.
void Gf1Mixer::RampVoice(int v, uint32_t frames, int32_t* left, int32_t* right, const Gf1Levels* start) {
    Gf1VoiceState& s = Voices[v];
    alignas(64) int32_t heard[kBlockFrames + 8];  // a vector group of room past the block; lines whole
    int lowest = s.Volume, highest = s.Volume;
    auto note = [&lowest, &highest](int volume) {
        lowest = std::min(lowest, volume);
        highest = std::max(highest, volume);
    };
#ifdef KYV_GF1_AVX2
    const bool vector = Vector;
#endif
    uint32_t j = 0;
    while (j < frames && !(s.RampControl & Gf1Ramp::kHalt)) {
        const bool down = s.RampControl & Gf1Ramp::kDown;
        const int lower = s.RampStart << 4, upper = s.RampEnd << 4, rate = s.RampRate & Gf1Ramp::kStepMask;
        if (down ? lower >= rate : upper + rate <= 0xFFF) {
            // Update u (from 1) comes on frame First + (u - 1) x every and moves the volume u
            // steps; the first past the bound ends the stretch.
            RampStretch stretch;
            stretch.Volume = s.Volume;
            stretch.Rate = down ? -rate : rate;
            stretch.Shift = Gf1Ramp::kIntervalShiftPerStep * (s.RampRate >> 6);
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
        BlockVoice(v, j, left, right, &ramp, start);
    }
    if (j < frames) BlockVoice(v, frames - j, left + j, right + j, nullptr, start);  // the ramp has stopped
}

// A voice that raises no IRQ over n frames, at its standing volume or at the volumes its ramp
// was followed to (`ramp`): runs of frames that reach no bound are mixed with a fixed step; the
// frame that reaches one goes through the per-frame wave rules. The ramp's own steps are the
// caller's.
[[gnu::always_inline]] inline void Gf1Mixer::BlockVoice(int v, uint32_t frames, int32_t* left, int32_t* right, const Gf1RampVolumes* ramp,
                          const Gf1Levels* start) {
    Gf1VoiceState& s = Voices[v];
    Gain l, r;  // the standing gains, where no ramp moves the volume
    if (!ramp) {
        l = GainOf(SideVolume(s.Volume, s.Pan, false));
        r = GainOf(SideVolume(s.Volume, s.Pan, true));
    }
    const uint8_t* mem = Dram;
    // Where this voice is the first to write the frames, they are set to the levels first.
    auto begin = [&](uint32_t from, uint32_t to) {
        if (!start) return;
        std::fill(left + from, left + to, start->Left);
        std::fill(right + from, right + to, start->Right);
    };
    uint32_t j = 0;
    while (j < frames) {
        if (s.Control & Gf1Voice::kHalt) {  // stopped: one sample value for the whole block
            int32_t x = Sample(s, s.Position);
            if (ramp) {
                begin(j, frames);
                for (; j < frames; ++j) {
                    const Gain gl = SideGain(ramp->Heard[j], ramp->AttLeft), gr = SideGain(ramp->Heard[j], ramp->AttRight);
                    left[j] += (x * gl.Factor) >> gl.Shift;
                    right[j] += (x * gr.Factor) >> gr.Shift;
                }
                return;
            }
            int32_t yl = (x * l.Factor) >> l.Shift, yr = (x * r.Factor) >> r.Shift;
            if (start) {
                std::fill(left + j, left + frames, start->Left + yl);
                std::fill(right + j, right + frames, start->Right + yr);
            } else if (yl | yr)
                for (; j < frames; ++j) {
                    left[j] += yl;
                    right[j] += yr;
                }
            return;
        }
        uint32_t step = s.Frequency >> 1;
        bool down = s.Control & Gf1Voice::kBackward;
        uint32_t run = Gf1FramesBeforeBound(s, frames - j);
        bool is16 = s.Control & Gf1Voice::k16Bit;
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
            if (Vector) {
                const int32_t signedStep = down ? -int32_t(step) : int32_t(step);
                MixRunVector(mem, s.Position, signedStep, run, is16, l, r, ramp, j, left, right, start);
                s.Position = down ? s.Position - run * step : s.Position + run * step;
                j += run;
                continue;
            }
#endif
            alignas(64) int16_t x[kBlockFrames];
            if (is16) {
                if (down) InterpolateRun<true, true>(mem, s.Position, step, run, x);
                else InterpolateRun<true, false>(mem, s.Position, step, run, x);
            } else {
                if (down) InterpolateRun<false, true>(mem, s.Position, step, run, x);
                else InterpolateRun<false, false>(mem, s.Position, step, run, x);
            }
            if (start && ramp) Accumulate<true>(x, run, *ramp, j, left + j, right + j, *start);
            else if (start) Accumulate<true>(x, run, l, r, left + j, right + j, *start);
            else if (ramp) Accumulate(x, run, *ramp, j, left + j, right + j);
            else Accumulate(x, run, l, r, left + j, right + j);
            s.Position = down ? s.Position - run * step : s.Position + run * step;
            j += run;
        }
        if (j < frames) {
            begin(j, j + 1);
            FrameWave(v, ramp ? uint16_t(ramp->Heard[j]) : s.Volume, left[j], right[j]);
            ++j;
        }
    }
}

}  // namespace pc
