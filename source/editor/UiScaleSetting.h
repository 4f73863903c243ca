#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The user's choice of window scale, in percent: one setting for every
// project and every instance, kept in the user's settings folder
// ($XDG_CONFIG_HOME/KESTRILL, else ~/.config/KESTRILL, on Linux;
// %APPDATA%\KESTRILL on Windows). It is not part of a project's state.
//
// Called on the message thread only. Reading never fails: a missing,
// unreadable or damaged file gives 100 %. A choice that cannot be written
// (a read-only folder, a full disk) still holds for this session.
class UiScaleSetting
{
public:
    static constexpr std::array<int, 5> choices { 100, 125, 150, 175, 200 };
    static constexpr int defaultPercent = 100;

    // The settings file, whether or not it exists.
    static juce::File file();

    static int load();

    // Writes the file whole through a temporary file and a rename, so that a
    // reader never sees half of it. Returns false when it could not be written
    // (the choice is then kept in memory); a percent that is not a choice is
    // refused.
    static bool save (int percent);

    static bool isChoice (int percent);

    // The text the file holds for a choice, and the choice in a text (0 when
    // the text holds none).
    static juce::String format (int percent);
    static int parse (const juce::String& text);
};
