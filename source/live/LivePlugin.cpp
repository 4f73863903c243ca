#include "live/LivePlugin.h"

#include "live/ScopedFlushToZero.h"
#include "shared/OversamplingChoice.h"
#include "shared/PlainParameters.h"

#include <algorithm>
#include <cmath>
#include <limits>

bool LivePlugin::takesSampleRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0;
}

LivePlugin::LivePlugin (double sampleRate, int numChannels) noexcept
    : rate (sampleRate),
      channels (std::clamp (numChannels, 1, 2)),
      driveDb (PlainParameters::drive.defaultValue),
      mixPercent (PlainParameters::mix.defaultValue),
      outputDb (PlainParameters::output.defaultValue)
{
    oversampler.prepare (engine, rate, 1);
}

void LivePlugin::connect (std::uint32_t port, void* data) noexcept
{
    if (port < numControls)
    {
        controlPorts[port] = static_cast<const float*> (data);
        return;
    }
    if (port == oversamplingPort (channels))
    {
        oversamplingControl = static_cast<const float*> (data);
        return;
    }
    if (port == latencyPort (channels))
    {
        latencyOutput = static_cast<float*> (data);
        return;
    }

    const std::uint32_t audio = port - firstAudioPort;
    const auto c = (std::uint32_t) channels;
    if (audio < c)
        inputs[audio] = static_cast<const float*> (data);
    else if (audio < 2 * c)
        outputs[audio - c] = static_cast<float*> (data);
}

void LivePlugin::activate() noexcept
{
    restartPending = true;
}

void LivePlugin::readControls() noexcept
{
    const auto read = [this] (Port port, float& value) {
        const float* p = controlPorts[port];
        if (p == nullptr || ! std::isfinite (*p))
            return false;
        value = *p;
        return true;
    };

    float v = 0.0f;
    if (read (enabled, v))
        isEnabled = v > 0.0f;
    if (read (mode, v))
        modeIndex = PlainParameters::modeIndexFor (v);
    if (read (drive, v))
        driveDb = PlainParameters::drive.settle (v);
    if (read (mix, v))
        mixPercent = PlainParameters::mix.settle (v);
    if (read (output, v))
        outputDb = PlainParameters::output.settle (v);

    engine.params = PlainParameters::engineParamsFor (! isEnabled, modeIndex, driveDb, mixPercent, outputDb);
}

int LivePlugin::readOversampling() noexcept
{
    // A value that is not finite leaves the last good choice in place.
    if (oversamplingControl != nullptr && std::isfinite (*oversamplingControl))
        factorAsked = OversamplingChoice::nearestFactor (*oversamplingControl);
    const int factor = OversamplingChoice { factorAsked }.runs (rate, false);
    if (latencyOutput != nullptr)
        *latencyOutput = (float) Oversampler::latencyOf (factor);
    return factor;
}

void LivePlugin::run (std::uint32_t numFrames) noexcept
{
    // Audio thread: no allocation, no lock, no logging below this line.
    const int factor = readOversampling();

    for (int ch = 0; ch < channels; ++ch)
        if (inputs[(size_t) ch] == nullptr || outputs[(size_t) ch] == nullptr)
        {
            // Not runnable as connected: silence on what can be written.
            for (float* out : outputs)
                if (out != nullptr)
                    std::fill (out, out + numFrames, 0.0f);
            return;
        }

    if (numFrames == 0)
        return; // as the processor: no control snapshot, no engine call

    const ScopedFlushToZero flushToZero;
    readControls();

    // As the processor prepares: with the controls just read (no glide from
    // the defaults or the last values), the filters cleared. A new factor
    // while running fades out, starts the engine afresh at its rate and fades
    // back in, as in the processor; every factor's filters are ready, so
    // nothing is allocated.
    if (restartPending)
    {
        oversampler.prepare (engine, rate, factor);
        restartPending = false;
    }
    else
        oversampler.change (factor);

    // One engine call per host block, as the processor makes one per
    // processBlock: block boundaries decide the smoothers' and the shelf's
    // updates, so the same block sizes give the same bits. Only a block longer
    // than the engine can count is split.
    constexpr auto longest = (std::uint32_t) std::numeric_limits<int>::max();
    for (std::uint32_t offset = 0, left = numFrames; left > 0;)
    {
        const std::uint32_t n = std::min (left, longest);
        processBlock (offset, (int) n);
        offset += n;
        left -= n;
    }
}

void LivePlugin::processBlock (std::uint32_t offset, int numFrames) noexcept
{
    // The engine works in place, on the outputs. A host may hand the same
    // buffer as an input and an output (in-place processing), even crosswise
    // in stereo: every input sample of a frame is read before any output
    // sample of that frame is written.
    const float* inL = inputs[0] + offset;
    float* outL = outputs[0] + offset;
    if (channels == 1)
    {
        if (outL != inL)
            std::copy (inL, inL + numFrames, outL);
        oversampler.process (engine, outL, nullptr, numFrames);
        return;
    }

    const float* inR = inputs[1] + offset;
    float* outR = outputs[1] + offset;
    if (outL != inL || outR != inR)
        for (int i = 0; i < numFrames; ++i)
        {
            const float l = inL[i], r = inR[i];
            outL[i] = l;
            outR[i] = r;
        }
    oversampler.process (engine, outL, outR, numFrames);
}
