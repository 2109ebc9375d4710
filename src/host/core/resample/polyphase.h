// A polyphase windowed-sinc converter for rates in a small whole ratio: the card's 617,400 / N Hz
// to 44.1 kHz is N / 14 (at most 32 filter phases), to 48 kHz 80 N / 1029 (at most 2,560).
// Every phase's taps are worked out once, so an output frame costs one dot product per side.
//
// The filter, at each ratio: flat within 0.02 dB up to 87.5% of the lower rate's half (18 kHz of
// the card's 20.58 kHz at 15 voices), and about 90 dB down from 55% of the lower rate on, where
// the image of a tone at 45% lands (measured in bench/bench_resampler). Output is delay-free and as
// long as the input, like the other back ends: a frame at output time t is the filter centred on
// input time t.
#pragma once
#include <cstdint>
#include <memory>

#include "host/core/resampler.h"

namespace host {

// Null when the reduced ratio needs too many phases (a table beyond about 1 MB): the caller then
// uses the build's general back end.
std::unique_ptr<RateConverter> MakePolyphaseConverter(uint32_t inNum, uint32_t inDen, uint32_t outRateHz);

}  // namespace host
