#pragma once

// One second-order filter stage in transposed direct form II. Coefficients are
// stored already divided by a0. A new stage is the identity.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    double process (double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void resetState() noexcept { s1 = 0.0; s2 = 0.0; }
};

// Audio-EQ-cookbook high shelf (slope 1) at corner f0 with gain gainDb.
// Writes the coefficients into the stage and clears its state. At 0 dB the
// stage is the identity.
void setHighShelf (Biquad& stage, double f0, double sampleRate, double gainDb) noexcept;

// The same coefficients, written into a running stage: its state is kept, so a
// gain change while audio plays continues the filter instead of restarting it
// from silence (which would put a one-sample step into the output).
void setHighShelfCoefficients (Biquad& stage, double f0, double sampleRate, double gainDb) noexcept;
