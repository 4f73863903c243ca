#pragma once

#include "shared/PresetTable.h"

#include <juce_core/juce_core.h>

// The preset names in table order ("Custom" first).
const juce::StringArray& getPresetNames();

namespace juce { class AudioProcessorValueTreeState; class RangedAudioParameter; }

// Sets a parameter as one user action: a change gesture around the new value,
// so that hosts record touch automation and undo it as one step.
void setParameterAsUserAction (juce::RangedAudioParameter& parameter, float normalisedValue);

// Writes preset `number` (2..8) into the drive, mix, output and mode
// parameters, in that order, each through its own range and as a user action
// of its own. "Custom" (1) and numbers outside the table write nothing.
void writePresetParameters (juce::AudioProcessorValueTreeState& state, int number);
