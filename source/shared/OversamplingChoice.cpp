/*
 * Settles which oversampling factor runs: values are checked against Oversampler::factors, an
 * offline choice of 0 defers to playback, and runs() takes the factor asked for, capped by the
 * largest one whose raised rate fits maxEngineRate.
 */
#include "shared/OversamplingChoice.h"

#include "shared/Oversampler.h"

#include <algorithm>

bool OversamplingChoice::isFactor (int factor) noexcept
{
    return std::find (Oversampler::factors.begin(), Oversampler::factors.end(), factor) != Oversampler::factors.end();
}

bool OversamplingChoice::isOfflineChoice (int choice) noexcept
{
    // 1 is not an offline choice, so from() turns it into 0, the same as playback.
    return choice == 0 || (choice > 1 && isFactor (choice));
}

OversamplingChoice OversamplingChoice::from (int playbackValue, int offlineValue) noexcept
{
    return { isFactor (playbackValue) ? playbackValue : 1, isOfflineChoice (offlineValue) ? offlineValue : 0 };
}

int OversamplingChoice::nearestFactor (float value) noexcept
{
    // Thresholds lie halfway between neighbours: 2.9 gives 2, 3.0 gives 4.
    return value < 1.5f ? 1 : value < 3.0f ? 2 : value < 6.0f ? 4 : 8;
}

int OversamplingChoice::largestFactorFor (double hostRate) noexcept
{
    // Negated, so not-a-number fails too.
    if (! (hostRate > 0.0))
        return 1;

    // Largest first: at 96000, 8x (768000) is too high, 4x (384000) fits, so 4.
    for (auto f = Oversampler::factors.rbegin(); f != Oversampler::factors.rend(); ++f)
        if (hostRate * *f <= Oversampler::maxEngineRate)
            return *f;
    // A host rate above maxEngineRate still runs at 1x.
    return 1;
}

int OversamplingChoice::usableFactor (int factor, double hostRate) noexcept
{
    return isFactor (factor) ? std::min (factor, largestFactorFor (hostRate)) : 1;
}

int OversamplingChoice::asked (bool offlineRender) const noexcept
{
    return offlineRender && offline != 0 ? offline : playback;
}

int OversamplingChoice::runs (double hostRate, bool offlineRender) const noexcept
{
    return usableFactor (asked (offlineRender), hostRate);
}
