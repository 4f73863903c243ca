#pragma once

#include "engine/Biquad.h"

// The two Butterworth cascades of a Linkwitz-Riley crossover, for any stage
// type with process(): Biquads here, both channels' stages side by side in
// the engine's block path, so that both run the very same split.
template <typename Stage>
struct LinkwitzRileyStages
{
    Stage lp1, lp2, hp1, hp2;

    template <typename V>
    void split (V x, V& low, V& high) noexcept
    {
        low = lp2.process (lp1.process (x));
        high = hp2.process (hp1.process (x));
    }

    template <typename V>
    V allpass (V x) noexcept
    {
        V low, high;
        split (x, low, high);
        return low + high;
    }
};

// A 4th-order Linkwitz-Riley crossover: two Butterworth low-pass stages and two
// Butterworth high-pass stages in cascade. low + high has flat magnitude and the
// phase of a 2nd-order allpass at the crossover frequency, which is what
// allpass() returns: a band that skips a split gets the same phase shift from an
// allpass set to the same frequency. A new section passes signal unchanged.
struct CrossoverSection : LinkwitzRileyStages<Biquad>
{
    void setup (double frequency, double sampleRate) noexcept;

    void reset() noexcept;

    // Zeroes each state value whose magnitude is below 1e-16, so that decaying
    // states do not linger as denormals.
    void flushDenormals() noexcept;

    bool stateIsFinite() const noexcept;
};
