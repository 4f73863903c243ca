#include "engine/AirEngine.h"
#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>

using namespace engine_math;

namespace
{
double onePole (double sampleRate, double seconds) noexcept
{
    return std::exp (-1.0 / (sampleRate * seconds));
}
} // namespace

void AirChannel::resetState() noexcept
{
    for (auto& section : sections)
        section.reset();

    env.fill (0.0);
    levelEnv = 0.0;
    levellerGainDb = 0.0;
    presenceMs = 0.0;
    sharedMs = 0.0;
    shelf.resetState();
}

bool AirChannel::stateIsFinite() const noexcept
{
    for (const auto& section : sections)
        if (! section.stateIsFinite())
            return false;

    for (double e : env)
        if (! std::isfinite (e))
            return false;

    return std::isfinite (levelEnv) && std::isfinite (levellerGainDb)
        && std::isfinite (presenceMs) && std::isfinite (sharedMs)
        && std::isfinite (shelf.s1) && std::isfinite (shelf.s2);
}

double AirEngine::usableCorner (double frequency, double rate) noexcept
{
    if (rate > lowRateLimit)
        return frequency;

    return std::min (frequency, maxCornerFractionOfRate * rate);
}

void AirEngine::prepare (double newSampleRate) noexcept
{
    if (std::isfinite (newSampleRate) && newSampleRate > 0.0)
        sampleRate = newSampleRate;

    const double fs = sampleRate;

    for (auto& channel : channels)
        for (size_t i = 0; i < channel.sections.size(); ++i)
            channel.sections[i].setup (usableCorner (sectionFrequencies[i], fs), fs);

    attackCoef = onePole (fs, 0.004);
    releaseCoef = onePole (fs, 0.03);
    smoothCoef = 1.0 - onePole (fs, 0.012);
    msCoef = onePole (fs, 0.06);
    levelCoef = onePole (fs, 0.012);
    gainCoef = 1.0 - onePole (fs, 0.15);

    reset();
}

double AirEngine::driveTarget() const noexcept
{
    // "Lift" 0 dB is an engine drive of 8; -8 dB and below switch the drive off.
    return limit (params.driveDb + 8.0, 0.0, 20.0);
}

double AirEngine::mixTarget() const noexcept
{
    return limit (params.mix, 0.0, 1.0);
}

void AirEngine::reset() noexcept
{
    for (auto& channel : channels)
        channel.resetState();

    smoothedDrive = driveTarget();
    smoothedMix = mixTarget();
    smoothedOutputDb = params.outputDb;

    // The shelf gain is never negative, so this always recomputes both shelves.
    lastShelfGainDb = -1.0;
    updateShelf (smoothedDrive);
}

void AirEngine::updateShelf (double drive) noexcept
{
    const double gainDb = drive * 0.22;

    // A dead band of 0.02 dB: the coefficients are not rewritten for
    // inaudible changes.
    if (std::abs (gainDb - lastShelfGainDb) < 0.02)
        return;

    lastShelfGainDb = gainDb;
    const double corner = usableCorner (shelfFrequency, sampleRate);

    // The shelf keeps its state across a gain change: while Lift moves this runs
    // at every block start, and restarting the filter from silence there would
    // click at every block boundary. reset() clears the state on its own.
    for (auto& channel : channels)
        setHighShelfCoefficients (channel.shelf, corner, sampleRate, gainDb);
}

double AirEngine::bandBoostDb (int band, double level, double drive) const noexcept
{
    const auto i = (size_t) band;

    // Upward dynamics: half of the distance below the band's threshold, capped
    // by the band's ceiling and by the drive, never a cut.
    const double raw = (curve[i].offsetDb + targetDb[i] - level) * curve[i].ratio;
    const double cap = std::min (maxBoostDb[i], drive);
    double boost = raw > cap ? cap : (raw < 0.0 ? 0.0 : raw);

    // Fade the boost out between -72 and -88 dB so noise floors stay put.
    if (level < -72.0)
        boost = boost * limit (1.0 - (-72.0 - level) * 0.0625, 0.0, 1.0);

    return boost;
}

double AirEngine::saturate (double y, double drive, AirChannel& channel, double scale) noexcept
{
    if (drive <= 0.0)
        return y;

    channel.sharedMs = (1.0 - msCoef) * y * y + msCoef * channel.sharedMs;
    const double rms = rmsOf (channel.sharedMs);

    // The curvature follows the running RMS, so the share of harmonics is about
    // the same at any level.
    const double k = limit ((0.08 + 0.008 * drive) / rms, 1.0, 60.0);
    const double a = limit (0.012 * drive * scale, 0.0, 0.3);
    return std::tanh (k * y) / k * a + (1.0 - a) * y;
}

double AirEngine::saturateBiased (double y, double drive, AirChannel& channel) noexcept
{
    channel.presenceMs = (1.0 - msCoef) * y * y + msCoef * channel.presenceMs;
    const double rms = rmsOf (channel.presenceMs);

    const double k = limit ((0.22 + 0.015 * drive) / rms, 1.0, 80.0);
    const double a = limit (0.28 + 0.016 * drive, 0.24, 0.52);

    // tanh with a bias of 0.3, re-centred so that 0 maps to 0 with slope 1;
    // the two half-waves bend differently, which adds even harmonics.
    const double t = std::tanh (0.3);
    return (std::tanh (k * y + 0.3) - t) / k * (1.0 / (1.0 - t * t)) * a + (1.0 - a) * y;
}

double AirEngine::processSample (AirChannel& channel, double x, double drive) noexcept
{
    auto& s = channel.sections;

    // Band split. Bands that skip a split pass an allpass at its frequency, so
    // all four bands carry the same phase shift and their sum is flat.
    double low0, high0, low1, high1, low2, high2;
    s[0].split (x, low0, high0);
    s[1].split (high0, low1, high1);
    s[2].split (high1, low2, high2);

    const double bands[numBands] = { s[4].allpass (s[3].allpass (low0)),
                                     s[5].allpass (low1),
                                     low2,
                                     high2 };

    const double dry = bands[0] + bands[1] + bands[2] + bands[3];
    const bool modMode = params.modMode;

    double sum = 0.0;

    for (int i = 0; i < numBands; ++i)
    {
        const double b = bands[i];
        double& e = channel.env[(size_t) i];

        const double magnitude = std::abs (b);
        const double p = magnitude > e ? attackCoef : releaseCoef;
        e = (1.0 - p) * magnitude + p * e;

        const double boost = bandBoostDb (i, levelDb (e), drive);
        double y = applyGainDb (b, boost);

        if (modMode)
            y = (i == 2) ? saturateBiased (y, drive, channel) : saturate (y, drive, channel, 1.0);
        else if (i == 3)
            y = saturate (y, drive, channel, 0.55);

        sum = sum + y;
    }

    if (modMode)
    {
        // Leveller: turns the band sum down by half of its excess over -22 dBFS.
        channel.levelEnv = std::abs (sum) * (1.0 - levelCoef) + levelCoef * channel.levelEnv;
        const double over = levelDb (channel.levelEnv) + 22.0;
        const double target = over > 0.0 ? -0.5 * over : 0.0;
        channel.levellerGainDb = channel.levellerGainDb + (target - channel.levellerGainDb) * gainCoef;
        sum = applyGainDb (sum, channel.levellerGainDb);
    }

    const double wet = channel.shelf.process (sum);
    return applyGainDb ((1.0 - smoothedMix) * dry + smoothedMix * wet, smoothedOutputDb);
}

void AirEngine::recoverNonFiniteState (AirChannel& channel) noexcept
{
    // A NaN or Inf from upstream would otherwise stay in the filter and
    // detector states for good; start the channel afresh instead.
    if (! channel.stateIsFinite())
        channel.resetState();
}

void AirEngine::recoverNonFiniteSmoothers() noexcept
{
    // A smoother that took a value that is not a number or infinite would
    // keep it for good (x + (target - x) * step stays NaN); it restarts at its
    // target instead, as reset() starts it. A restarted drive also recomputes
    // the shelf, whose last gain may be NaN too. For finite values nothing
    // here changes a bit.
    if (! std::isfinite (smoothedDrive))
    {
        smoothedDrive = driveTarget();
        lastShelfGainDb = -1.0;
    }
    if (! std::isfinite (smoothedMix))
        smoothedMix = mixTarget();
    if (! std::isfinite (smoothedOutputDb))
        smoothedOutputDb = params.outputDb;
}

void AirEngine::processReference (float* left, float* right, int numSamples) noexcept
{
    if (left == nullptr || numSamples <= 0)
        return;

    recoverNonFiniteSmoothers();
    updateShelf (smoothedDrive);

    const double drive = driveTarget();
    const double mix = mixTarget();

    for (int j = 0; j < numSamples; ++j)
    {
        smoothedDrive += (drive - smoothedDrive) * smoothCoef;
        smoothedMix += (mix - smoothedMix) * smoothCoef;
        smoothedOutputDb += (params.outputDb - smoothedOutputDb) * smoothCoef;

        // The engine keeps running while dry-only, so its states follow the
        // input and switching back is seamless; only the written result differs.
        const bool dryOnly = params.bypass || smoothedMix < 1e-6;

        const double yL = processSample (channels[0], (double) left[j], smoothedDrive);
        if (! dryOnly)
            left[j] = (float) yL;

        if (right != nullptr)
        {
            const double yR = processSample (channels[1], (double) right[j], smoothedDrive);
            if (! dryOnly)
                right[j] = (float) yR;
        }
    }

    finishBlock();
}

void AirEngine::finishBlock() noexcept
{
    for (auto& channel : channels)
        for (auto& section : channel.sections)
            section.flushDenormals();

    for (auto& channel : channels)
        recoverNonFiniteState (channel);
}
