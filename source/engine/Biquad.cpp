/*
 * Computes Audio-EQ-cookbook high-shelf coefficients, normalized by a0, into a Biquad;
 * setHighShelf is setHighShelfCoefficients followed by clearing the stage's state.
 */
#include "engine/Biquad.h"

#include <cmath>

void setHighShelf (Biquad& stage, double f0, double sampleRate, double gainDb) noexcept
{
    setHighShelfCoefficients (stage, f0, sampleRate, gainDb);
    stage.resetState();
}

void setHighShelfCoefficients (Biquad& stage, double f0, double sampleRate, double gainDb) noexcept
{
    // The operations are written in the order that defines the last bits of
    // the coefficients; keep it.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w = 6.283185307179586 * f0 / sampleRate;
    const double c = std::cos (w);
    // With slope 1, the cookbook's alpha reduces to sin(w) / sqrt 2.
    const double alpha = std::sin (w) / 1.4142135623730951;
    const double beta = alpha * 2.0 * std::sqrt (A);

    const double a0 = (A + 1.0) - (A - 1.0) * c + beta;
    // Example: gainDb 0 gives A = 1, so b0 = a0 / a0 = 1, and b1 and b2 equal a1 and a2, so the
    // stage passes signal unchanged.
    stage.b0 = A * ((A + 1.0) + (A - 1.0) * c + beta) / a0;
    stage.b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0;
    stage.b2 = A * ((A + 1.0) + (A - 1.0) * c - beta) / a0;
    stage.a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c) / a0;
    stage.a2 = ((A + 1.0) - (A - 1.0) * c - beta) / a0;
}
