/*
 * Sets the editor to several widths, each with the height the aspect ratio gives, and checks the
 * exact bounds of each child and the dials' text-box sizes. It also checks the size rules: the
 * default size, clamping to the allowed range, and keeping the size in the processor's editorWidth
 * and editorHeight so that it survives reopening and follows a restored state on the next tick.
 * The last test checks the left-column grid, and that every child is visible, inside the window
 * and overlaps no other.
 */
#include "EditorTestAccess.h"

#include <gtest/gtest.h>

namespace
{
using R = juce::Rectangle<int>;

// Holds the expected bounds of each control at one width, plus the dials' text-box width and
// height.
struct LayoutCase
{
    int width;
    R bypass, meter, rec, mod, drive, mix, output, preset;
    int textBoxW, textBoxH;
};

// The 1640 row is exactly twice the 820 row. The 697 and 698 rows show how rounding moves
// positions: REC's y is 224 times 697/820 = 190.4, which rounds to 190, but 224 times 698/820 =
// 190.7, which rounds to 191.
const LayoutCase layouts[] = {
    { 697, { 31, 116, 78, 29 }, { 31, 163, 162, 9 }, { 31, 190, 78, 32 }, { 116, 190, 78, 32 },
      { 260, 124, 110, 124 }, { 384, 124, 110, 124 }, { 508, 124, 110, 124 }, { 513, 44, 153, 22 }, 66, 15 },
    { 698, { 31, 116, 78, 29 }, { 31, 163, 162, 9 }, { 31, 191, 78, 32 }, { 116, 191, 78, 32 },
      { 260, 124, 111, 124 }, { 385, 124, 111, 124 }, { 509, 124, 111, 124 }, { 514, 44, 153, 22 }, 66, 15 },
    { 820, { 36, 136, 92, 34 }, { 36, 192, 190, 11 }, { 36, 224, 92, 38 }, { 136, 224, 92, 38 },
      { 306, 146, 130, 146 }, { 452, 146, 130, 146 }, { 598, 146, 130, 146 }, { 604, 52, 180, 26 }, 78, 18 },
    { 1640, { 72, 272, 184, 68 }, { 72, 384, 380, 22 }, { 72, 448, 184, 76 }, { 272, 448, 184, 76 },
      { 612, 292, 260, 292 }, { 904, 292, 260, 292 }, { 1196, 292, 260, 292 }, { 1208, 104, 360, 52 }, 156, 36 },
};

// Gives 323 for 697 and 760 for 1640, the default and the largest sizes the next test expects.
int heightFor (int width) { return juce::roundToInt (width / HalcyraAudioProcessorEditor::aspectRatio); }
} // namespace

TEST (EditorLayout, ChildRectanglesAtFourWidths)
{
    HalcyraAudioProcessor processor;
    HalcyraAudioProcessorEditor editor (processor);
    EditorTestAccess a (editor);

    for (const auto& c : layouts)
    {
        SCOPED_TRACE (c.width);
        // setSize lays the children out straight away, so the bounds can be checked right after
        // it.
        editor.setSize (c.width, heightFor (c.width));
        EXPECT_EQ (a.bypassButton().getBounds(), c.bypass);
        EXPECT_EQ (a.meter().getBounds(), c.meter);
        EXPECT_EQ (a.recButton().getBounds(), c.rec);
        EXPECT_EQ (a.modButton().getBounds(), c.mod);
        EXPECT_EQ (a.driveSlider().getBounds(), c.drive);
        EXPECT_EQ (a.mixSlider().getBounds(), c.mix);
        EXPECT_EQ (a.outputSlider().getBounds(), c.output);
        EXPECT_EQ (a.presetSelector().getBounds(), c.preset);
        for (auto* slider : { &a.driveSlider(), &a.mixSlider(), &a.outputSlider() })
        {
            EXPECT_EQ (slider->getTextBoxWidth(), c.textBoxW);
            EXPECT_EQ (slider->getTextBoxHeight(), c.textBoxH);
        }
    }
}

TEST (EditorLayout, OpensAtDefaultSizeAndClampsOutOfRangeSizes)
{
    HalcyraAudioProcessor processor;
    {
        HalcyraAudioProcessorEditor editor (processor);
        EXPECT_EQ (editor.getWidth(), 697);
        EXPECT_EQ (editor.getHeight(), 323);
        EXPECT_EQ (processor.editorWidth.load(), 697);

        struct Case { int w, h, expectedW, expectedH; };
        // Width and height are clamped separately, to 697..1640 and 323..760. An 800x300 request
        // keeps its width and gets height 323, so the aspect ratio is not enforced here. Every
        // accepted size is also written into the processor.
        for (const auto& c : { Case { 800, 300, 800, 323 }, Case { 2000, 927, 1640, 760 }, Case { 100, 100, 697, 323 } })
        {
            editor.setSize (c.w, c.h);
            EXPECT_EQ (editor.getWidth(), c.expectedW) << c.w << "x" << c.h;
            EXPECT_EQ (editor.getHeight(), c.expectedH) << c.w << "x" << c.h;
            EXPECT_EQ (processor.editorWidth.load(), c.expectedW);
            EXPECT_EQ (processor.editorHeight.load(), c.expectedH);
        }

        // This size is left in the processor when the editor is destroyed at the closing brace.
        // The editor reopened below reads it back.
        editor.setSize (1000, 463);
    }

    // The size survives closing and reopening.
    HalcyraAudioProcessorEditor reopened (processor);
    EXPECT_EQ (reopened.getWidth(), 1000);
    EXPECT_EQ (reopened.getHeight(), 463);
}

TEST (EditorLayout, RestoredStateResizesAnOpenEditor)
{
    HalcyraAudioProcessor source;
    HalcyraAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    struct Case { int w, h, expectedW, expectedH; };
    for (const auto& c : { Case { 900, 417, 900, 417 }, Case { 2000, 927, 1640, 760 } })
    {
        // The size is carried only by source's saved state, which is then restored into processor
        // while its editor is open.
        source.editorWidth = c.w;
        source.editorHeight = c.h;
        juce::MemoryBlock block;
        source.getStateInformation (block);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        // The editor takes up the restored size on its next timer tick. The second case is clamped
        // to 1640x760 just as a manual resize would be.
        EditorTestAccess (dynamic_cast<HalcyraAudioProcessorEditor&> (*editor)).tick(); // its next timer tick
        EXPECT_EQ (editor->getWidth(), c.expectedW);
        EXPECT_EQ (editor->getHeight(), c.expectedH);
        EXPECT_EQ (processor.editorWidth.load(), c.expectedW);
        EXPECT_EQ (processor.editorHeight.load(), c.expectedH);
    }

}

// The left column at the default and the largest size: BYPASS and DELTA on the
// grid of REC and MOD, the band-lift meters below the mode keys. Every control
// shows, lies inside the window and overlaps no other.
TEST (EditorLayout, KeysAndBandLiftMetersFitTheLeftColumnWithoutOverlap)
{
    HalcyraAudioProcessor processor;
    HalcyraAudioProcessorEditor editor (processor);
    EditorTestAccess a (editor);

    for (int width : { 697, 1640 })
    {
        SCOPED_TRACE (width);
        editor.setSize (width, heightFor (width));
        const auto bypass = a.bypassButton().getBounds(), delta = a.deltaButton().getBounds();
        const auto rec = a.recButton().getBounds(), mod = a.modButton().getBounds();
        const auto lift = a.bandLiftMeters().getBounds();

        EXPECT_EQ (bypass.getX(), rec.getX());
        EXPECT_EQ (bypass.getWidth(), rec.getWidth());
        EXPECT_EQ (delta.getX(), mod.getX());
        EXPECT_EQ (delta.getWidth(), mod.getWidth());
        EXPECT_EQ (delta.getY(), bypass.getY());
        EXPECT_EQ (delta.getHeight(), bypass.getHeight());
        EXPECT_EQ (lift.getX(), rec.getX());
        EXPECT_EQ (lift.getRight(), mod.getRight());
        EXPECT_GT (lift.getY(), mod.getBottom());
        // The meters must end above the faceplate's lower edge, which is 370 design units scaled
        // by width/820 (740 at width 1640).
        EXPECT_LT (lift.getBottom(), juce::roundToInt ((float) width / 820.0f * 370.0f)) << "on the faceplate";

        const auto children = editor.getChildren();
        for (int i = 0; i < children.size(); ++i)
        {
            const auto* c = children[i];
            EXPECT_TRUE (c->isVisible()) << c->getName();
            // Every child must lie inside the window, have non-empty bounds and share no area with
            // any other. Each pair is checked once.
            EXPECT_TRUE (editor.getLocalBounds().contains (c->getBounds())) << i;
            EXPECT_FALSE (c->getBounds().isEmpty()) << i;
            for (int j = i + 1; j < children.size(); ++j)
                EXPECT_FALSE (c->getBounds().intersects (children[j]->getBounds())) << i << " and " << j;
        }
    }
}
