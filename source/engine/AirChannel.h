#pragma once

#include "engine/CrossoverSection.h"

#include <array>

// Everything one channel remembers from sample to sample. The two channels are
// processed independently; there is no stereo link.
struct AirChannel
{
    // [0] split at 80 Hz, [1] split at 3 kHz, [2] split at 9 kHz,
    // [3] allpass at 3 kHz, [4] allpass at 9 kHz, [5] allpass at 9 kHz.
    std::array<CrossoverSection, 6> sections {};
    std::array<double, 4> env {};  // peak envelope of each band, linear
    double levelEnv = 0.0;         // average-absolute level of the band sum ("Mod" leveller)
    double levellerGainDb = 0.0;   // smoothed leveller gain, never above 0 dB
    double presenceMs = 0.0;       // mean square of band 2's biased saturator
    double sharedMs = 0.0;         // mean square shared by every tanh saturator call
    Biquad shelf;                  // 12 kHz high shelf

    // Clears every state value and keeps all coefficients.
    void resetState() noexcept;

    bool stateIsFinite() const noexcept;
};

struct BandCurve
{
    double offsetDb;
    double ratio;
};
