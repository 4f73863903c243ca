#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
void fillSine (juce::AudioBuffer<float>& buffer, float amplitude, int offset = 0)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (0.05 * (i + offset) + ch));
}

void setPlain (juce::RangedAudioParameter* p, float v)
{
    p->setValueNotifyingHost (p->convertTo0to1 (v));
}
} // namespace

TEST (ProcessBlock, BypassPassesInputBitForBitWhileTheMeterMoves)
{
    HalcyraAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    setPlain (p.bypassParam, 1.0f);
    setPlain (p.driveParam, 12.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
    {
        fillSine (buffer, 0.5f, block * 512);
        juce::AudioBuffer<float> input (buffer);
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (0, memcmp (buffer.getReadPointer (ch), input.getReadPointer (ch), 512 * sizeof (float)));
    }
    EXPECT_NEAR (p.inputLevel.load(), 0.5f, 1e-3f);
    EXPECT_NE (p.engine.channels[1].env[1], 0.0);
}

TEST (ProcessBlock, MeterHoldsThePeakAndDecaysByThe085FloatPerBlock)
{
    HalcyraAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 256);

    buffer.clear();
    buffer.setSample (1, 17, -2.0f); // not limited: 2.0 publishes 2.0
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.inputLevel.load(), 2.0f);

    float expected = 2.0f;
    for (int block = 0; block < 10; ++block)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        expected = expected * 0.85f;
        ASSERT_EQ (p.inputLevel.load(), expected);
    }

    // A zero-sample block changes nothing at all.
    juce::AudioBuffer<float> empty (2, 0);
    const auto engineDrive = p.engine.smoothedDrive;
    setPlain (p.driveParam, -12.0f);
    p.processBlock (empty, midi);
    EXPECT_EQ (p.inputLevel.load(), expected);
    EXPECT_EQ (p.engine.params.driveDb, 0.0);
    EXPECT_EQ (p.engine.smoothedDrive, engineDrive);

    // prepareToPlay clears the meter.
    p.prepareToPlay (44100.0, 256);
    EXPECT_EQ (p.inputLevel.load(), 0.0f);
}

TEST (ProcessBlock, MonoLayoutRunsChannelStateZeroOnly)
{
    HalcyraAudioProcessor p;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (p.setBusesLayout (mono));
    p.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (1, 512);
    juce::MidiBuffer midi;
    fillSine (buffer, 0.3f);
    p.processBlock (buffer, midi);

    EXPECT_NE (p.engine.channels[0].env[1], 0.0);
    EXPECT_EQ (p.engine.channels[1].env[1], 0.0);
    EXPECT_EQ (p.engine.channels[1].sharedMs, 0.0);
}

TEST (ProcessBlock, ParametersReachTheEngineOncePerBlock)
{
    HalcyraAudioProcessor p;
    p.prepareToPlay (48000.0, 64);
    setPlain (p.bypassParam, 1.0f);
    setPlain (p.modeParam, 1.0f);
    setPlain (p.driveParam, 4.0f);
    setPlain (p.mixParam, 65.0f);
    setPlain (p.outputParam, -2.5f);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    fillSine (buffer, 0.1f);
    p.processBlock (buffer, midi);

    const auto& e = p.engine.params;
    EXPECT_TRUE (e.bypass);
    EXPECT_TRUE (e.modMode);
    EXPECT_EQ (e.driveDb, 4.0);
    EXPECT_EQ (e.mix, (double) p.mixParam->get() * 0.01);
    EXPECT_EQ (e.outputDb, -2.5);
}

// A project loaded with settings, or a render with them, starts with those
// settings: the first block after prepareToPlay sounds as if they had been in
// place all along, with no glide from the previous values.
TEST (ProcessBlock, FirstBlockAfterPrepareUsesTheRestoredSettingsWithoutAGlide)
{
    HalcyraAudioProcessor source;
    setPlain (source.driveParam, 12.0f);
    setPlain (source.mixParam, 90.0f);
    setPlain (source.outputParam, -4.5f);
    setPlain (source.modeParam, 1.0f);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    for (bool processedBefore : { false, true })
    {
        HalcyraAudioProcessor p;
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, 512);
        if (processedBefore) // a block with the default settings came first
        {
            p.prepareToPlay (48000.0, 512);
            fillSine (buffer, 0.3f);
            p.processBlock (buffer, midi);
        }
        p.setStateInformation (state.getData(), (int) state.getSize());
        p.prepareToPlay (44100.0, 512);

        ASSERT_EQ (p.modeParam->getIndex(), 1);
        ASSERT_NEAR (p.mixParam->get(), 90.0f, 1e-4f);
        AirEngine reference; // the restored settings from its first sample on
        reference.params.modMode = true;
        reference.params.driveDb = p.driveParam->get();
        reference.params.mix = (double) p.mixParam->get() * 0.01;
        reference.params.outputDb = p.outputParam->get();
        reference.prepare (44100.0);

        fillSine (buffer, 0.3f);
        juce::AudioBuffer<float> expected (buffer);
        p.processBlock (buffer, midi);
        reference.process (expected.getWritePointer (0), expected.getWritePointer (1), 512);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (0, memcmp (buffer.getReadPointer (ch), expected.getReadPointer (ch), 512 * sizeof (float)))
                << "channel " << ch << (processedBefore ? " after an earlier block" : "");
    }
}

// A host can hand a parameter a value that is not a number (the framework's
// VST3 and LV2 wrappers pass it on as it comes). Lift, Blend and Output keep
// their value; Bypass and Mode, which the framework reads as off and "Rec",
// take their defaults. The output is bit for bit that of an instance that saw
// no NaN, with those defaults set at that block, and so is the saved state.
TEST (ProcessBlock, AHostValueThatIsNotANumberKeepsTheValueOrGivesTheDefault)
{
    const auto setUp = [] (HalcyraAudioProcessor& p)
    {
        setPlain (p.bypassParam, 1.0f);
        setPlain (p.modeParam, 1.0f);
        setPlain (p.driveParam, 4.0f);
        setPlain (p.mixParam, 65.0f);
        setPlain (p.outputParam, -2.5f);
        p.prepareToPlay (48000.0, 256);
    };

    struct Case { const char* id; bool keepsItsValue; };
    for (const auto& c : { Case { "bypass", false }, Case { "mode", false }, Case { "drive", true }, Case { "mix", true },
                           Case { "output", true } })
    {
        HalcyraAudioProcessor hit, clean;
        setUp (hit);
        setUp (clean);
        if (juce::String (c.id) != "bypass") // to hear the others
            for (auto* p : { &hit, &clean })
                setPlain (p->bypassParam, 0.0f);

        juce::MidiBuffer midi;
        for (int block = 0; block < 12; ++block)
        {
            if (block == 3)
            {
                hit.apvts.getParameter (c.id)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
                auto* param = clean.apvts.getParameter (c.id);
                if (! c.keepsItsValue)
                    param->setValueNotifyingHost (param->getDefaultValue());
            }

            juce::AudioBuffer<float> buffer (2, 256);
            fillSine (buffer, 0.3f, block * 256);
            juce::AudioBuffer<float> expected (buffer);
            hit.processBlock (buffer, midi);
            clean.processBlock (expected, midi);
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (0, memcmp (buffer.getReadPointer (ch), expected.getReadPointer (ch), 256 * sizeof (float)))
                    << c.id << ", block " << block << ", channel " << ch;
        }

        juce::MemoryBlock saved, cleanSaved;
        hit.getStateInformation (saved);
        clean.getStateInformation (cleanSaved);
        EXPECT_EQ (saved, cleanSaved) << c.id;
    }
}
