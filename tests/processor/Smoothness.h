#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// What a listener hears as a click or a gap in a steady tone: the largest step
// from one sample to the next, and the longest run of samples that are
// (nearly) silent.
namespace Smoothness
{
struct Measure
{
    float largestStep = 0.0f;
    size_t longestSilence = 0;
};

// Over [from, to) of a signal.
inline Measure of (const std::vector<float>& x, size_t from, size_t to)
{
    constexpr float silent = 1.0e-3f;
    Measure m;
    size_t run = 0;
    for (size_t i = from; i < to && i < x.size(); ++i)
    {
        if (i > from)
            m.largestStep = std::max (m.largestStep, std::abs (x[i] - x[i - 1]));
        run = std::abs (x[i]) < silent ? run + 1 : 0;
        m.longestSilence = std::max (m.longestSilence, run);
    }
    return m;
}

// A sine at a level, as float samples.
inline std::vector<float> sine (size_t length, double hz, double rate, float level)
{
    std::vector<float> v (length);
    for (size_t i = 0; i < length; ++i)
        v[i] = level * (float) std::sin (2.0 * M_PI * hz * (double) i / rate);
    return v;
}
} // namespace Smoothness
