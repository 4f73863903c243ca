/*
 * Wraps one libebur128 state set up for integrated loudness and true peak. add turns each planar
 * block into interleaved frames in a buffer sized at construction and feeds them to the library,
 * while the two readers query what has been accumulated so far.
 */
#include "Loudness.h"

#include <cmath>
#include <limits>
#include <stdexcept>

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate, int maxBlockSize)
    : interleaved ((size_t) (numChannels * maxBlockSize)), channels (numChannels)
{
    // The sample rate is rounded to whole hertz. A state the library refuses throws, so no meter
    // exists with a null state.
    state = ebur128_init ((unsigned) numChannels, (unsigned long) std::lround (sampleRate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (state == nullptr)
        throw std::runtime_error ("the loudness meter does not take this sample rate");
}

LoudnessMeter::~LoudnessMeter()
{
    ebur128_destroy (&state);
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    // numSamples must not exceed the maxBlockSize given at construction, because interleaved holds
    // exactly channels * maxBlockSize floats.
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* in = block.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t) (i * channels + ch)] = in[i];
    }
    ebur128_add_frames_float (state, interleaved.data(), (size_t) numSamples);
}

double LoudnessMeter::integratedLufs() const
{
    double lufs = 0.0;
    if (ebur128_loudness_global (state, &lufs) != EBUR128_SUCCESS || ! std::isfinite (lufs))
        return -std::numeric_limits<double>::infinity();
    return lufs;
}

double LoudnessMeter::truePeakDb() const
{
    double peak = 0.0;
    for (unsigned ch = 0; ch < (unsigned) channels; ++ch)
    {
        double channelPeak = 0.0;
        if (ebur128_true_peak (state, ch, &channelPeak) == EBUR128_SUCCESS)
            peak = std::max (peak, channelPeak);
    }
    // A channel whose query fails is left out. The peak is linear, so 1.0 reads 0 dBTP and a meter
    // that saw only zeros reads -inf.
    return peak > 0.0 ? 20.0 * std::log10 (peak) : -std::numeric_limits<double>::infinity();
}
