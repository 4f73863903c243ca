/*
 * Holds the preset names in number order; preset n's name is at index n - 1.
 */
#include "editor/Presets.h"

const juce::StringArray& getPresetNames()
{
    static const juce::StringArray names { "Custom", "Vocal Air", "Pop Lead", "Whisper",
                                           "Narration", "Acoustic", "Mix Bus", "Soft Touch" };
    return names;
}
