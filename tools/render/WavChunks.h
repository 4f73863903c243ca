#pragma once

#include <juce_core/juce_core.h>

// The iXML chunk of WAV files, copied as it stands. The framework reads and
// writes only the ASWG fields of iXML; location recorders keep much more there
// (scene, take, timecode, track names), so the renderer carries the chunk over
// itself.
namespace WavChunks
{
// The body of the file's iXML chunk; empty when it has none or is not a plain
// RIFF WAVE file.
juce::MemoryBlock readIxml (const juce::File& wav);

// Gives a finished RIFF WAVE file this iXML chunk: one already there is turned
// into padding (a JUNK chunk of the same size) and the new one is appended.
// False when the file is not a plain RIFF WAVE file, would outgrow one, or
// cannot be written.
bool replaceIxml (const juce::File& wav, const juce::MemoryBlock& ixml);
} // namespace WavChunks
