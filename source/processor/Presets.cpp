/*
 * Turns the preset tables into the editor's name list and into parameter writes: each preset value
 * goes through its parameter's range to a normalised value and reaches the host as its own
 * gesture.
 */
#include "processor/Presets.h"

#include "shared/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

const juce::StringArray& getPresetNames()
{
    // Built once, on the first call; later calls return the same list.
    static const juce::StringArray names = [] {
        juce::StringArray list;
        for (const auto& preset : factoryPresets)
            list.add (preset.name);
        return list;
    }();
    return names;
}

void setParameterAsUserAction (juce::RangedAudioParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

void writePresetParameters (juce::AudioProcessorValueTreeState& state, int number)
{
    // Numbers are 1-based: 3 reads presetTable[2], while 1 and numbers past the table's end write
    // nothing.
    if (number < 2 || number > (int) presetTable.size())
        return;

    const auto& preset = presetTable[(size_t) number - 1];
    const std::pair<const char*, float> writes[] = { { ParameterIds::drive, preset.drive },
                                                     { ParameterIds::mix, preset.mix },
                                                     { ParameterIds::output, preset.output },
                                                     { ParameterIds::mode, (float) preset.mode } };
    for (const auto& [id, value] : writes)
        if (auto* param = state.getParameter (id))
            setParameterAsUserAction (*param, param->convertTo0to1 (value));
}
