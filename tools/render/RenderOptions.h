#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// What the user asked for on the command line. The settings are applied in a
// fixed order: the saved state first, then the preset, then the single flags
// (each flag as last given).
struct RenderOptions
{
    juce::StringArray inputs;
    juce::File outputFile; // -o, one input only
    juce::File outputDir;  // -d
    bool force = false;
    bool floatOutput = false;
    int blockSize = 512;
    int jobs = 0;         // files rendered at once; 0 until parsed
    juce::File plotFile;  // --plot
    bool matchLoudness = false; // --match-loudness: each output as loud as its input

    std::optional<juce::File> stateFile;
    std::optional<int> preset; // 1..8
    std::optional<float> lift, blend, output;
    std::optional<int> mode; // 0 Rec, 1 Mod
    bool bypass = false;
    std::optional<int> oversampling; // 1 (off), 2, 4 or 8

    bool help = false;    // --help: print the usage and stop
    bool version = false; // --version: print the version and stop
};

// Parses argv. On a usage error returns nothing and sets error to one line.
std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& args, juce::String& error);

// Every flag with its range and default.
juce::String renderUsage();

// The number of files rendered at once when --jobs is not given.
int defaultJobs();
