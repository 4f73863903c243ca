#pragma once

#include "RenderOutput.h"

#include <memory>
#include <vector>

// A file written beside its target under a hidden temporary name and moved
// into place only once it is complete and on disk:
//
//   - every write is checked, and so are the final flush, fsync and close;
//   - without replace, the move never replaces a file that appeared at the
//     target meanwhile (nor one this run wrote under a name that the file
//     system does not tell apart, as on FAT and exFAT cards);
//   - with replace, the move replaces the target atomically;
//   - a file that is not placed is removed, also when the program is stopped
//     by SIGINT, SIGTERM or SIGHUP (see removeTemporariesOnSignals).
class OutputFile final : public RenderOutput
{
public:
    // A new temporary file beside target; nullptr with the reason in error.
    static std::unique_ptr<OutputFile> createBeside (const juce::File& target, juce::String& error);
    ~OutputFile() override;

    bool write (const void* data, size_t bytes) override;
    bool setPosition (juce::int64 position) override;
    juce::int64 getPosition() override;
    void flush() override;

    bool readAt (juce::int64 position, void* dest, size_t bytes) override;
    juce::int64 getSize() override;
    juce::String getError() const override { return error; }

    juce::File getTemporaryFile() const { return temporary; }

    // What a failed write calls the file in its message ("the output" unless
    // told otherwise).
    void describeAs (const juce::String& name) { description = name; }

    // Writes what is left, syncs the file to disk, closes it and moves it to
    // the target; false with getError() when any step failed, and then the
    // temporary file is gone and the target is as it was.
    bool finishAndPlace (bool replace);

private:
    OutputFile (const juce::File& target, const juce::File& temporary, int fd, int slot);
    bool writeBuffer();
    bool fail (const juce::String& what, int errorNumber);
    void discard();

    const juce::File target, temporary;
    int fd;
    int slot; // the temporary's entry for the signal handler; -1 once it is gone
    std::vector<char> buffer;
    juce::int64 bufferAt = 0; // where the buffer goes in the file
    juce::int64 size = 0;
    juce::String error;
    juce::String description { "the output" };
    bool placed = false;
};

// From now on SIGINT, SIGTERM and SIGHUP remove the temporary files of every
// output in progress, and the program then ends as the signal would have ended
// it (its exit status 128 + the signal's number). A file over the size limit
// (RLIMIT_FSIZE) fails its write instead of ending the program.
void removeTemporariesOnSignals();
