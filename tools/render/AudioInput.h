#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

// An audio file opened for rendering: a reader of exactly the frames the file
// holds, whatever its header claims.
//
// The framework's readers trust the header: a file cut short reads as silence
// up to the length it claims, a WAV streamed with its sizes left unknown reads
// as hours long, and a sample format they cannot decode reads as silence. So
// the container (WAV, RF64, AIFF, FLAC) is walked here first, checked, and the
// reader is given a clean view of it: the format chunk, the metadata chunks
// that are wholly present, and the audio that is really there.
struct AudioInput
{
    std::unique_ptr<juce::AudioFormatReader> reader;

    // Frames the header claims that are not in the file (a file cut short).
    juce::int64 framesMissing = 0;

    // The body of a WAV file's iXML chunk, whole; empty when it has none.
    juce::MemoryBlock ixml;

    // What was wrong with the file that it still renders: metadata chunks cut
    // short and left out, FLAC frames that could not be decoded; one line each.
    juce::StringArray warnings;
};

// The sample rates a file may have to be rendered, in Hz.
constexpr double minRenderRate = 8000.0;
constexpr double maxRenderRate = 2822400.0;

// Opens the bytes of a WAV, RF64, AIFF or FLAC file for reading. On failure
// returns the reason, one line in the renderer's words ("is damaged: ...").
std::optional<juce::String> openAudioInput (std::unique_ptr<juce::InputStream> bytes, AudioInput& result);
