#pragma once

#include "engine/Biquad.h"

// A 4th-order Linkwitz-Riley crossover: two Butterworth low-pass stages and two
// Butterworth high-pass stages in cascade. low + high has flat magnitude and the
// phase of a 2nd-order allpass at the crossover frequency, which is what
// allpass() returns: a band that skips a split gets the same phase shift from an
// allpass set to the same frequency. A new section passes signal unchanged.
struct CrossoverSection
{
    Biquad lp1, lp2, hp1, hp2;

    void setup (double frequency, double sampleRate) noexcept;

    void split (double x, double& low, double& high) noexcept
    {
        low = lp2.process (lp1.process (x));
        high = hp2.process (hp1.process (x));
    }

    double allpass (double x) noexcept
    {
        double low, high;
        split (x, low, high);
        return low + high;
    }

    void reset() noexcept;

    // Zeroes each state value whose magnitude is below 1e-16, so that decaying
    // states do not linger as denormals.
    void flushDenormals() noexcept;

    bool stateIsFinite() const noexcept;
};
