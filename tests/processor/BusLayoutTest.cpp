/*
 * Checks isBusesLayoutSupported over eight input and output layouts. Only mono to mono and stereo
 * to stereo are accepted. Mismatched, missing, disabled, 5.1 and two discrete-channel layouts are
 * refused.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

TEST (BusLayout, OnlyMonoToMonoAndStereoToStereo)
{
    using Set = juce::AudioChannelSet;
    HalcyraAudioProcessor processor;

    struct Case { const char* name; juce::Array<Set> ins, outs; bool accepted; };
    const Case cases[] = {
        { "mono to mono", { Set::mono() }, { Set::mono() }, true },
        { "stereo to stereo", { Set::stereo() }, { Set::stereo() }, true },
        { "mono to stereo", { Set::mono() }, { Set::stereo() }, false },
        { "stereo to mono", { Set::stereo() }, { Set::mono() }, false },
        { "no input bus", {}, { Set::stereo() }, false },
        { "both disabled", { Set::disabled() }, { Set::disabled() }, false },
        { "5.1 to 5.1", { Set::create5point1() }, { Set::create5point1() }, false },
        { "two discrete channels", { Set::discreteChannels (2) }, { Set::discreteChannels (2) }, false },
    };

    for (const auto& c : cases)
    {
        // A fresh layout per case with only the main buses set, so each verdict rests on that
        // case's sets alone.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.ins;
        layout.outputBuses = c.outs;
        // The case name is streamed so a failure names the layout.
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted) << c.name;
    }
}
