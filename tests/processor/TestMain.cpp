#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // No test reads or writes the user's own settings (the editor's scale):
    // the settings folder is a fresh temporary one, removed at the end.
    const auto settings = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("kestrill-test-settings", {}, false);
    settings.createDirectory();
#if defined(_WIN32)
    _putenv_s ("APPDATA", settings.getFullPathName().toRawUTF8());
#else
    setenv ("XDG_CONFIG_HOME", settings.getFullPathName().toRawUTF8(), 1);
#endif

    int result = 0;
    {
        // The processor's parameter state and the editor need a message manager;
        // this thread is the message thread for every test.
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    settings.deleteRecursively();
    return result;
}
