#include "processor/Oversampler.h"

#include <algorithm>

namespace
{
// Side-tap pairs of the three octaves' filters (2x, 4x, 8x). The first keeps
// 0..20 kHz flat within 0.01 dB at a host rate of 44.1 kHz (0.001 dB at
// 48 kHz) and stops from 0.273 of its raised rate on (26.2 kHz at 48 kHz),
// so nothing the engine makes folds back below 20 kHz. The octaves above only have to keep what
// the first one passes and stop its images, which wide transitions do with
// few taps.
constexpr std::array<int, 3> stagePairs { 32, 7, 5 };

// Stop-band attenuation of every filter, and the Kaiser window shape for it.
constexpr double stopbandDb = 100.0;
constexpr double kaiserBeta = 0.1102 * (stopbandDb - 8.7);

constexpr int stagesFor (int factor) { return factor >= 8 ? 3 : factor >= 4 ? 2 : factor >= 2 ? 1 : 0; }

// The filters' delay in samples of the raised rate: each octave delays by
// 2 * pairs - 1 samples of its higher rate on the way up and as much on the
// way down; that octave's samples are 2^(stages - octave) raised samples.
constexpr int raisedDelayOf (int factor)
{
    const int stages = stagesFor (factor);
    int delay = 0;
    for (int s = 0; s < stages; ++s)
        delay += 2 * (2 * stagePairs[(size_t) s] - 1) * (1 << (stages - 1 - s));
    return delay;
}

constexpr int latencyFor (int factor)
{
    return factor > 1 ? (raisedDelayOf (factor) + factor - 1) / factor : 0;
}
} // namespace

bool Oversampler::isFactor (int factor) noexcept
{
    return std::find (factors.begin(), factors.end(), factor) != factors.end();
}

int Oversampler::largestFactorFor (double hostRate) noexcept
{
    if (! (hostRate > 0.0))
        return 1;

    for (auto f = factors.rbegin(); f != factors.rend(); ++f)
        if (hostRate * *f <= maxEngineRate)
            return *f;
    return 1;
}

int Oversampler::usableFactor (int factor, double hostRate) noexcept
{
    return isFactor (factor) ? std::min (factor, largestFactorFor (hostRate)) : 1;
}

int Oversampler::latencyOf (int factor) noexcept
{
    return isFactor (factor) ? latencyFor (factor) : 0;
}

int Oversampler::numStagesFor (int factor) noexcept
{
    return stagesFor (factor);
}

int Oversampler::paddingOf (int factor) noexcept
{
    return latencyOf (factor) * factor - raisedDelayOf (factor);
}

Oversampler::Oversampler() noexcept
{
    static_assert (latencyFor (8) <= 128 && latencyFor (4) <= 128 && latencyFor (2) <= 128,
                   "the bypass delay holds the whole latency");
    for (size_t s = 0; s < stages.size(); ++s)
        stages[s].design (stagePairs[s], kaiserBeta);
}

void Oversampler::prepare (AirEngine& engine, double hostRate, int factor) noexcept
{
    activeFactor = usableFactor (factor, hostRate);
    rate = hostRate;

    // At 1x this is the engine's own preparation at the host's rate, exactly.
    engine.prepare (hostRate * activeFactor);

    for (auto& stage : stages)
        stage.reset();
    for (auto& p : padding)
        p.setLength (paddingOf (activeFactor));
    for (auto& d : dry)
        d.setLength (latencyOf (activeFactor));
}

void Oversampler::upsample (int channel, const float* in, int n) noexcept
{
    // The octaves alternate between the two buffers so that the last one
    // lands in raised.
    const int numStages = numStagesFor (activeFactor);
    auto* toRaised = raised[(size_t) channel].data();
    auto* toBetween = between[(size_t) channel].data();
    const float* source = in;
    for (int s = 0; s < numStages; ++s)
    {
        float* target = (numStages - 1 - s) % 2 == 0 ? toRaised : toBetween;
        stages[(size_t) s].up (channel, source, target, n);
        source = target;
        n *= 2;
    }
    padding[(size_t) channel].process (toRaised, toRaised, n);
}

void Oversampler::downsample (int channel, float* out, int n) noexcept
{
    const int numStages = numStagesFor (activeFactor);
    auto* toRaised = raised[(size_t) channel].data();
    auto* toBetween = between[(size_t) channel].data();
    const float* source = toRaised;
    int octaveSamples = n << (numStages - 1);
    for (int s = numStages - 1; s >= 0; --s)
    {
        float* target = s == 0 ? out : ((numStages - 1 - s) % 2 == 0 ? toBetween : toRaised);
        stages[(size_t) s].down (channel, source, target, octaveSamples);
        source = target;
        octaveSamples /= 2;
    }
}

void Oversampler::process (AirEngine& engine, float* left, float* right, int numSamples) noexcept
{
    if (activeFactor == 1)
    {
        engine.process (left, right, numSamples);
        return;
    }

    if (left == nullptr || numSamples <= 0)
        return;

    const int numChannels = right != nullptr ? 2 : 1;
    float* const io[2] { left, right };
    std::array<std::array<float, chunk>, 2> delayedInput;

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            upsample (ch, io[ch] + start, n);
            dry[(size_t) ch].process (io[ch] + start, delayedInput[(size_t) ch].data(), n);
        }

        engine.process (raised[0].data(), numChannels > 1 ? raised[1].data() : nullptr, n * activeFactor);

        // While bypassed the engine and the filters run on, and the input
        // goes out delayed by the same latency.
        for (int ch = 0; ch < numChannels; ++ch)
        {
            downsample (ch, io[ch] + start, n);
            if (engine.params.bypass)
                std::copy_n (delayedInput[(size_t) ch].data(), n, io[ch] + start);
        }
    }
}

void Oversampler::processBypassed (float* left, float* right, int numSamples) noexcept
{
    if (activeFactor == 1 || left == nullptr || numSamples <= 0)
        return;

    const int numChannels = right != nullptr ? 2 : 1;
    float* const io[2] { left, right };
    std::array<float, chunk> discarded;

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            upsample (ch, io[ch] + start, n);
            downsample (ch, discarded.data(), n);
            dry[(size_t) ch].process (io[ch] + start, io[ch] + start, n);
        }
    }
}

template <int capacity>
void Oversampler::Delay<capacity>::setLength (int samples) noexcept
{
    length = std::clamp (samples, 0, capacity);
    position = 0;
    ring.fill (0.0f);
}

template <int capacity>
void Oversampler::Delay<capacity>::process (const float* in, float* out, int n) noexcept
{
    if (length == 0)
    {
        if (in != out)
            std::copy_n (in, n, out);
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const float x = in[i];
        out[i] = ring[(size_t) position];
        ring[(size_t) position] = x;
        if (++position == length)
            position = 0;
    }
}
