/*
 * Builds and maintains the crossover's four Biquad stages. setup computes one Butterworth low-pass
 * and one high-pass coefficient set, copies each into both stages of its cascade with a1 and a2
 * shared by all four, and then clears all state. reset, flushDenormals and stateIsFinite touch
 * only the state values.
 */
#include "engine/CrossoverSection.h"

#include <cmath>
#include <initializer_list>

void CrossoverSection::setup (double frequency, double sampleRate) noexcept
{
    const double w = frequency * 6.283185307179586 / sampleRate;
    const double c = std::cos (w);
    const double alpha = std::sin (w) / 1.4142135623730951;
    // This alpha is the cookbook one for Q = 1/sqrt 2, the Butterworth value; two such stages in
    // series give the Linkwitz-Riley slope.
    const double a0 = 1.0 + alpha;

    const double lowB0 = (1.0 - c) * 0.5 / a0;
    const double lowB1 = (1.0 - c) / a0;
    const double highB0 = (1.0 + c) * 0.5 / a0;
    const double highB1 = -(1.0 + c) / a0;
    const double a1 = -2.0 * c / a0;
    const double a2 = (1.0 - alpha) / a0;

    for (Biquad* stage : { &lp1, &lp2 })
    {
        stage->b0 = lowB0;
        stage->b1 = lowB1;
        stage->b2 = lowB0;
    }

    for (Biquad* stage : { &hp1, &hp2 })
    {
        stage->b0 = highB0;
        stage->b1 = highB1;
        stage->b2 = highB0;
    }

    for (Biquad* stage : { &lp1, &lp2, &hp1, &hp2 })
    {
        stage->a1 = a1;
        stage->a2 = a2;
        stage->resetState();
    }
}

void CrossoverSection::reset() noexcept
{
    for (Biquad* stage : { &lp1, &lp2, &hp1, &hp2 })
        stage->resetState();
}

void CrossoverSection::flushDenormals() noexcept
{
    for (Biquad* stage : { &lp1, &lp2, &hp1, &hp2 })
    {
        if (std::abs (stage->s1) < 1e-16) stage->s1 = 0.0;
        if (std::abs (stage->s2) < 1e-16) stage->s2 = 0.0;
    }
}

bool CrossoverSection::stateIsFinite() const noexcept
{
    // Coefficients are not checked; the first NaN or infinite state value returns false.
    for (const Biquad* stage : { &lp1, &lp2, &hp1, &hp2 })
        if (! std::isfinite (stage->s1) || ! std::isfinite (stage->s2))
            return false;

    return true;
}
