#include "Smoothness.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

void setPlain (juce::RangedAudioParameter* p, float v)
{
    p->setValueNotifyingHost (p->convertTo0to1 (v));
}

// Tones at 100 Hz, 1 kHz and 9 kHz: material well inside the band the
// oversampling filters pass, with upward lift to do at Lift 12.
std::vector<float> material (size_t length, int channel)
{
    std::vector<float> v (length);
    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / rate;
        v[i] = (float) (0.1 * std::sin (2.0 * M_PI * 100.0 * t + channel) + 0.05 * std::sin (2.0 * M_PI * 1000.0 * t)
                        + 0.01 * std::sin (2.0 * M_PI * 9000.0 * t + 0.5 * channel));
    }
    return v;
}

struct Stereo
{
    std::vector<float> left, right;
};

Stereo input (size_t length) { return { material (length, 0), material (length, 1) }; }

// Through processBlock in blocks; before the block starting at each sample in
// switches, DELTA is turned the other way.
Stereo render (HalcyraAudioProcessor& p, const Stereo& in, int block, std::vector<size_t> switches = {})
{
    Stereo out { in.left, in.right };
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    size_t next = 0;
    for (size_t start = 0; start < in.left.size(); start += (size_t) block)
    {
        if (next < switches.size() && switches[next] <= start)
        {
            p.deltaListen = ! p.deltaListen.load();
            ++next;
        }
        const int n = (int) std::min ((size_t) block, in.left.size() - start);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
        std::copy_n (in.left.data() + start, n, view.getWritePointer (0));
        std::copy_n (in.right.data() + start, n, view.getWritePointer (1));
        p.processBlock (view, midi);
        std::copy_n (view.getReadPointer (0), n, out.left.data() + start);
        std::copy_n (view.getReadPointer (1), n, out.right.data() + start);
    }
    return out;
}

// The sample of the input that lines up with output sample i.
float aligned (const std::vector<float>& in, size_t i, int latency)
{
    return i < (size_t) latency ? 0.0f : in[i - (size_t) latency];
}

std::unique_ptr<HalcyraAudioProcessor> makeProcessor (int factor, float lift, float blend, bool delta)
{
    auto p = std::make_unique<HalcyraAudioProcessor>();
    setPlain (p->driveParam, lift);
    setPlain (p->mixParam, blend);
    setPlain (p->modeParam, 1.0f);
    p->setOversampling (factor);
    p->prepareToPlay (rate, 512);
    p->deltaListen = delta;
    return p;
}
} // namespace

// At Blend 0 the effect adds nothing: DELTA is silent, exactly at Off, and
// within the oversampling filters' error at 2, 4 and 8x (their passband is
// flat within 0.001 dB at 48 kHz; on these tones what remains is about the
// size of a float's rounding).
TEST (DeltaListen, AtBlend0ItIsSilentOrWithinTheFiltersError)
{
    const auto in = input (24000);
    for (int factor : { 1, 2, 4, 8 })
    {
        SCOPED_TRACE (factor);
        auto p = makeProcessor (factor, 12.0f, 0.0f, true);
        const auto out = render (*p, in, 512);
        const size_t settled = (size_t) (p->getLatencySamples() + p->oversampler.fadeLength() + 64);
        float largest = 0.0f;
        for (size_t i = settled; i < out.left.size(); ++i)
            largest = std::max ({ largest, std::abs (out.left[i]), std::abs (out.right[i]) });
        if (factor == 1)
            EXPECT_EQ (largest, 0.0f);
        else
            EXPECT_LT (largest, 2e-6f); // -98 dB against the 0.16 peak of the input
    }
}

// At Blend 100 DELTA plus the input aligned for the latency gives back the
// normal output, at Off and at 4x, in blocks that do and do not divide the
// filters' chunks, and in blocks longer than the piece DELTA works in at Off.
TEST (DeltaListen, AtBlend100DeltaPlusAlignedInputIsTheNormalOutput)
{
    const auto in = input (30000);
    for (int factor : { 1, 4 })
        for (int block : { 512, 37, 9000 })
        {
            SCOPED_TRACE (juce::String (factor) + "x, block " + juce::String (block));
            auto normal = makeProcessor (factor, 12.0f, 100.0f, false);
            auto delta = makeProcessor (factor, 12.0f, 100.0f, true);
            const auto expected = render (*normal, in, block);
            const auto out = render (*delta, in, block);
            const int latency = delta->getLatencySamples();
            EXPECT_EQ (latency, Oversampler::latencyOf (factor));

            float largestError = 0.0f, largestDelta = 0.0f;
            for (size_t i = (size_t) delta->oversampler.fadeLength(); i < in.left.size(); ++i)
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto& x = ch == 0 ? in.left : in.right;
                    const float d = (ch == 0 ? out.left : out.right)[i];
                    const float y = (ch == 0 ? expected.left : expected.right)[i];
                    largestError = std::max (largestError, std::abs (d + aligned (x, i, latency) - y));
                    largestDelta = std::max (largestDelta, std::abs (d));
                }
            EXPECT_LE (largestError, 1e-6f);
            EXPECT_GT (largestDelta, 0.01f) << "the effect adds something to hear";
        }
}

// Switched on and off while a tone plays, DELTA fades over a few milliseconds
// without a click, and once faded out the output is the normal output again,
// to the last bit (the engine ran exactly as without it).
TEST (DeltaListen, SwitchingFadesAndReturnsToTheExactNormalOutput)
{
    const size_t length = 48000;
    const Stereo tone { Smoothness::sine (length, 440.0, rate, 0.5f), Smoothness::sine (length, 440.0, rate, 0.5f) };
    for (int factor : { 1, 4 })
    {
        SCOPED_TRACE (factor);
        auto normal = makeProcessor (factor, 6.0f, 50.0f, false);
        auto switched = makeProcessor (factor, 6.0f, 50.0f, false);
        const auto expected = render (*normal, tone, 250);
        const auto out = render (*switched, tone, 250, { 12000, 24000, 24250, 30000 });
        EXPECT_FALSE (switched->deltaListen.load());

        const size_t fade = (size_t) switched->oversampler.fadeLength();
        const size_t end = 30000 + fade;
        EXPECT_EQ (0, memcmp (out.left.data(), expected.left.data(), 12000 * sizeof (float)));
        EXPECT_NE (0, memcmp (out.left.data() + 12000, expected.left.data() + 12000, 18000 * sizeof (float)));
        EXPECT_EQ (0, memcmp (out.left.data() + end, expected.left.data() + end, (length - end) * sizeof (float)));
        EXPECT_EQ (0, memcmp (out.right.data() + end, expected.right.data() + end, (length - end) * sizeof (float)));

        // No step larger than the normal output's own: the switches fade.
        const auto steady = Smoothness::of (expected.left, 4800, length);
        EXPECT_LE (Smoothness::of (out.left, 4800, length).largestStep, 1.05f * steady.largestStep);
    }
}

// BYPASS wins: with DELTA on, the bypassed output is the plain input delayed
// by the latency, exactly, as without DELTA.
TEST (DeltaListen, BypassWinsOverDelta)
{
    const auto in = input (12000);
    for (int factor : { 1, 4 })
    {
        SCOPED_TRACE (factor);
        auto p = makeProcessor (factor, 12.0f, 100.0f, true);
        setPlain (p->bypassParam, 1.0f);
        const auto out = render (*p, in, 512);
        const int latency = p->getLatencySamples();
        for (size_t i = 0; i < in.left.size(); ++i)
        {
            ASSERT_EQ (out.left[i], aligned (in.left, i, latency)) << i;
            ASSERT_EQ (out.right[i], aligned (in.right, i, latency)) << i;
        }
    }
}

// DELTA is not part of the saved state: the bytes are the same with it on,
// a restore turns it off, and a new instance from that state starts with it off.
TEST (DeltaListen, IsNotSavedAndIsOffAfterARestore)
{
    HalcyraAudioProcessor p;
    juce::MemoryBlock off, on;
    p.getStateInformation (off);
    p.deltaListen = true;
    p.getStateInformation (on);
    EXPECT_EQ (off, on);

    p.setStateInformation (on.getData(), (int) on.getSize());
    EXPECT_FALSE (p.deltaListen.load());

    HalcyraAudioProcessor restored;
    restored.setStateInformation (on.getData(), (int) on.getSize());
    EXPECT_FALSE (restored.deltaListen.load());
    juce::MemoryBlock again;
    restored.getStateInformation (again);
    EXPECT_EQ (again, on);
}
