#pragma once

#include "RenderOutput.h"

// The iXML chunk of WAV files, copied as it stands. The framework reads and
// writes only the ASWG fields of iXML; location recorders keep much more there
// (scene, take, timecode, track names), so the renderer carries the chunk over
// itself (the input's is found by openAudioInput).
namespace WavChunks
{
// Gives a finished RIFF WAVE file this iXML chunk: one already there is turned
// into padding (a JUNK chunk of the same size) and the new one is appended.
// False when the file is not a plain RIFF WAVE file, would outgrow one, or
// cannot be written.
bool replaceIxml (RenderOutput& wav, const juce::MemoryBlock& ixml);
} // namespace WavChunks
