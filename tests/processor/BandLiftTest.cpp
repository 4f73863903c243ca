#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
void setPlain (juce::RangedAudioParameter* p, float v)
{
    p->setValueNotifyingHost (p->convertTo0to1 (v));
}

std::array<float, AirEngine::numBands> liftOf (const HalcyraAudioProcessor& p)
{
    std::array<float, AirEngine::numBands> lift {};
    for (size_t band = 0; band < lift.size(); ++band)
        lift[band] = p.bandLiftDb[band].load();
    return lift;
}

// A second of a stereo tone through processBlock in blocks of 512; the lifts
// published after the last block.
std::array<float, AirEngine::numBands> liftAfterTone (HalcyraAudioProcessor& p, double frequency, float amplitude)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int start = 0; start < 48000; start += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (start + i) / 48000.0));
        p.processBlock (buffer, midi);
    }
    return liftOf (p);
}
} // namespace

// One quiet tone (-66 dBFS) in the middle of each band at Lift 12: its band's
// meter shows the lift near the band's ceiling, the other bands none to speak
// of. Bypassed, or at Blend 0, nothing is lifted and every meter reads 0.
TEST (BandLift, EachBandsMeterRisesWithItsOwnMaterialOnly)
{
    struct Case { double frequency; int band; float atLeastDb; };
    const Case cases[] = { { 30.0, 0, 3.5f }, { 500.0, 1, 2.5f }, { 5200.0, 2, 15.0f }, { 16000.0, 3, 15.0f } };
    const float amplitude = 0.0005f; // -66 dBFS

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        for (int factor : { 1, 4 })
        {
            SCOPED_TRACE (factor);
            HalcyraAudioProcessor p;
            setPlain (p.driveParam, 12.0f);
            p.setOversampling (factor);
            p.prepareToPlay (48000.0, 512);

            const auto lift = liftAfterTone (p, c.frequency, amplitude);
            for (int band = 0; band < AirEngine::numBands; ++band)
            {
                if (band == c.band)
                    EXPECT_GE (lift[(size_t) band], c.atLeastDb) << "band " << band;
                else
                    EXPECT_LT (lift[(size_t) band], 0.5f) << "band " << band;
            }

            setPlain (p.mixParam, 0.0f);
            for (float l : liftAfterTone (p, c.frequency, amplitude))
                EXPECT_EQ (l, 0.0f) << "Blend 0";
            setPlain (p.mixParam, 50.0f);
            setPlain (p.bypassParam, 1.0f);
            for (float l : liftAfterTone (p, c.frequency, amplitude))
                EXPECT_EQ (l, 0.0f) << "bypassed";
        }
    }
}

// The host's bypass passes the input untouched: no lift shows.
TEST (BandLift, HostBypassShowsNoLift)
{
    HalcyraAudioProcessor p;
    setPlain (p.driveParam, 12.0f);
    p.prepareToPlay (48000.0, 512);
    ASSERT_GT (liftAfterTone (p, 16000.0, 0.0005f)[3], 15.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    p.processBlockBypassed (buffer, midi);
    for (float l : liftOf (p))
        EXPECT_EQ (l, 0.0f);
}

// The meters read the engine after each block and nothing else: the output is
// the engine's own, bit for bit, while they are read after every block.
TEST (BandLift, ReadingTheMetersLeavesEveryOutputBit)
{
    for (bool mod : { false, true })
    {
        HalcyraAudioProcessor p;
        setPlain (p.modeParam, mod ? 1.0f : 0.0f);
        setPlain (p.driveParam, 9.0f);
        p.prepareToPlay (48000.0, 480);

        AirEngine reference;
        reference.params = p.engine.params;
        reference.prepare (48000.0);

        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;
        std::vector<float> left (480), right (480);
        unsigned seed = 7;
        float seen = 0.0f;
        for (int block = 0; block < 60; ++block)
        {
            for (int i = 0; i < 480; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                const float level = block < 30 ? 0.002f : 0.2f; // lifted, then above the thresholds
                left[(size_t) i] = level * ((float) (seed >> 8) / 8388608.0f - 1.0f);
                right[(size_t) i] = 0.5f * left[(size_t) i];
                buffer.setSample (0, i, left[(size_t) i]);
                buffer.setSample (1, i, right[(size_t) i]);
            }
            p.processBlock (buffer, midi);
            for (float l : liftOf (p))
                seen = std::max (seen, l);

            reference.process (left.data(), right.data(), 480);
            ASSERT_EQ (0, memcmp (buffer.getReadPointer (0), left.data(), 480 * sizeof (float))) << block;
            ASSERT_EQ (0, memcmp (buffer.getReadPointer (1), right.data(), 480 * sizeof (float))) << block;
        }
        EXPECT_GT (seen, 3.0f) << "the meters moved";
    }
}
