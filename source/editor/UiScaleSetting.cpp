#include "editor/UiScaleSetting.h"

#include <algorithm>

namespace
{
constexpr const char* folderName = "KESTRILL";
constexpr const char* fileName = "editor.settings";
constexpr const char* scaleKey = "scale=";

// A settings file is a few bytes; anything much larger is not ours.
constexpr juce::int64 largestFile = 4096;

// A choice that could not be written, and the file it was meant for: it holds
// while that file is the settings file, for the rest of the session.
struct Unsaved
{
    juce::File file;
    int percent = 0;
};

Unsaved& unsaved()
{
    static Unsaved instance; // message thread only
    return instance;
}
} // namespace

juce::File UiScaleSetting::file()
{
#if JUCE_WINDOWS
    // %APPDATA%, the roaming profile's folder.
    const auto appData = juce::SystemStats::getEnvironmentVariable ("APPDATA", {});
    const auto base = juce::File::isAbsolutePath (appData)
                          ? juce::File (appData)
                          : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
#elif JUCE_MAC
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                          .getChildFile ("Application Support");
#else
    // The XDG base directories: a relative or empty XDG_CONFIG_HOME is ignored.
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto base = juce::File::isAbsolutePath (xdg)
                          ? juce::File (xdg)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
#endif
    return base.getChildFile (folderName).getChildFile (fileName);
}

bool UiScaleSetting::isChoice (int percent)
{
    return std::find (choices.begin(), choices.end(), percent) != choices.end();
}

juce::String UiScaleSetting::format (int percent)
{
    return "# KESTRILL editor settings\n" + juce::String (scaleKey) + juce::String (percent) + "\n";
}

int UiScaleSetting::parse (const juce::String& text)
{
    // One key per line; the last scale line counts. A value must be a choice
    // written out in plain digits, nothing else.
    int found = 0;
    for (auto line : juce::StringArray::fromLines (text))
    {
        line = line.trim();
        if (! line.startsWith (scaleKey))
            continue;
        const auto value = line.substring ((int) std::char_traits<char>::length (scaleKey)).trim();
        const bool digits = value.isNotEmpty() && value.length() <= 3 && value.containsOnly ("0123456789");
        found = digits && isChoice (value.getIntValue()) ? value.getIntValue() : 0;
    }
    return found;
}

int UiScaleSetting::load()
{
    const auto settings = file();
    if (unsaved().percent != 0 && unsaved().file == settings)
        return unsaved().percent;

    if (! settings.existsAsFile() || settings.getSize() > largestFile)
        return defaultPercent;

    juce::FileInputStream in (settings);
    if (! in.openedOk())
        return defaultPercent;
    const int percent = parse (in.readString());
    return percent != 0 ? percent : defaultPercent;
}

bool UiScaleSetting::save (int percent)
{
    if (! isChoice (percent))
        return false;

    const auto settings = file();
    bool written = false;
    if (settings.getParentDirectory().createDirectory().wasOk())
    {
        // The temporary file sits beside the target, so the rename stays on one
        // file system and replaces the old file in one step.
        juce::TemporaryFile temp (settings, juce::TemporaryFile::useHiddenFile);
        {
            juce::FileOutputStream out (temp.getFile());
            written = out.openedOk() && out.writeText (format (percent), false, false, "\n");
            out.flush();
            written = written && out.getStatus().wasOk();
        }
        written = written && temp.getFile().replaceFileIn (settings);
    }

    if (written)
        unsaved() = {};
    else
        unsaved() = { settings, percent };
    return written;
}
