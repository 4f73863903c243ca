#include "shared/Oversampler.h"

#include "shared/OversamplingChoice.h"

#include <algorithm>
#include <cmath>

namespace
{
// Side-tap pairs of the three octaves' filters (2x, 4x, 8x). The first keeps
// 0..20 kHz flat within 0.01 dB at a host rate of 44.1 kHz (0.001 dB at
// 48 kHz) and stops by 100 dB from 0.277 of its raised rate on (26.6 kHz at
// 48 kHz, 24.4 kHz at 44.1 kHz). At 48 kHz nothing the engine makes folds
// back below 20 kHz; at 44.1 kHz what folds back between 19.7 and 20 kHz
// comes from the filter's transition and is more than 69 dB down. The octaves
// above only have to keep what the first one passes and stop its images,
// which wide transitions do with few taps.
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

// A change of factor fades out and back in over this long each: short enough
// to pass as a breath, long enough that the fade makes no click of its own.
constexpr double fadeSeconds = 0.003;
constexpr int shortestFade = 16, longestFade = 8192;

// The gain of a fade in after a fraction t of it (0..1): a smooth S from 0 to
// 1, flat at both ends; 1 - fadeIn (t) = fadeIn (1 - t), so a fade turned
// halfway continues from where it was.
constexpr double fadeIn (double t)
{
    return t * t * (3.0 - 2.0 * t);
}
} // namespace

int Oversampler::latencyOf (int factor) noexcept
{
    return OversamplingChoice::isFactor (factor) ? latencyFor (factor) : 0;
}

int Oversampler::fadeLengthAt (double hostRate) noexcept
{
    // Written to hold for any rate, a NaN included.
    const double length = std::round (hostRate * fadeSeconds);
    return length >= (double) longestFade ? longestFade : length > (double) shortestFade ? (int) length : shortestFade;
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
    static_assert (historyLength >= 2 * latencyFor (8) && historyLength >= 2 * latencyFor (4) && historyLength >= 2 * latencyFor (2),
                   "a new factor starts from more input than its filters span");
    for (size_t s = 0; s < stages.size(); ++s)
        stages[s].design (stagePairs[s], kaiserBeta);
}

void Oversampler::prepare (AirEngine& engine, double hostRate, int factor) noexcept
{
    rate = hostRate;
    fadeSamples = fadeLengthAt (hostRate);

    startFactor (engine, OversamplingChoice::usableFactor (factor, hostRate));
    wantedFactor = activeFactor;
    fade = Fade::none;
    fadePosition = 0;
    started = false;
    for (auto& h : history)
        h.fill (0.0f);
    historyPosition = 0;
    deltaPosition = deltaWanted ? fadeSamples : 0;
}

void Oversampler::startFactor (AirEngine& engine, int factor) noexcept
{
    activeFactor = factor;

    // At 1x this is the engine's own preparation at the host's rate, exactly.
    engine.prepare (rate * activeFactor);

    for (auto& stage : stages)
        stage.reset();
    for (auto& p : padding)
        p.setLength (paddingOf (activeFactor));
    for (auto& d : dry)
        d.setLength (latencyOf (activeFactor));
}

void Oversampler::change (int factor) noexcept
{
    wantedFactor = OversamplingChoice::usableFactor (factor, rate);
}

void Oversampler::remember (const float* left, const float* right, int numSamples) noexcept
{
    if (left == nullptr || numSamples <= 0)
        return;

    started = true;
    historyChannels = right != nullptr ? 2 : 1;
    const int skipped = std::max (0, numSamples - historyLength);
    const float* const in[2] { left, right };
    for (int ch = 0; ch < historyChannels; ++ch)
    {
        auto& ring = history[(size_t) ch];
        int position = historyPosition;
        for (int i = skipped; i < numSamples; ++i)
        {
            ring[(size_t) position] = in[ch][i];
            position = (position + 1) % historyLength;
        }
    }
    historyPosition = (historyPosition + numSamples - skipped) % historyLength;
}

void Oversampler::primeFromHistory (AirEngine& engine, bool bypassed) noexcept
{
    // Oldest first: the new factor hears the input as if it had been running.
    std::array<std::array<float, historyLength>, 2> past;
    for (int ch = 0; ch < historyChannels; ++ch)
    {
        const auto& ring = history[(size_t) ch];
        auto& line = past[(size_t) ch];
        std::copy (ring.begin() + historyPosition, ring.end(), line.begin());
        std::copy (ring.begin(), ring.begin() + historyPosition, line.begin() + (historyLength - historyPosition));
    }

    float* const right = historyChannels > 1 ? past[1].data() : nullptr;
    if (bypassed)
        processBypassedAtFactor (past[0].data(), right, historyLength);
    else
        processAtFactor (engine, past[0].data(), right, historyLength, false);
}

void Oversampler::followChange (AirEngine& engine, bool bypassed) noexcept
{
    // Each turn either settles or moves to a fade that settles on the next.
    for (;;)
    {
        switch (fade)
        {
            case Fade::none:
                if (wantedFactor == activeFactor)
                    return;
                if (! started)
                {
                    // Nothing has been heard yet: nothing to fade.
                    startFactor (engine, wantedFactor);
                    return;
                }
                fade = Fade::out;
                fadePosition = 0;
                return;

            case Fade::out:
                if (wantedFactor == activeFactor)
                {
                    // Asked back before the switch: fade in again from here.
                    fade = Fade::in;
                    fadePosition = fadeSamples - fadePosition;
                    continue;
                }
                if (fadePosition < fadeSamples)
                    return;
                // Silent now: the new factor starts, already full of the input.
                startFactor (engine, wantedFactor);
                primeFromHistory (engine, bypassed);
                fade = Fade::in;
                fadePosition = 0;
                return;

            case Fade::in:
                if (wantedFactor != activeFactor)
                {
                    fade = Fade::out;
                    fadePosition = fadeSamples - fadePosition;
                    continue;
                }
                if (fadePosition < fadeSamples)
                    return;
                fade = Fade::none;
                return;
        }
    }
}

void Oversampler::applyFade (float* left, float* right, int numSamples) noexcept
{
    float* const io[2] { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = (double) (fadePosition + i + 1) / (double) fadeSamples;
        const auto gain = (float) (fade == Fade::in ? fadeIn (t) : fadeIn (1.0 - t));
        for (float* channel : io)
            if (channel != nullptr)
                channel[i] *= gain;
    }
    fadePosition += numSamples;
}

void Oversampler::processChanging (AirEngine& engine, float* left, float* right, int numSamples, bool bypassed) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        followChange (engine, bypassed);
        const int n = fade == Fade::none ? numSamples - done : std::min (numSamples - done, fadeSamples - fadePosition);
        float* const l = left + done;
        float* const r = right != nullptr ? right + done : nullptr;
        remember (l, r, n);
        if (bypassed)
            processBypassedAtFactor (l, r, n);
        else
            processAtFactor (engine, l, r, n, true);
        if (fade != Fade::none)
            applyFade (l, r, n);
        done += n;
    }
    // A fade that ended with the block is settled now rather than a block later.
    followChange (engine, bypassed);
}

void Oversampler::process (AirEngine& engine, float* left, float* right, int numSamples) noexcept
{
    if (fade == Fade::none && wantedFactor == activeFactor)
    {
        remember (left, right, numSamples);
        processAtFactor (engine, left, right, numSamples, true);
    }
    else if (left != nullptr && numSamples > 0)
        processChanging (engine, left, right, numSamples, false);
}

void Oversampler::processBypassed (AirEngine& engine, float* left, float* right, int numSamples) noexcept
{
    deltaPosition = 0;
    if (fade == Fade::none && wantedFactor == activeFactor)
    {
        remember (left, right, numSamples);
        processBypassedAtFactor (left, right, numSamples);
    }
    else if (left != nullptr && numSamples > 0)
        processChanging (engine, left, right, numSamples, true);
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

void Oversampler::processAtFactor (AirEngine& engine, float* left, float* right, int numSamples, bool listening) noexcept
{
    const bool delta = listening && deltaInUse();
    if (activeFactor == 1)
    {
        if (delta)
            processDeltaAtOff (engine, left, right, numSamples);
        else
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

        if (delta)
        {
            float* const output[2] { left + start, right != nullptr ? right + start : nullptr };
            const float* const aligned[2] { delayedInput[0].data(), delayedInput[1].data() };
            subtractInput (output, aligned, numChannels, n);
        }
    }
}

void Oversampler::processBypassedAtFactor (float* left, float* right, int numSamples) noexcept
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

// ---- Delta listening ----

void Oversampler::processDeltaAtOff (AirEngine& engine, float* left, float* right, int numSamples) noexcept
{
    if (left == nullptr || numSamples <= 0)
        return;

    // No latency at 1x: the input itself is aligned with the output.
    const int numChannels = right != nullptr ? 2 : 1;
    for (int start = 0; start < numSamples; start += deltaPiece)
    {
        const int n = std::min (deltaPiece, numSamples - start);
        float* const output[2] { left + start, right != nullptr ? right + start : nullptr };
        const float* const aligned[2] { deltaInput[0].data(), deltaInput[1].data() };
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy_n (output[ch], n, deltaInput[(size_t) ch].data());
        engine.process (output[0], output[1], n);
        subtractInput (output, aligned, numChannels, n);
    }
}

void Oversampler::subtractInput (float* const* output, const float* const* alignedInput, int numChannels, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        if (deltaWanted ? deltaPosition < fadeSamples : deltaPosition > 0)
            deltaPosition += deltaWanted ? 1 : -1;
        if (deltaPosition == 0)
            continue;

        // All of the input once faded in: the difference to the last bit.
        const float share = deltaPosition >= fadeSamples ? 1.0f : (float) fadeIn ((double) deltaPosition / (double) fadeSamples);
        for (int ch = 0; ch < numChannels; ++ch)
            output[ch][i] -= share * alignedInput[ch][i];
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
