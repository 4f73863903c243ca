#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"

juce::AudioProcessorValueTreeState::ParameterLayout HalcyraAudioProcessor::createParameterLayout()
{
    using namespace juce;

    // Every id carries version hint 1; ids, names, ranges and order are part of
    // every saved project and may not change.
    constexpr int versionHint = 1;
    constexpr float step = 0.1f;
    constexpr float linear = 1.0f;

    AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ParameterIds::bypass, versionHint }, "Bypass", false));
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { ParameterIds::mode, versionHint }, "Mode",
                                                        StringArray { "Rec", "Mod" }, 0));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParameterIds::drive, versionHint }, "Lift",
                                                       NormalisableRange<float> (-12.0f, 12.0f, step, linear), 0.0f,
                                                       AudioParameterFloatAttributes().withLabel ("dB")));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParameterIds::mix, versionHint }, "Blend",
                                                       NormalisableRange<float> (0.0f, 100.0f, step, linear), 50.0f,
                                                       AudioParameterFloatAttributes().withLabel ("%")));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParameterIds::output, versionHint }, "Output",
                                                       NormalisableRange<float> (-12.0f, 12.0f, step, linear), 0.0f,
                                                       AudioParameterFloatAttributes().withLabel ("dB")));
    return layout;
}
