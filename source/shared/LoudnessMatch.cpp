/*
 * Measures BS.1770 gated loudness of a plug-in's input and output so that one can be matched to
 * the other. KWeighting filters each sample through a shelf and then a high-pass. GatedLoudness
 * turns the squared results into 100 ms step sums, then into overlapping 400 ms block powers, and
 * gates those only when result() is asked for. LoudnessMatch runs two such meters and holds the
 * output meter back by the plug-in's latency. prepare() must come first because it sets the
 * coefficients and the step length; start() restarts a measurement without designing the filters
 * again.
 */
#include "shared/LoudnessMatch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The analogue prototypes behind BS.1770's 48 kHz table: a shelf of about
// +4 dB above 1.7 kHz (the head's effect) and a second-order high-pass near
// 38 Hz. Designed anew for each rate from these.
constexpr double shelfFrequency = 1681.974450955533;
constexpr double shelfGainDb = 3.999843853973347;
constexpr double shelfQ = 0.7071752369554196;
constexpr double shelfMidExponent = 0.4996667741545416; // the shelf's gain at its middle, as a power of its full gain
constexpr double highPassFrequency = 38.13547087602444;
constexpr double highPassQ = 0.5003270373238773;

// Loudness of a mean square: BS.1770's offset makes a 997 Hz full-scale sine
// in one channel read -3.01 LUFS.
double lufsOf (double power) noexcept { return -0.691 + 10.0 * std::log10 (power); }
// The inverse of lufsOf. The absolute gate of -70 LUFS becomes a mean square of about 1.17e-7.
double powerOf (double lufs) noexcept { return std::pow (10.0, (lufs + 0.691) / 10.0); }
} // namespace

void KWeighting::prepare (double sampleRate) noexcept
{
    {
        const double k = std::tan (pi * shelfFrequency / sampleRate);
        const double vh = std::pow (10.0, shelfGainDb / 20.0);
        const double vb = std::pow (vh, shelfMidExponent);
        // Every coefficient is divided by a0, so process() can treat the leading denominator as 1.
        const double a0 = 1.0 + k / shelfQ + k * k;
        shelf.b0 = (vh + vb * k / shelfQ + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / shelfQ + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / shelfQ + k * k) / a0;
    }
    {
        const double k = std::tan (pi * highPassFrequency / sampleRate);
        const double a0 = 1.0 + k / highPassQ + k * k;
        // The numerator 1, -2, 1 puts a double zero at 0 Hz.
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / a0;
        highPass.a2 = (1.0 - k / highPassQ + k * k) / a0;
    }
    reset();
}

double KWeighting::process (double x) noexcept
{
    // The shelf output y feeds the high-pass. Each section reads its state before overwriting it,
    // so these lines must stay in this order.
    const double y = shelf.b0 * x + state[0];
    state[0] = shelf.b1 * x - shelf.a1 * y + state[1];
    state[1] = shelf.b2 * x - shelf.a2 * y;

    const double z = highPass.b0 * y + state[2];
    state[2] = highPass.b1 * y - highPass.a1 * z + state[3];
    state[3] = highPass.b2 * y - highPass.a2 * z;
    return z;
}

//==============================================================================
void GatedLoudness::prepare (double sampleRate, int steps) noexcept
{
    for (auto& w : weighting)
        w.prepare (sampleRate);
    // 100 ms, rounded to the nearest sample.
    stepLength = std::max (1, (int) std::lround (sampleRate / 10.0));
    // The lower bound lets at least one block form. The upper bound keeps blockPower from
    // overflowing: 120 steps close at most 117 blocks, which is maxBlocks.
    windowSteps = std::clamp (steps, stepsPerBlock, maxSteps);
    reset();
}

void GatedLoudness::reset() noexcept
{
    for (auto& w : weighting)
        w.reset();
    stepSum = 0.0;
    stepPosition = 0;
    recentSteps = {};
    stepsDone = 0;
    numBlocks = 0;
}

double GatedLoudness::progress() const noexcept
{
    // For example, 25 steps done plus 2400 of 4800 samples, in a 50-step window, gives 25.5 / 50 =
    // 0.51.
    return std::min (1.0, ((double) stepsDone + (double) stepPosition / (double) stepLength) / (double) windowSteps);
}

int GatedLoudness::add (const float* left, const float* right, int numSamples) noexcept
{
    int taken = 0;
    // Once the window is full, the remaining samples are left untaken and the return value says
    // how many were used.
    while (taken < numSamples && ! isComplete())
    {
        // A piece never crosses a step boundary. With 4000 of 4800 samples already in the step,
        // 2048 new samples are taken as 800 and then 1248.
        const int n = std::min (numSamples - taken, stepLength - stepPosition);
        double sum = 0.0;
        for (int i = taken; i < taken + n; ++i)
        {
            const double l = weighting[0].process ((double) left[i]);
            sum += l * l;
        }
        if (right != nullptr)
            for (int i = taken; i < taken + n; ++i)
            {
                const double r = weighting[1].process ((double) right[i]);
                sum += r * r;
            }
        stepSum += sum;
        stepPosition += n;
        taken += n;

        if (stepPosition == stepLength)
        {
            // A ring of the last four step sums; stepsDone % 4 overwrites the oldest.
            recentSteps[(size_t) (stepsDone % stepsPerBlock)] = stepSum;
            stepSum = 0.0;
            stepPosition = 0;
            ++stepsDone;
            // From the fourth step on, every finished step closes a block made of its last four
            // steps.
            if (stepsDone >= stepsPerBlock && numBlocks < maxBlocks)
            {
                double blockSum = 0.0;
                for (double s : recentSteps)
                    blockSum += s;
                // The mean square over 4 * stepLength samples. In stereo both channels' squares
                // are in the sum, so this is the sum of the two channels' mean squares.
                blockPower[(size_t) numBlocks++] = blockSum / (double) (stepsPerBlock * stepLength);
            }
        }
    }
    return taken;
}

GatedLoudness::Result GatedLoudness::result() const noexcept
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double absoluteGate = powerOf (absoluteGateLufs);

    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < numBlocks; ++i)
        if (blockPower[(size_t) i] >= absoluteGate)
        {
            sum += blockPower[(size_t) i];
            ++count;
        }
    // A non-finite sample poisons the filters for the rest of the window: its
    // blocks fail the gates, and the measurement says too little signal
    // rather than give a number.
    if (count == 0 || ! std::isfinite (sum))
        return { nan, 0 };

    // A tenth (-10 LU) of the mean power of the blocks that passed the absolute gate; a mean of
    // 0.01 gives a gate of 0.001.
    const double relativeGate = sum / (double) count * std::pow (10.0, relativeGateLu / 10.0);
    sum = 0.0;
    count = 0;
    for (int i = 0; i < numBlocks; ++i)
        if (blockPower[(size_t) i] >= absoluteGate && blockPower[(size_t) i] >= relativeGate)
        {
            sum += blockPower[(size_t) i];
            ++count;
        }
    return count > 0 ? Result { lufsOf (sum / (double) count), count } : Result { nan, 0 };
}

//==============================================================================
void LoudnessMatch::prepare (double sampleRate) noexcept
{
    input.prepare (sampleRate, windowSteps);
    output.prepare (sampleRate, windowSteps);
    // Latency 0 until a measurement is started with the plug-in's own latency.
    start (0);
}

void LoudnessMatch::start (int latency) noexcept
{
    input.reset();
    output.reset();
    outputSkip = std::max (0, latency);
}

void LoudnessMatch::addInput (const float* left, const float* right, int numSamples) noexcept
{
    input.add (left, right, numSamples);
}

void LoudnessMatch::addOutput (const float* left, const float* right, int numSamples) noexcept
{
    // With a latency of 100 and blocks of 64 samples, the first call skips all 64 and the next
    // skips 36 and measures the remaining 28.
    const int skipped = std::min (outputSkip, std::max (0, numSamples));
    outputSkip -= skipped;
    output.add (left + skipped, right != nullptr ? right + skipped : nullptr, numSamples - skipped);
}

bool LoudnessMatch::Result::enoughSignal() const noexcept
{
    return std::isfinite (inputLufs) && std::isfinite (outputLufs);
}

LoudnessMatch::Result LoudnessMatch::result() const noexcept
{
    const auto in = input.result(), out = output.result();
    // Both meters need at least seven gated blocks; otherwise both values are NaN together.
    if (in.gatedBlocks < minGatedBlocks || out.gatedBlocks < minGatedBlocks || ! std::isfinite (in.lufs)
        || ! std::isfinite (out.lufs))
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return { nan, nan };
    }
    return { in.lufs, out.lufs };
}
