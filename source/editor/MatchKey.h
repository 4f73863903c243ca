#pragma once

#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// MATCH, under the Output dial: a key that asks the processor to learn the
// Output that makes the processed sound as loud as the dry one, and a status
// line under it. While measuring the key is lit and fills from the left with
// the progress; afterwards the line says what Output did, or that there was
// too little signal. A press while measuring cancels. Laid out and painted on
// a design area of 146 x 42, scaled with the editor; refresh() follows the
// processor (the editor's timer calls it).
class MatchKey : public juce::Component
{
public:
    explicit MatchKey (HalcyraAudioProcessor&);

    void refresh();
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    // The status line for a state of the processor.
    static juce::String statusText (HalcyraAudioProcessor::MatchStatus, float changeDb, float outputDb);

    juce::TextButton key { "MATCH" };
    juce::String status;
    float progress = 0.0f;

private:
    HalcyraAudioProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatchKey)
};
