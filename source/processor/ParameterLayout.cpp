#include "shared/ParameterIds.h"
#include "shared/PlainParameters.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <memory>

namespace
{
// A float parameter whose range snaps as the framework's own does (to the
// nearest step counted from the start, then clamped to the range), except that
// a value that is not a number leaves the parameter at the value it has, as
// KESTRILL Live keeps its last good control value. The framework would store
// NaN as it comes (a host's broken automation point, a glitch): it would reach
// the sound and the saved project, and a slider given NaN never settles and
// keeps the message thread busy for good. Every value a parameter takes, from
// a host, a state, the editor or a typed text, passes through this snapping,
// so this is the one place that keeps NaN out. An infinity is out of range
// like any other value: the nearest end (the VST3 wrapper clamps a normalised
// one before anything of ours sees it). The bool and the choice parameter have
// no such hook: the framework reads NaN as off and rounds it to the first
// choice, and the editor's button shows off, so those two take their defaults.
std::unique_ptr<juce::AudioParameterFloat> continuousParameter (const ContinuousRange& r, int versionHint)
{
    // The parameter whose value a NaN keeps; set as soon as it exists, before
    // any value can reach it.
    auto self = std::make_shared<const juce::AudioParameterFloat*> (nullptr);
    const auto snap = [r, self] (float, float, float v)
    {
        if (! std::isnan (v))
            return r.snap (v);
        return *self != nullptr ? (*self)->get() : r.defaultValue;
    };

    juce::NormalisableRange<float> range (r.start, r.end, {}, {}, snap);
    range.interval = r.step; // for the host's step count and the shown decimals
    range.skew = 1.0f;       // linear

    auto parameter = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { r.id, versionHint }, r.name, range,
                                                                  r.defaultValue,
                                                                  juce::AudioParameterFloatAttributes().withLabel (r.unit));
    *self = parameter.get();
    return parameter;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout HalcyraAudioProcessor::createParameterLayout()
{
    using namespace juce;

    // Every id carries version hint 1; ids, names, ranges and order are part of
    // every saved project and may not change.
    constexpr int versionHint = 1;

    StringArray modeChoices;
    for (const auto* choice : PlainParameters::modeChoices)
        modeChoices.add (choice);

    AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ParameterIds::bypass, versionHint }, "Bypass", false));
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { ParameterIds::mode, versionHint },
                                                        PlainParameters::modeName, modeChoices, 0));
    layout.add (continuousParameter (PlainParameters::drive, versionHint));
    layout.add (continuousParameter (PlainParameters::mix, versionHint));
    layout.add (continuousParameter (PlainParameters::output, versionHint));
    return layout;
}
