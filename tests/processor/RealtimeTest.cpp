#include "AllocationCounter.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

TEST (Realtime, TheCounterSeesAllocationsAndLocks)
{
    // Guards the test below against passing because nothing is counted.
    static int* volatile escapedObject;
    static void* volatile escapedBlock;
    std::mutex m;
    AllocationCounter::ScopedCount count;
    escapedObject = new int (3);
    escapedBlock = malloc (16);
    m.lock();
    m.unlock();
    const auto c = count.counts();
    delete escapedObject;
    free (escapedBlock);
    EXPECT_GE (c.allocations, 2);
    EXPECT_GE (c.locks, 1);
}

TEST (Realtime, ProcessBlockNeitherAllocatesNorLocks)
{
    HalcyraAudioProcessor p;
    juce::MidiBuffer midi;

    // Oversampling: the factor prepared, and the one chosen before the blocks,
    // which the first block switches to.
    struct Case { int channels; bool mod, bypass; double rate; int factor = 1, switchTo = 1; };
    const Case cases[] = {
        { 2, false, false, 48000.0 }, { 2, true, false, 48000.0 }, { 2, true, true, 48000.0 },
        { 1, false, false, 44100.0 }, { 1, true, false, 96000.0 }, { 2, true, false, 22050.0 },
        { 2, true, false, 48000.0, 2, 2 }, { 1, true, true, 44100.0, 4, 4 }, { 2, false, false, 48000.0, 1, 8 },
        { 2, true, false, 96000.0, 4, 2 },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.setOversampling (c.factor);
        p.prepareToPlay (c.rate, 512);
        p.setOversampling (c.switchTo);
        p.modeParam->setValueNotifyingHost (c.mod ? 1.0f : 0.0f);
        p.bypassParam->setValueNotifyingHost (c.bypass ? 1.0f : 0.0f);

        juce::AudioBuffer<float> buffer (c.channels, 512);
        long allocations = 0, locks = 0;

        for (int block = 0; block < 20; ++block)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.3f * (float) std::sin (0.01 * (block * 512 + i)));

            // Move a parameter between blocks, as automation does.
            p.driveParam->setValueNotifyingHost ((float) (block % 7) / 6.0f);

            // The host's bypass for a few blocks, as a user toggles it.
            AllocationCounter::ScopedCount count;
            if (block % 8 == 5)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);
            allocations += count.counts().allocations;
            locks += count.counts().locks;
        }

        const auto what = juce::String (c.channels) + " ch, mod " + juce::String ((int) c.mod) + ", bypass "
                        + juce::String ((int) c.bypass) + ", " + juce::String (c.rate) + ", " + juce::String (c.factor)
                        + "x to " + juce::String (c.switchTo) + "x";
        EXPECT_EQ (p.oversampler.factor(), OversamplingChoice::usableFactor (c.switchTo, c.rate)) << what;
        EXPECT_EQ (allocations, 0) << what;
        EXPECT_EQ (locks, 0) << what;
    }
}

// A factor changed while audio runs fades out, starts the new factor from the
// input just heard and fades back in: all of it within the audio callbacks,
// also while the host bypasses, and changed again halfway through a fade.
TEST (Realtime, ChangingFactorWhilePlayingNeitherAllocatesNorLocks)
{
    HalcyraAudioProcessor p;
    juce::MidiBuffer midi;
    p.prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> buffer (2, 128);

    // The factor chosen before each block (0: unchanged).
    const int choices[] = { 0, 0, 2, 0, 0, 0, 0, 8, 4, 0, 0, 0, 1, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0 };
    long allocations = 0, locks = 0;
    for (int block = 0; block < (int) std::size (choices); ++block)
    {
        if (choices[block] != 0)
            p.setOversampling (choices[block]);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 128; ++i)
                buffer.setSample (ch, i, 0.3f * (float) std::sin (0.01 * (block * 128 + i)));

        AllocationCounter::ScopedCount count;
        if (block % 6 == 4)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);
        allocations += count.counts().allocations;
        locks += count.counts().locks;
    }
    EXPECT_EQ (p.oversampler.factor(), 1);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
}

// DELTA on and switched while playing, with the meters published: at Off
// (also in a block longer than the piece it works in), at 4x, through a
// change of factor, the BYPASS key and the host's bypass.
TEST (Realtime, DeltaListeningNeitherAllocatesNorLocks)
{
    HalcyraAudioProcessor p;
    juce::MidiBuffer midi;
    p.prepareToPlay (48000.0, 10000);
    p.driveParam->setValueNotifyingHost (1.0f);
    juce::AudioBuffer<float> buffer (2, 10000);

    struct Step { int factor; bool delta, bypassKey, hostBypass; int samples; };
    const Step steps[] = { { 1, true, false, false, 512 }, { 1, true, false, false, 10000 }, { 1, false, false, false, 64 },
                           { 1, true, false, false, 512 }, { 4, true, false, false, 512 }, { 4, true, false, false, 512 },
                           { 4, true, true, false, 512 }, { 4, true, false, true, 512 }, { 2, true, false, false, 777 },
                           { 2, false, false, false, 512 }, { 8, true, false, false, 9000 }, { 1, true, false, false, 512 } };
    long allocations = 0, locks = 0;
    int block = 0;
    for (const auto& s : steps)
    {
        p.setOversampling (s.factor);
        p.bypassParam->setValueNotifyingHost (s.bypassKey ? 1.0f : 0.0f);
        for (int repeat = 0; repeat < 4; ++repeat, ++block)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, s.samples);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < s.samples; ++i)
                    view.setSample (ch, i, 0.3f * (float) std::sin (0.01 * (block * 512 + i)));

            AllocationCounter::ScopedCount count;
            p.deltaListen = s.delta;
            if (s.hostBypass)
                p.processBlockBypassed (view, midi);
            else
                p.processBlock (view, midi);
            for (auto& lift : p.bandLiftDb)
                (void) lift.load();
            allocations += count.counts().allocations;
            locks += count.counts().locks;
        }
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
}
