#include "processor/ParameterIds.h"
#include "processor/PlainParameters.h"
#include "processor/PluginProcessor.h"

juce::AudioProcessorValueTreeState::ParameterLayout HalcyraAudioProcessor::createParameterLayout()
{
    using namespace juce;

    // Every id carries version hint 1; ids, names, ranges and order are part of
    // every saved project and may not change.
    constexpr int versionHint = 1;
    constexpr float linear = 1.0f;

    const auto continuous = [] (const ContinuousRange& r) {
        return std::make_unique<AudioParameterFloat> (ParameterID { r.id, versionHint }, r.name,
                                                      NormalisableRange<float> (r.start, r.end, r.step, linear), r.defaultValue,
                                                      AudioParameterFloatAttributes().withLabel (r.unit));
    };

    StringArray modeChoices;
    for (const auto* choice : PlainParameters::modeChoices)
        modeChoices.add (choice);

    AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ParameterIds::bypass, versionHint }, "Bypass", false));
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { ParameterIds::mode, versionHint },
                                                        PlainParameters::modeName, modeChoices, 0));
    layout.add (continuous (PlainParameters::drive));
    layout.add (continuous (PlainParameters::mix));
    layout.add (continuous (PlainParameters::output));
    return layout;
}
