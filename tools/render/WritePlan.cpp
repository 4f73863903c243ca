/*
 * Decides file identity and checks a run's planned writes before anything is processed.
 * checkWrites lists the outputs in item order, then the plot, and tests each one with isSameFile
 * against the inputs, the state file and earlier writes, before the folder and overwrite checks.
 */
#include "WritePlan.h"

#include <filesystem>

namespace fs = std::filesystem;

bool isSameFile (const juce::File& a, const juce::File& b)
{
    const fs::path pa (a.getFullPathName().toStdString()), pb (b.getFullPathName().toStdString());
    std::error_code ea, eb;
    // The error_code overloads report failure instead of throwing, and equivalent is used only
    // when both paths exist.
    if (fs::exists (pa, ea) && fs::exists (pb, eb))
    {
        std::error_code e;
        return fs::equivalent (pa, pb, e);
    }
    // A path that cannot be resolved never matches.
    return fs::weakly_canonical (pa, ea) == fs::weakly_canonical (pb, eb) && ! ea && ! eb;
}

std::optional<juce::String> checkWrites (const std::vector<RenderItem>& items, const juce::File& plot,
                                         const std::optional<juce::File>& state, bool force)
{
    struct Write
    {
        juce::File file;
        juce::String what; // for the messages
    };
    std::vector<Write> writes;
    for (const auto& item : items)
        writes.push_back ({ item.output, "the output of " + item.input.getFullPathName() });
    // A default File means no plot was asked for.
    if (plot != juce::File())
        writes.push_back ({ plot, "the plot" });

    for (size_t w = 0; w < writes.size(); ++w)
    {
        const auto& write = writes[w];
        const auto path = write.file.getFullPathName();

        for (const auto& item : items)
            if (isSameFile (write.file, item.input))
                return path + " is an input of this run; " + write.what + " may not replace it (not even with --force)";
        if (state && isSameFile (write.file, *state))
            return path + " is the state file of this run; " + write.what + " may not replace it (not even with --force)";

        // Only earlier writes are compared, so each clashing pair is reported once.
        for (size_t other = 0; other < w; ++other)
            if (isSameFile (write.file, writes[other].file))
                return writes[other].what + " and " + write.what + " would both be written to " + path;

        if (write.file.isDirectory())
            return path + " is a folder; " + write.what + " cannot be written there";
        // This check comes last, so force never gets past the identity checks.
        if (write.file.existsAsFile() && ! force)
            return path + " exists (use --force to replace it)";
    }
    return {};
}
