#include "shared/HalfbandStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double pi = 3.141592653589793;

// The modified Bessel function of order zero, from its power series.
double besselI0 (double x) noexcept
{
    const double quarterSquare = x * x * 0.25;
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 100 && term > sum * 1.0e-18; ++k)
    {
        term = term * quarterSquare / ((double) k * (double) k);
        sum += term;
    }
    return sum;
}
} // namespace

void HalfbandStage::design (int pairs, double beta) noexcept
{
    numPairs = std::clamp (pairs, 1, maxPairs);

    // Tap c + d of the ideal half-band (centre c) is sin (pi d / 2) / (pi d):
    // zero for even d, +-1 / (pi d) for odd d = 2j + 1. The Kaiser window
    // spans the 4 * pairs - 1 taps, out to d = 2 * pairs - 1.
    const double halfLength = 2.0 * numPairs - 1.0;
    const double windowScale = 1.0 / besselI0 (beta);
    std::array<double, maxPairs> side {};
    double sum = 0.0;
    for (int j = 0; j < numPairs; ++j)
    {
        const double d = 2.0 * j + 1.0;
        const double r = d / halfLength;
        const double window = besselI0 (beta * std::sqrt (1.0 - r * r)) * windowScale;
        side[(size_t) j] = (j % 2 == 0 ? 1.0 : -1.0) / (pi * d) * window;
        sum += side[(size_t) j];
    }

    // With the side taps summing to 1/4 on each side the filter passes 0 Hz
    // at exactly unity, in both phases of the doubled rate.
    for (int j = 0; j < maxPairs; ++j)
    {
        const double tap = j < numPairs ? side[(size_t) j] * (0.25 / sum) : 0.0;
        taps[(size_t) j] = (float) tap;
        upTaps[(size_t) j] = (float) (2.0 * tap);
    }

    reset();
}

void HalfbandStage::reset() noexcept
{
    for (auto& c : channels)
    {
        c.upInput.fill (0.0f);
        c.downEven.fill (0.0f);
        c.downOdd.fill (0.0f);
    }
}

void HalfbandStage::pairSums (const float* x, const float* coefficients, float* out, int n) const noexcept
{
    std::fill (out, out + n, 0.0f);

    // Tap by tap over the whole block: each sum adds its terms in the same
    // order, nearest the centre first, whatever width the loop runs at.
    for (int j = 0; j < numPairs; ++j)
    {
        const float c = coefficients[j];
        const float* newer = x - numPairs + 1 + j;
        const float* older = x - numPairs - j;
        for (int p = 0; p < n; ++p)
            out[p] += c * (newer[p] + older[p]);
    }
}

void HalfbandStage::keepHistory (Line& line, int n) const noexcept
{
    // The sums reach back 2 * pairs - 1 samples before the block.
    const int keep = 2 * numPairs;
    std::memmove (line.data() + historyEnd - keep, line.data() + historyEnd + n - keep, sizeof (float) * (size_t) keep);
}

void HalfbandStage::up (int channel, const float* in, float* out, int n) noexcept
{
    auto& state = channels[(size_t) channel];
    float* x = state.upInput.data() + historyEnd;
    std::copy (in, in + n, x);

    std::array<float, maxSamples> sums;
    pairSums (x, upTaps.data(), sums.data(), n);

    // The even outputs are the filtered ones; the odd ones meet the centre tap
    // only, which (doubled) passes the input delayed by pairs - 1 samples.
    for (int p = 0; p < n; ++p)
    {
        out[2 * p] = sums[(size_t) p];
        out[2 * p + 1] = x[p - numPairs + 1];
    }

    keepHistory (state.upInput, n);
}

void HalfbandStage::down (int channel, const float* in, float* out, int n) noexcept
{
    auto& state = channels[(size_t) channel];
    float* even = state.downEven.data() + historyEnd;
    float* odd = state.downOdd.data() + historyEnd;
    for (int q = 0; q < n; ++q)
    {
        even[q] = in[2 * q];
        odd[q] = in[2 * q + 1];
    }

    std::array<float, maxSamples> sums;
    pairSums (even, taps.data(), sums.data(), n);

    // The odd samples meet the centre tap (1/2) only.
    for (int q = 0; q < n; ++q)
        out[q] = sums[(size_t) q] + 0.5f * odd[q - numPairs];

    keepHistory (state.downEven, n);
    keepHistory (state.downOdd, n);
}
