#pragma once

#include "AudioInput.h"
#include "RenderOptions.h"
#include "RenderOutput.h"
#include "WritePlan.h"

#include "processor/PluginProcessor.h"

#include <atomic>
#include <optional>
#include <vector>

struct Failure
{
    juce::String reason;
};

// What one file's rendering leaves to print, in input order.
struct Outcome
{
    std::optional<Failure> failure;
    juce::String summary;       // stdout
    juce::StringArray warnings; // stderr
    std::vector<double> spectrumBefore, spectrumAfter; // for --plot
    double sampleRate = 0.0;
    juce::int64 frames = 0; // rendered
};

// The settings, applied to a processor: state, then preset, then flags.
void applySettings (HalcyraAudioProcessor& p, const RenderOptions& o, const juce::MemoryBlock& state);
juce::String describeSettings (HalcyraAudioProcessor& p);

// The work on one file of a batch. Each call has a processor of its own, so
// several files may be rendered at once.
class Renderer
{
public:
    Renderer (const RenderOptions& options, const juce::MemoryBlock& stateBlock) : o (options), state (stateBlock) {}

    // Renders item.input into item.output: written beside it and moved into
    // place when complete and on disk. Progress (0..1) is published for the
    // progress bar.
    Outcome render (const RenderItem& item, std::atomic<float>& progress) const;

    // The rendering itself, from an opened input into a complete file of the
    // output's format (the input's, or 32-bit float WAV) with the metadata
    // carried over. `outputName` is named in the summary. With
    // --match-loudness the processed audio is set aside in `aside` until the
    // whole file is measured (in memory when none is given).
    std::optional<Failure> renderTo (AudioInput& input, RenderOutput& output, const juce::String& name,
                                     const juce::String& outputName, std::atomic<float>& progress, Outcome& outcome,
                                     RenderOutput* aside = nullptr) const;

private:
    std::optional<Failure> process (const RenderItem& item, std::atomic<float>& progress, Outcome& outcome) const;

    const RenderOptions& o;
    const juce::MemoryBlock& state;
};
