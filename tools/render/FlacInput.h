#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

// A FLAC stream decoded by libFLAC, every frame placed at the sample number
// its header gives.
//
// A damaged stream loses frames: the decoder finds the next intact frame and
// goes on from there. A reader that counts the samples it is handed would move
// everything after the damage earlier in time; here each frame lands where its
// header says, and the samples that could not be decoded are silent and named.
// (libFLAC's own silence for lost and corrupt frames is told apart from the
// stream's frames: see FlacInput.cpp.)
namespace FlacInput
{
struct Opened
{
    std::unique_ptr<juce::AudioFormatReader> reader; // lengthInSamples: up to the end of the last frame

    // Sample ranges [first, end) that could not be decoded, in order, merged.
    std::vector<std::pair<juce::int64, juce::int64>> damaged;

    // The stream decoded whole and cleanly, yet its audio differs from the
    // MD5 signature in its stream information.
    bool signatureMismatch = false;
};

// Decodes the stream once to place its frames and check it. `claimedFrames`
// (the stream information's total, when known) bounds the length. On failure
// returns the reason, in the renderer's words.
std::optional<juce::String> open (std::unique_ptr<juce::InputStream> bytes, std::optional<juce::int64> claimedFrames, Opened& result);
} // namespace FlacInput
