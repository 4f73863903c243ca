#include "EditorTestAccess.h"
#include "editor/UiScaleSetting.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
void setEnvironment (const char* name, const juce::String& value)
{
#if defined(_WIN32)
    _putenv_s (name, value.toRawUTF8());
#else
    setenv (name, value.toRawUTF8(), 1);
#endif
}

#if defined(_WIN32)
constexpr const char* settingsVariable = "APPDATA";
#else
constexpr const char* settingsVariable = "XDG_CONFIG_HOME";
#endif

// Each test gets a settings folder of its own, empty at the start.
class EditorScale : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = juce::SystemStats::getEnvironmentVariable (settingsVariable, {});
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("kestrill-scale-test", {}, false);
        ASSERT_TRUE (folder.createDirectory().wasOk());
        setEnvironment (settingsVariable, folder.getFullPathName());
    }

    void TearDown() override
    {
        setEnvironment (settingsVariable, previous);
        folder.deleteRecursively();
    }

    void writeSettings (const juce::MemoryBlock& bytes)
    {
        ASSERT_TRUE (UiScaleSetting::file().getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (UiScaleSetting::file().replaceWithData (bytes.getData(), bytes.getSize()));
    }

    void writeSettings (const juce::String& text) { writeSettings (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8())); }

    juce::String previous;
    juce::File folder;
};

juce::MemoryBlock savedState (HalcyraAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

struct Size
{
    int w, h;
    bool operator== (const Size& o) const { return w == o.w && h == o.h; }
};

std::ostream& operator<< (std::ostream& os, const Size& s) { return os << s.w << "x" << s.h; }

Size sizeOf (const juce::Component& c) { return { c.getWidth(), c.getHeight() }; }

// What a host sees of an editor: its bounds with the host's content scale applied.
Size hostSizeOf (const juce::Component& c) { return { c.getBoundsInParent().getWidth(), c.getBoundsInParent().getHeight() }; }
} // namespace

TEST_F (EditorScale, SettingsFileIsInTheUsersConfigFolder)
{
    EXPECT_EQ (UiScaleSetting::file(), folder.getChildFile ("KESTRILL/editor.settings"));
#if ! defined(_WIN32)
    // A relative XDG_CONFIG_HOME is not a base directory: ~/.config is used.
    setEnvironment (settingsVariable, "relative/config");
    EXPECT_EQ (UiScaleSetting::file(),
               juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/KESTRILL/editor.settings"));
#endif
}

TEST_F (EditorScale, SizeLimitsAndOpeningSizeAtEachScale)
{
    struct Case { int percent; Size opening, smallest, largest; };
    const Case cases[] = {
        { 100, { 697, 323 }, { 697, 323 }, { 1640, 760 } },
        { 125, { 871, 404 }, { 871, 404 }, { 2050, 950 } },
        { 150, { 1046, 485 }, { 1046, 485 }, { 2460, 1140 } },
        { 175, { 1220, 565 }, { 1220, 565 }, { 2870, 1330 } },
        { 200, { 1394, 646 }, { 1394, 646 }, { 3280, 1520 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.percent);
        ASSERT_TRUE (UiScaleSetting::save (c.percent));
        HalcyraAudioProcessor processor;
        HalcyraAudioProcessorEditor editor (processor);
        EditorTestAccess a (editor);
        EXPECT_EQ (a.scaleSelector().percent, c.percent);
        EXPECT_EQ (sizeOf (editor), c.opening);

        // The limits a host and the corner resize within.
        auto* constrainer = editor.getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_EQ ((Size { constrainer->getMinimumWidth(), constrainer->getMinimumHeight() }), c.smallest);
        EXPECT_EQ ((Size { constrainer->getMaximumWidth(), constrainer->getMaximumHeight() }), c.largest);

        // Sizes outside them are corrected; the project keeps the size at 100 %.
        editor.setSize (1, 1);
        EXPECT_EQ (sizeOf (editor), c.smallest);
        EXPECT_EQ ((Size { processor.editorWidth.load(), processor.editorHeight.load() }), (Size { 697, 323 }));
        editor.setSize (100000, 100000);
        EXPECT_EQ (sizeOf (editor), c.largest);
        EXPECT_EQ ((Size { processor.editorWidth.load(), processor.editorHeight.load() }), (Size { 1640, 760 }));

        // The faceplate is laid out for the width as at any other size.
        EXPECT_EQ (a.presetSelector().getBounds().getRight(), juce::roundToInt (784.0f * (float) c.largest.w / 820.0f));

        // The drop-downs' menus grow with it: text and rows (17 and 22 pixels at 100 %).
        for (auto* look : { &a.presetSelector().menuLook, &a.oversamplingSelector().offlineBox.menuLook, &a.scaleSelector().menuLook })
        {
            EXPECT_FLOAT_EQ (look->getPopupMenuFont().getHeight(), 17.0f * (float) c.percent / 100.0f);
            EXPECT_EQ (look->options (nullptr, 10).getStandardItemHeight(), juce::roundToInt (22.0f * (float) c.percent / 100.0f));
        }
    }
}

TEST_F (EditorScale, ChoiceSurvivesANewEditorAndANewInstanceButNotTheProjectState)
{
    HalcyraAudioProcessor processor;
    const auto stateBefore = savedState (processor);
    {
        HalcyraAudioProcessorEditor editor (processor);
        EditorTestAccess a (editor);
        editor.setSize (1000, 463);
        const auto stateAt100 = savedState (processor);

        // As the menu chooses it: the open window grows by the ratio.
        a.scaleSelector().setPercent (150, true);
        EXPECT_EQ (sizeOf (editor), (Size { 1500, 695 }));
        EXPECT_EQ (savedState (processor), stateAt100); // still 1000 x 463, the size at 100 %

        a.scaleSelector().setPercent (200, true);
        EXPECT_EQ (sizeOf (editor), (Size { 2000, 926 }));
        a.scaleSelector().setPercent (100, true);
        EXPECT_EQ (sizeOf (editor), (Size { 1000, 463 }));
        a.scaleSelector().setPercent (175, true);
        EXPECT_EQ (sizeOf (editor), (Size { 1750, 810 }));
    }
    EXPECT_EQ (UiScaleSetting::load(), 175);
    EXPECT_TRUE (UiScaleSetting::file().loadFileAsString().contains ("scale=175"));

    // The same instance reopens its window at the size at 100 % times 175 %.
    {
        HalcyraAudioProcessorEditor editor (processor);
        EXPECT_EQ (EditorTestAccess (editor).scaleSelector().percent, 175);
        EXPECT_EQ (sizeOf (editor), (Size { 1750, 810 }));
    }

    // A new instance (another project) opens at the user's scale, at its
    // default size; its state is that of one that never had an editor.
    HalcyraAudioProcessor other;
    {
        HalcyraAudioProcessorEditor editor (other);
        EXPECT_EQ (sizeOf (editor), (Size { 1220, 565 }));
    }

    // A project saved before the scale existed (or by a user at another scale)
    // opens at this user's scale.
    HalcyraAudioProcessor restored;
    const auto old = stateBefore; // editorW 0: never opened
    restored.setStateInformation (old.getData(), (int) old.getSize());
    juce::MemoryBlock at1000;
    processor.getStateInformation (at1000);
    restored.setStateInformation (at1000.getData(), (int) at1000.getSize());
    {
        HalcyraAudioProcessorEditor editor (restored);
        EXPECT_EQ (sizeOf (editor), (Size { 1750, 810 }));
        EXPECT_EQ (savedState (restored), at1000); // opening changed nothing in the state
    }
}

TEST_F (EditorScale, StateRestoredIntoAnOpenEditorTakesTheUsersScale)
{
    ASSERT_TRUE (UiScaleSetting::save (200));
    HalcyraAudioProcessor source, processor;
    HalcyraAudioProcessorEditor editor (processor);
    source.editorWidth = 900;
    source.editorHeight = 417;
    const auto block = savedState (source);
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EditorTestAccess (editor).tick();
    EXPECT_EQ (sizeOf (editor), (Size { 1800, 834 }));
    EXPECT_EQ (savedState (processor), block);
}

TEST_F (EditorScale, HostContentScaleMultipliesTheUsersScale)
{
    ASSERT_TRUE (UiScaleSetting::save (200));
    HalcyraAudioProcessor processor;
    juce::Component hostWindow;
    HalcyraAudioProcessorEditor editor (processor);
    hostWindow.addAndMakeVisible (editor);

    // As the VST3 wrapper (content scale) and the CLAP face (set_scale) do.
    editor.setScaleFactor (1.5f);
    EXPECT_EQ (sizeOf (editor), (Size { 1394, 646 }));
    EXPECT_EQ (hostSizeOf (editor), (Size { 2091, 969 }));

    EditorTestAccess (editor).scaleSelector().setPercent (100, true);
    EXPECT_EQ (sizeOf (editor), (Size { 697, 323 }));
    EXPECT_EQ (hostSizeOf (editor), (Size { 1046, 485 }));
    hostWindow.removeChildComponent (&editor);
}

TEST_F (EditorScale, ScaleChangeIsAResizeTheHostHearsOf)
{
    // The format wrappers (and the CLAP face's window) follow the editor's
    // size through childBoundsChanged and ask their host for the new size.
    struct HostWindow : juce::Component
    {
        void childBoundsChanged (juce::Component* child) override { sizes.push_back (sizeOf (*child)); }
        std::vector<Size> sizes;
    } hostWindow;

    HalcyraAudioProcessor processor;
    HalcyraAudioProcessorEditor editor (processor);
    hostWindow.addAndMakeVisible (editor);
    EditorTestAccess a (editor);

    a.scaleSelector().setPercent (125, true);
    a.scaleSelector().setPercent (125, true); // no change: no resize
    ASSERT_EQ (hostWindow.sizes.size(), 1u);
    EXPECT_EQ (hostWindow.sizes.back(), (Size { 871, 404 }));
    hostWindow.removeChildComponent (&editor);
}

TEST_F (EditorScale, MissingDamagedOrForeignSettingsGive100Percent)
{
    struct Case { const char* name; juce::String text; int percent; };
    const Case cases[] = {
        { "valid", "# KESTRILL editor settings\nscale=150\n", 150 },
        { "CRLF, no comment", "scale=125\r\n", 125 },
        { "spaces around", "  scale= 175 \n", 175 },
        { "empty", "", 100 },
        { "not a choice", "scale=300\n", 100 },
        { "between choices", "scale=110\n", 100 },
        { "negative", "scale=-150\n", 100 },
        { "trailing garbage", "scale=150%\n", 100 },
        { "fraction", "scale=1.5\n", 100 },
        { "no value", "scale=\n", 100 },
        { "other key only", "theme=dark\n", 100 },
        { "last line counts", "scale=150\nscale=junk\n", 100 },
        { "cut short", "scale=1", 100 },
        { "XML", "<?xml version=\"1.0\"?><SETTINGS scale=\"150\"/>", 100 },
    };
    for (const auto& c : cases)
    {
        writeSettings (c.text);
        EXPECT_EQ (UiScaleSetting::load(), c.percent) << c.name;
    }

    // Bytes that are not text, and a file far larger than any settings file.
    juce::MemoryBlock binary;
    for (int i = 0; i < 512; ++i)
        binary.append ("\xff\x00\xfe\x80", 4);
    writeSettings (binary);
    EXPECT_EQ (UiScaleSetting::load(), 100) << "binary";
    juce::String huge = "scale=150\n";
    while (huge.length() < 10000)
        huge << "# padding padding padding padding padding\n";
    writeSettings (huge);
    EXPECT_EQ (UiScaleSetting::load(), 100) << "huge";

    // A folder where the file should be, and no file at all.
    ASSERT_TRUE (UiScaleSetting::file().deleteFile());
    ASSERT_TRUE (UiScaleSetting::file().createDirectory().wasOk());
    EXPECT_EQ (UiScaleSetting::load(), 100) << "a folder";
    ASSERT_TRUE (UiScaleSetting::file().deleteRecursively());
    EXPECT_EQ (UiScaleSetting::load(), 100) << "missing";

    // A damaged file opens the editor at 100 %, and choosing replaces it.
    writeSettings ("scale=\x01\x02\x03garbage");
    HalcyraAudioProcessor processor;
    HalcyraAudioProcessorEditor editor (processor);
    EXPECT_EQ (sizeOf (editor), (Size { 697, 323 }));
    EditorTestAccess (editor).scaleSelector().setPercent (125, true);
    EXPECT_EQ (UiScaleSetting::file().loadFileAsString(), UiScaleSetting::format (125));
}

TEST_F (EditorScale, UnwritableFolderKeepsTheChoiceForTheSession)
{
    // The settings folder's parent is a file: nothing can be created there.
    const auto blocker = folder.getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    setEnvironment (settingsVariable, blocker.getChildFile ("config").getFullPathName());

    HalcyraAudioProcessor processor;
    {
        HalcyraAudioProcessorEditor editor (processor);
        EXPECT_EQ (sizeOf (editor), (Size { 697, 323 }));
        EditorTestAccess (editor).scaleSelector().setPercent (150, true);
        EXPECT_EQ (sizeOf (editor), (Size { 1046, 485 }));
    }
    EXPECT_FALSE (UiScaleSetting::file().exists());
    EXPECT_FALSE (UiScaleSetting::save (150));

    HalcyraAudioProcessorEditor reopened (processor);
    EXPECT_EQ (sizeOf (reopened), (Size { 1046, 485 }));

    // Another settings folder (another user's) is not affected by it.
    setEnvironment (settingsVariable, folder.getChildFile ("writable").getFullPathName());
    EXPECT_EQ (UiScaleSetting::load(), 100);
}

TEST_F (EditorScale, OnlyTheChoicesAreAccepted)
{
    for (int percent : { 0, 99, 101, 250, -100 })
    {
        EXPECT_FALSE (UiScaleSetting::save (percent)) << percent;
        EXPECT_FALSE (UiScaleSetting::file().exists()) << percent;
    }
}
