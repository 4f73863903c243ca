#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// One file of a batch: what is read and where the result goes.
struct RenderItem
{
    juce::File input;
    juce::File output;
    // With --force, an output that exists when the run is checked may be
    // replaced; one that appears while rendering never is.
    bool replaceable = false;
};

// Checks every file the run is going to write (the outputs and the plot)
// before anything is processed. A write is refused when it is one of the
// run's inputs (the audio files and the state file; even with force), the
// same file as another write of the run, a folder, or an existing file when
// force is not given. Files are compared by identity, not by spelling: a
// relative path, a symbolic link or a hard link to a file is that file.
// Returns the first refusal as one line naming the files.
std::optional<juce::String> checkWrites (const std::vector<RenderItem>& items, const juce::File& plot,
                                         const std::optional<juce::File>& state, bool force);

// True when a and b name the same file: the same device and inode when both
// exist, otherwise the same path once the symbolic links of its existing
// folders are resolved.
bool isSameFile (const juce::File& a, const juce::File& b);
