// KESTRILL Live's plug-in class without an LV2 host, built into the processor
// tests so that it runs wherever they run: a cross build's tests under
// emulation too, where no LV2 host library of that machine is at hand. There
// it runs that machine's flush-to-zero code and the oversampler as compiled
// for it.
#include "live/LivePlugin.h"
#include "live/ScopedFlushToZero.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Half the smallest normal float: a denormal, unless the mode flushes it.
float halfOfSmallestNormal()
{
    volatile float smallest = std::numeric_limits<float>::min();
    volatile float half = 0.5f;
    return smallest * half;
}
} // namespace

TEST (LivePlugin, FlushesDenormalsToZeroOnlyWhileItRuns)
{
    ASSERT_NE (halfOfSmallestNormal(), 0.0f) << "the tests run without flushing";
    {
        const ScopedFlushToZero flushing;
        EXPECT_EQ (halfOfSmallestNormal(), 0.0f);
    }
    EXPECT_NE (halfOfSmallestNormal(), 0.0f) << "the caller's mode comes back";
}

// Through every factor, changed while it runs, on a tone that fades into
// denormal noise: the same bits as the processor, whose audio callback
// flushes denormals with the framework's own code.
TEST (LivePlugin, SameBitsAsTheProcessorThroughEveryFactorIntoDenormals)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256, length = 32768;
    std::vector<float> in[2], live[2], processed[2];
    unsigned seed = 5;
    for (int ch = 0; ch < 2; ++ch)
    {
        in[ch].resize (length);
        for (int i = 0; i < length; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const float noise = (float) (seed >> 8) / 8388608.0f - 1.0f;
            in[ch][(size_t) i] = i < length / 2 ? 0.4f * (float) std::sin (0.05 * i + ch) * std::exp (-i / 1500.0f)
                                                : noise * 1.0e-39f;
        }
        live[ch] = processed[ch] = in[ch];
    }
    struct Change { int atSample; int factor; };
    const Change changes[] = { { 0, 2 }, { 6144, 8 }, { 12288, 4 }, { 18432, 1 }, { 24576, 8 } };

    // Lift 9 dB, Mod, Blend 80 %, Output -2 dB.
    float controls[LivePlugin::numControls] {};
    controls[LivePlugin::enabled] = 1.0f;
    controls[LivePlugin::mode] = 1.0f;
    controls[LivePlugin::drive] = 9.0f;
    controls[LivePlugin::mix] = 80.0f;
    controls[LivePlugin::output] = -2.0f;
    float oversampling = 2.0f, latency = -1.0f;
    LivePlugin plugin (rate, 2);
    for (std::uint32_t port = 0; port < LivePlugin::numControls; ++port)
        plugin.connect (port, &controls[port]);
    plugin.connect (LivePlugin::oversamplingPort (2), &oversampling);
    plugin.connect (LivePlugin::latencyPort (2), &latency);
    plugin.activate();

    HalcyraAudioProcessor p;
    const auto plain = [] (juce::RangedAudioParameter* param, float v) { param->setValueNotifyingHost (param->convertTo0to1 (v)); };
    plain (p.modeParam, 1.0f);
    plain (p.driveParam, 9.0f);
    plain (p.mixParam, 80.0f);
    plain (p.outputParam, -2.0f);
    p.setOversampling (2);
    p.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    size_t next = 0;
    for (int start = 0; start < length; start += block)
    {
        if (next < std::size (changes) && changes[next].atSample <= start)
        {
            oversampling = (float) changes[next].factor;
            p.setOversampling (changes[next++].factor);
        }
        for (int ch = 0; ch < 2; ++ch)
            plugin.connect (LivePlugin::firstAudioPort + (std::uint32_t) ch, in[ch].data() + start);
        for (int ch = 0; ch < 2; ++ch)
            plugin.connect (LivePlugin::firstAudioPort + 2u + (std::uint32_t) ch, live[ch].data() + start);
        plugin.run ((std::uint32_t) block);
        EXPECT_EQ (latency, (float) p.getLatencySamples());

        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, in[ch].data() + start, block);
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            std::memcpy (processed[ch].data() + start, buffer.getReadPointer (ch), sizeof (float) * block);
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (0, std::memcmp (live[ch].data(), processed[ch].data(), sizeof (float) * length)) << "channel " << ch;
        EXPECT_NE (0, std::memcmp (live[ch].data(), in[ch].data(), sizeof (float) * length)) << "the effect did nothing";
    }
}
