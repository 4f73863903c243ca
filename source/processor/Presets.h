#pragma once

#include <juce_core/juce_core.h>

#include <array>

// Factory presets: processor data, saved in the state as a number and used by
// the editor and the renderer alike. Numbers run 1..8 in table order; 1 is
// "Custom", which writes nothing. Values are plain parameter units.
struct PresetValues
{
    float drive;  // dB
    float mix;    // percent
    float output; // dB
    int mode;     // 0 "Rec", 1 "Mod"
};

inline constexpr std::array<PresetValues, 8> presetTable { {
    { 0.0f, 0.0f, 0.0f, 0 },  // "Custom": never applied
    { 4.0f, 65.0f, 0.0f, 1 }, // "Vocal Air"
    { 2.0f, 55.0f, 0.0f, 1 }, // "Pop Lead"
    { 6.0f, 75.0f, 0.0f, 0 }, // "Whisper"
    { 2.0f, 45.0f, 0.0f, 0 }, // "Narration"
    { -2.0f, 35.0f, 0.0f, 1 }, // "Acoustic"
    { 1.0f, 25.0f, 0.0f, 0 }, // "Mix Bus"
    { -6.0f, 30.0f, 0.0f, 0 }, // "Soft Touch"
} };

const juce::StringArray& getPresetNames();

namespace juce { class AudioProcessorValueTreeState; class RangedAudioParameter; }

// Sets a parameter as one user action: a change gesture around the new value,
// so that hosts record touch automation and undo it as one step.
void setParameterAsUserAction (juce::RangedAudioParameter& parameter, float normalisedValue);

// Writes preset `number` (2..8) into the drive, mix, output and mode
// parameters, in that order, each through its own range and as a user action
// of its own. "Custom" (1) and numbers outside the table write nothing.
void writePresetParameters (juce::AudioProcessorValueTreeState& state, int number);
