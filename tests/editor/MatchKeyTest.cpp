/*
 * Tests the editor's loudness-match key: where it sits on the faceplate at 820 x 380, and how its
 * toggle and status text follow the processor's match status. Noise reaches the processor through
 * direct processBlock calls. The editor catches up through EditorTestAccess's tick, while clicks
 * and the Output dial's update are delivered by pumping the message loop.
 */
#include "EditorTestAccess.h"
#include "MessagePump.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The editor as a window shows it, children included; written to
// KESTRILL_SNAPSHOT_DIR when that is set, for a look.
juce::Image snapshot (juce::Component& c, const char* name)
{
    // Renders at scale 1 with children included, so the image has the editor's own size in pixels.
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    // With the variable unset or empty nothing is written and only the image is returned.
    if (auto dir = juce::SystemStats::getEnvironmentVariable ("KESTRILL_SNAPSHOT_DIR", {}); dir.isNotEmpty())
    {
        juce::FileOutputStream out (juce::File (dir).getChildFile (name));
        // An existing file of that name is rewound and cut short, so no bytes of a longer earlier
        // image remain after the new PNG.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    return image;
}

void playNoise (HalcyraAudioProcessor& p, double seconds)
{
    // A fixed seed makes every call play the same noise.
    juce::Random random (5);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Only whole 512-sample blocks at 48 kHz are played: 2.0 seconds gives (int) 187.5, so 187
    // blocks, just under two seconds.
    for (int block = 0; block < (int) (seconds * 48000.0 / 512.0); ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.05f * (random.nextFloat() - 0.5f));
        p.processBlock (buffer, midi);
    }
}
} // namespace

TEST (EditorMatchKey, SitsUnderOutputsValueBoxClearOfTheSignature)
{
    HalcyraAudioProcessor processor;
    HalcyraAudioProcessorEditor editor (processor);
    editor.setSize (820, 380);
    EditorTestAccess a (editor);

    // The key's bounds inside the match key component, shifted by that component's position, give
    // its place in the editor.
    const auto key = a.matchKey().key.getBoundsInParent() + a.matchKey().getPosition();
    const auto valueBox = juce::Rectangle<int> (598 + 26, 274, 78, 18);
    EXPECT_GE (key.getY(), valueBox.getBottom());
    EXPECT_EQ (key.getCentreX(), valueBox.getCentreX());
    EXPECT_LE (key.getRight(), 704); // the signature's flourish starts to the right
    EXPECT_LE (a.matchKey().getBottom(), 368);
}

TEST (EditorMatchKey, PressMeasuresShowsProgressThenTheResult)
{
    HalcyraAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    HalcyraAudioProcessorEditor editor (processor);
    editor.setSize (820, 380);
    EditorTestAccess a (editor);
    auto& match = a.matchKey();
    EXPECT_FALSE (match.key.getToggleState());
    EXPECT_EQ (match.status, "");

    match.key.triggerClick();
    pumpMessages (50); // a click is delivered as a message
    a.tick();
    EXPECT_EQ (processor.getMatchStatus(), HalcyraAudioProcessor::MatchStatus::measuring);
    EXPECT_TRUE (match.key.getToggleState());
    EXPECT_EQ (match.status, juce::String::fromUTF8 ("Measuring\xe2\x80\xa6"));

    playNoise (processor, 2.0);
    a.tick();
    EXPECT_NEAR (match.progress, 0.4f, 0.05f);
    snapshot (editor, "editor-match-measuring.png");

    // Lift 12 in Mod: the measurement starts again and ends with Output lowered.
    processor.modeParam->setValueNotifyingHost (1.0f);
    // Set through the parameter's own normalisation, so 12 lands on 12 whatever mapping the range
    // uses.
    processor.driveParam->setValueNotifyingHost (processor.driveParam->convertTo0to1 (12.0f));
    playNoise (processor, 6.0);
    processor.followLoudnessMatch();
    pumpMessages (50); // the dial follows Output
    a.tick();
    EXPECT_EQ (processor.getMatchStatus(), HalcyraAudioProcessor::MatchStatus::matched);
    EXPECT_FALSE (match.key.getToggleState());
    EXPECT_TRUE (match.status.startsWith ("Output -")) << match.status;
    // The dial must show exactly the Output value the match wrote.
    EXPECT_EQ ((float) a.outputSlider().getValue(), processor.outputParam->get());
    snapshot (editor, "editor-match-matched.png");
}
