/*
 * Tests reach the editor's private controls through EditorTestAccess and drive it from both sides.
 * On one side they write processor fields directly (inputLevel, bandLiftDb, deltaListen,
 * presetIndex, editor size) and call tick() to run one timer callback, then read what the controls
 * show. On the other side they click controls or set parameters, call pumpMessages so queued
 * message-thread updates can run, and then check the parameters, the saved state and the host
 * gestures. The saved state is read as text, so checks can look for attributes such as preset or
 * oversampling.
 */
#if KESTRILL_COUNTS_ALLOCATIONS
 #include "../processor/AllocationCounter.h"
#endif
#include "EditorTestAccess.h"
#include "MessagePump.h"
#include "processor/Presets.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Converts the parameter's normalised 0..1 value back into its own range, so checks can use the
// numbers a user sees.
float plain (juce::RangedAudioParameter* p) { return p->convertFrom0to1 (p->getValue()); }

float normalised (juce::AudioProcessorParameter* p) { return p->getValue(); }

// Writes through setValueNotifyingHost, the same path host automation takes, so listeners and the
// editor see the change.
void setPlain (juce::RangedAudioParameter* p, float v) { p->setValueNotifyingHost (p->convertTo0to1 (v)); }

juce::String savedText (HalcyraAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    // Treats the state block as an 8-byte prefix, then UTF-8 text, then one final byte, and keeps
    // only the text for comparing and searching.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}
} // namespace

// Worked values for the dB mapping: 0.1 is -20 dB, giving (60-20)/60 = 2/3. 0.5 is -6.02 dB,
// giving 53.98/60 = 0.89966. 0.001 is -60 dB and 0 is silence, and both show 0. 2.0 is +6 dB and
// is clamped to 1.
TEST (EditorTimer, MeterMapsTheInputLevelFromMinus60To0dBFS)
{
    HalcyraAudioProcessor processor;
    HalcyraAudioProcessorEditor editor (processor);
    EditorTestAccess a (editor);

    struct Case { float inputLevel, level; };
    for (const auto& c : { Case { 1.0f, 1.0f }, Case { 0.1f, 2.0f / 3.0f }, Case { 0.001f, 0.0f },
                           Case { 0.0f, 0.0f }, Case { 2.0f, 1.0f }, Case { 0.5f, 0.89965f } })
    {
        processor.inputLevel = c.inputLevel;
        // The editor reads inputLevel only when its timer runs, so each case needs one tick before
        // the meter is checked.
        a.tick();
        EXPECT_NEAR (a.meter().level, c.level, 1e-4f) << c.inputLevel;
    }
}

// The band-lift meters take the processor's values on each tick: a rise at
// once, a fall by a release of 300 ms (to 1/e of the way after 9 ticks of
// 1/30 s), clamped to 0..20 dB, and a value that is not a number as none.
TEST (EditorTimer, BandLiftMetersRiseAtOnceAndFallOverAbout300ms)
{
    HalcyraAudioProcessor processor;
    HalcyraAudioProcessorEditor editor (processor);
    EditorTestAccess a (editor);
    auto& shown = a.bandLiftMeters().shownDb;

    const std::array<float, 4> lift { 4.0f, 3.0f, 12.0f, 25.0f };
    for (size_t band = 0; band < lift.size(); ++band)
        processor.bandLiftDb[band] = lift[band];
    a.tick();
    // Every rise shows at once. The 25 dB lift is clamped to 20.
    EXPECT_EQ (shown, (std::array<float, 4> { 4.0f, 3.0f, 12.0f, 20.0f }));

    processor.bandLiftDb[0] = 2.0f;
    processor.bandLiftDb[2] = 0.0f;
    processor.bandLiftDb[3] = std::numeric_limits<float>::quiet_NaN();
    // Nine ticks of 1/30 s add up to 0.3 s, one release time constant, so each gap shrinks to 1/e.
    // Band 0 falls from 4 toward 2 and reaches 2 + 2/e, about 2.74. The NaN in band 3 counts as 0,
    // so it reaches 20/e, about 7.36.
    for (int tick = 0; tick < 9; ++tick)
        a.tick();
    EXPECT_NEAR (shown[0], 2.0f + 2.0f / std::exp (1.0f), 1e-3f);
    // Band 1's value did not change, so it must stay exactly where it was.
    EXPECT_EQ (shown[1], 3.0f);
    EXPECT_NEAR (shown[2], 12.0f / std::exp (1.0f), 1e-3f);
    EXPECT_NEAR (shown[3], 20.0f / std::exp (1.0f), 1e-3f);

    // After 69 ticks in all (2.3 s, about 7.7 time constants), 20 dB has decayed to about 0.009,
    // which is inside the 0.01 tolerance.
    for (int tick = 0; tick < 60; ++tick)
        a.tick();
    EXPECT_NEAR (shown[2], 0.0f, 0.01f);
    EXPECT_NEAR (shown[3], 0.0f, 0.01f);
}

// DELTA is the processor's monitoring switch: a click turns it on and off
// and writes no parameter and nothing of the saved state; a restored state
// turns it off, and the key follows on the next tick.
TEST (EditorDelta, KeySwitchesListeningAndFollowsARestore)
{
    HalcyraAudioProcessor processor;
    HalcyraAudioProcessorEditor editor (processor);
    EditorTestAccess a (editor);
    // The state is captured before any click, so the comparison below shows the click added
    // nothing to the saved state.
    const auto before = savedText (processor);
    ASSERT_FALSE (a.deltaButton().getToggleState());

    a.deltaButton().triggerClick();
    pumpMessages (20);
    EXPECT_TRUE (a.deltaButton().getToggleState());
    EXPECT_TRUE (processor.deltaListen.load());
    EXPECT_EQ (savedText (processor), before);
    // Every parameter must still hold its default: DELTA is not stored as a parameter.
    for (auto* p : processor.getParameters())
        EXPECT_EQ (p->getValue(), p->getDefaultValue()) << p->getName (32);

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    // Restoring any state clears deltaListen. The button keeps its look until the next tick reads
    // the flag.
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FALSE (processor.deltaListen.load());
    a.tick();
    EXPECT_FALSE (a.deltaButton().getToggleState());

    // Two clicks in a row must leave the switch off again, so each click toggles it.
    a.deltaButton().triggerClick();
    pumpMessages (20);
    a.deltaButton().triggerClick();
    pumpMessages (20);
    EXPECT_FALSE (processor.deltaListen.load());
}

// Mode automation can arrive on a thread other than the message thread. With
// KESTRILL_COUNTS_ALLOCATIONS off, allocations stays 0 and that check passes without measuring
// anything.
TEST (EditorModeSwitch, ButtonsFollowModeSetFromAnotherThreadWithoutAllocatingThere)
{
    HalcyraAudioProcessor processor;
    HalcyraAudioProcessorEditor editor (processor);
    EditorTestAccess a (editor);
    ASSERT_TRUE (a.recButton().getToggleState());

    // The values 1, 0, 1 switch the mode in both directions, and to MOD twice.
    for (float value : { 1.0f, 0.0f, 1.0f })
    {
        long allocations = 0;
        std::thread automation ([&]
        {
           #if KESTRILL_COUNTS_ALLOCATIONS
            // setValueNotifyingHost calls its listeners on the calling thread. Any allocation made
            // by that write or by the editor's listener therefore lands in this count.
            AllocationCounter::ScopedCount count;
            processor.modeParam->setValueNotifyingHost (value);
            allocations = count.counts().allocations;
           #else
            processor.modeParam->setValueNotifyingHost (value);
           #endif
        });
        // join comes before the check so the thread's write to allocations is finished.
        automation.join();
        EXPECT_EQ (allocations, 0);

        // Within one timer period (33 ms), plus slack for a busy machine.
        pumpMessages (100);
        // A normalised value above 0.5 means MOD, and exactly one of the two keys is lit.
        EXPECT_EQ (a.modButton().getToggleState(), value > 0.5f);
        EXPECT_EQ (a.recButton().getToggleState(), value <= 0.5f);
    }
}

TEST (EditorModeSwitch, ClickingModAndRecWritesTheParameter)
{
    HalcyraAudioProcessor processor;
    HalcyraAudioProcessorEditor editor (processor);
    EditorTestAccess a (editor);

    a.modButton().triggerClick();
    pumpMessages (20);
    EXPECT_EQ (processor.modeParam->getIndex(), 1);
    EXPECT_TRUE (a.modButton().getToggleState());
    EXPECT_FALSE (a.recButton().getToggleState());

    a.recButton().triggerClick();
    pumpMessages (20);
    EXPECT_EQ (processor.modeParam->getIndex(), 0);
    EXPECT_TRUE (a.recButton().getToggleState());
}

// A slider given NaN never settles and keeps the message thread busy for good.
// A host's NaN, from the audio thread or the message thread, leaves the dials
// where they are; the bypass button shows off, as the framework reads it.
TEST (EditorDials, AHostValueThatIsNotANumberLeavesTheDialsWhereTheyAre)
{
    HalcyraAudioProcessor processor;
    // The values are set before the editor is built, so its dials open at them.
    setPlain (processor.driveParam, 4.0f);
    setPlain (processor.mixParam, 65.0f);
    setPlain (processor.outputParam, -2.5f);
    setPlain (processor.bypassParam, 1.0f);
    HalcyraAudioProcessorEditor editor (processor);
    EditorTestAccess a (editor);
    pumpMessages (20);
    // These values are captured after the editor has settled. They are the baseline the NaN writes
    // must not move.
    const double drive = a.driveSlider().getValue(), mix = a.mixSlider().getValue(), output = a.outputSlider().getValue();

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Drive and bypass get NaN from another thread, and mix and output get it from this one, so
    // both delivery paths are covered.
    std::thread audio ([&] {
        for (auto* p : { (juce::AudioProcessorParameter*) processor.driveParam, (juce::AudioProcessorParameter*) processor.bypassParam })
            p->setValueNotifyingHost (nan);
    });
    audio.join();
    processor.mixParam->setValueNotifyingHost (nan);
    processor.outputParam->setValueNotifyingHost (nan);
    pumpMessages (50);

    EXPECT_EQ (a.driveSlider().getValue(), drive);
    EXPECT_EQ (a.mixSlider().getValue(), mix);
    EXPECT_EQ (a.outputSlider().getValue(), output);
    // This confirms the baseline is the value set above and not a default.
    EXPECT_EQ (drive, 4.0);
    EXPECT_FALSE (a.bypassButton().getToggleState());
    EXPECT_FALSE (processor.bypassParam->get());
}

// The keys set the playback factor and light the one that runs; a factor the
// sample rate does not allow is dimmed, and a saved one the rate does not
// allow runs lower, as the line under the keys says. The drop-down sets the
// offline choice.
TEST (EditorOversampling, KeysSetTheFactorAndShowWhatRuns)
{
    HalcyraAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    HalcyraAudioProcessorEditor editor (processor);
    EditorTestAccess a (editor);
    auto& selector = a.oversamplingSelector();
    // Key 0 is the 1x factor, which adds no latency.
    EXPECT_TRUE (selector.keys[0].getToggleState());
    EXPECT_EQ (selector.status, "No latency");

    selector.keys[2].triggerClick();
    pumpMessages (20);
    EXPECT_EQ (processor.getOversampling(), 4);
    // The reported latency follows the 4x factor as soon as the key is clicked.
    EXPECT_EQ (processor.getLatencySamples(), Oversampler::latencyOf (4));
    EXPECT_TRUE (selector.keys[2].getToggleState());
    EXPECT_FALSE (selector.keys[0].getToggleState());
    EXPECT_EQ (selector.status, "Latency " + juce::String (Oversampler::latencyOf (4)) + " samples");
    EXPECT_TRUE (savedText (processor).contains ("oversampling=\"4\""));

    // 8x is saved first and the rate change comes after it. The keys and the status line only
    // catch up on the tick.
    processor.setOversampling (8);
    processor.setRateAndBufferSizeDetails (96000.0, 512);
    a.tick();
    EXPECT_FALSE (selector.keys[3].isEnabled());
    // At 96 kHz the 8x key (index 3) is dimmed, and the 4x key is lit because that is the factor
    // that actually runs.
    EXPECT_TRUE (selector.keys[2].getToggleState());
    EXPECT_EQ (selector.status, juce::String::fromUTF8 ("8\xc3\x97 runs as 4\xc3\x97 at 96 kHz, latency ")
                                    + juce::String (Oversampler::latencyOf (4)) + " samples");

    // The drop-down's change callback is called directly with the factor, without opening the
    // menu.
    selector.offlineBox.onChange (8);
    EXPECT_EQ (processor.getOfflineOversampling(), 8);
    EXPECT_EQ (selector.offlineBox.choice, 8);
}

TEST (Presets, VocalAirWritesItsValuesAndNumber)
{
    HalcyraAudioProcessor processor;
    HalcyraAudioProcessorEditor editor (processor);
    EditorTestAccess a (editor);

    // Selector index 2 is the first named preset after Custom (index 1).
    a.presetSelector().setSelectedIndex (2, true);
    EXPECT_EQ (processor.presetIndex.load(), 2);
    EXPECT_FLOAT_EQ (plain (processor.driveParam), 4.0f);
    EXPECT_NEAR (plain (processor.mixParam), 65.0f, 1e-4f);
    EXPECT_FLOAT_EQ (plain (processor.outputParam), 0.0f);
    EXPECT_EQ (processor.modeParam->getIndex(), 1);

    // The normalised values are checked as well, to pin the write itself and not just the plain
    // value the user sees.
    EXPECT_NEAR (normalised (processor.driveParam), 2.0f / 3.0f, 1e-6f);
    EXPECT_NEAR (normalised (processor.mixParam), 0.65f, 1e-6f);
    EXPECT_EQ (normalised (processor.outputParam), 0.5f);
    EXPECT_EQ (normalised (processor.modeParam), 1.0f);

    EXPECT_NEAR (a.driveSlider().getValue(), 4.0, 1e-6);
    EXPECT_TRUE (a.modButton().getToggleState());
    EXPECT_TRUE (savedText (processor).contains ("preset=\"2\""));
}

TEST (Presets, CustomKeepsValuesAndChoosingTheShownPresetWritesNothing)
{
    HalcyraAudioProcessor processor;
    HalcyraAudioProcessorEditor editor (processor);
    EditorTestAccess a (editor);

    // Selecting Custom after Whisper keeps Whisper's values (drive 6, mix 75, REC) and only
    // records number 1.
    a.presetSelector().setSelectedIndex (4, true); // "Whisper"
    a.presetSelector().setSelectedIndex (1, true); // "Custom"
    EXPECT_EQ (processor.presetIndex.load(), 1);
    EXPECT_FLOAT_EQ (plain (processor.driveParam), 6.0f);
    EXPECT_NEAR (plain (processor.mixParam), 75.0f, 1e-4f);
    EXPECT_EQ (processor.modeParam->getIndex(), 0);

    a.presetSelector().setSelectedIndex (5, true); // "Narration"
    setPlain (processor.driveParam, -3.0f);         // moved by hand afterwards
    // Choosing the preset that is already shown writes nothing, so the drive that was moved by
    // hand stays at -3.
    a.presetSelector().setSelectedIndex (5, true); // chosen again while shown
    EXPECT_FLOAT_EQ (plain (processor.driveParam), -3.0f);
    EXPECT_EQ (processor.presetIndex.load(), 5);
}

TEST (Presets, OutOfRangeNumbersStoreCustomAndTheSelectorClamps)
{
    HalcyraAudioProcessor processor;
    HalcyraAudioProcessorEditor editor (processor);
    EditorTestAccess a (editor);
    setPlain (processor.driveParam, 3.0f);

    // 0, 9 and -4 fall outside 1..8. applyPreset stores 1 (Custom) and leaves the parameters
    // alone.
    for (int bad : { 0, 9, -4 })
    {
        // presetIndex starts at 3 in each case, so the write of 1 can be seen.
        processor.presetIndex = 3;
        a.applyPreset (bad);
        EXPECT_EQ (processor.presetIndex.load(), 1) << bad;
        EXPECT_FLOAT_EQ (plain (processor.driveParam), 3.0f) << bad;
    }

    // A restored number outside the table is shown clamped and kept as it is.
    struct Case { int stored, shown; };
    // The selector clamps the stored number to 1..8 for display: 0 and -7 show as 1, 42 shows as
    // 8, and 6 shows as itself.
    for (const auto& c : { Case { 0, 1 }, Case { -7, 1 }, Case { 42, 8 }, Case { 6, 6 } })
    {
        processor.presetIndex = c.stored;
        a.tick();
        EXPECT_EQ (a.presetSelector().selectedIndex, c.shown) << c.stored;
        // Displaying a clamped number must never rewrite the stored one.
        EXPECT_EQ (processor.presetIndex.load(), c.stored);
    }
    // The names list starts at zero, so selector index 6 shows entry 5.
    EXPECT_EQ (getPresetNames()[a.presetSelector().selectedIndex - 1], "Acoustic");
}

// Hosts record touch automation and undo steps from change gestures: every
// parameter a user action writes gets its own begin, value, end.
TEST (Presets, PresetsAndModeButtonsWriteEachParameterAsOneGesture)
{
    // Records each gesture begin, value change and gesture end by parameter ID. A parameter
    // without an ID is recorded as "?".
    struct Recorder : juce::AudioProcessorListener
    {
        std::vector<std::string> events;
        std::vector<float> values;
        std::string id (juce::AudioProcessor* p, int index)
        {
            auto* param = dynamic_cast<juce::AudioProcessorParameterWithID*> (p->getParameters()[index]);
            return param != nullptr ? param->paramID.toStdString() : "?";
        }
        void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float value) override
        {
            events.push_back ("set " + id (p, index));
            values.push_back (value);
        }
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* p, int index) override { events.push_back ("begin " + id (p, index)); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* p, int index) override { events.push_back ("end " + id (p, index)); }
        // audioProcessorChanged has to be overridden for the listener to be instantiable. These
        // tests ignore it.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    HalcyraAudioProcessor processor;
    HalcyraAudioProcessorEditor editor (processor);
    EditorTestAccess a (editor);
    Recorder recorder;
    // The recorder is added after the editor is built, so writes made during construction are not
    // recorded.
    processor.addListener (&recorder);

    auto gesture = [] (const char* id) { return std::vector<std::string> { std::string ("begin ") + id, std::string ("set ") + id, std::string ("end ") + id }; };
    std::vector<std::string> expected;
    // Each parameter's begin, set and end must come together, in this order, with no interleaving.
    for (const char* id : { "drive", "mix", "output", "mode" })
        for (auto& e : gesture (id))
            expected.push_back (e);

    a.presetSelector().setSelectedIndex (3, true); // "Pop Lead"
    EXPECT_EQ (recorder.events, expected);

    // A click that switches the mode is one gesture with the new value only; a
    // click on the button already lit writes nothing.
    struct Click { juce::TextButton* button; bool changes; float mode; };
    // REC changes the mode here, which shows that Pop Lead left the mode on MOD. The second MOD
    // click hits the key that is already lit.
    for (const auto& c : { Click { &a.recButton(), true, 0.0f }, Click { &a.modButton(), true, 1.0f },
                           Click { &a.modButton(), false, 1.0f } })
    {
        recorder.events.clear();
        recorder.values.clear();
        c.button->triggerClick();
        pumpMessages (20);
        EXPECT_EQ (recorder.events, c.changes ? gesture ("mode") : std::vector<std::string>()) << c.button->getButtonText();
        // Only the new value is written, with no intermediate value in between.
        EXPECT_EQ (recorder.values, c.changes ? std::vector<float> { c.mode } : std::vector<float>());
        EXPECT_EQ (processor.modeParam->getIndex(), (int) c.mode);
    }

    // recorder is destroyed before processor, so it has to be removed before then to leave no
    // dangling listener.
    processor.removeListener (&recorder);
}

TEST (LookAndFeel, FontSizesFollowTheControlHeight)
{
    HalcyraAudioProcessorEditor::AirLookAndFeel lf;
    juce::Label label;
    juce::TextButton button;

    struct Case { int height; float labelFont; };
    // The label cases fit 0.62 times the height (18 gives 11.16), kept between a floor of 9
    // (height 10) and a ceiling of 26 (height 50).
    for (const auto& c : { Case { 10, 9.0f }, Case { 18, 11.16f }, Case { 50, 26.0f } })
    {
        label.setSize (80, c.height);
        EXPECT_NEAR (lf.getLabelFont (label).getHeight(), c.labelFont, 1e-4f) << c.height;
    }

    // Button text is 0.4 times the height (34 gives 13.6), with 22 as the ceiling at 76 and 9 as
    // the floor at 10.
    EXPECT_NEAR (lf.getTextButtonFont (button, 34).getHeight(), 13.6f, 1e-4f);
    EXPECT_NEAR (lf.getTextButtonFont (button, 76).getHeight(), 22.0f, 1e-4f);
    EXPECT_NEAR (lf.getTextButtonFont (button, 10).getHeight(), 9.0f, 1e-4f);
    EXPECT_TRUE (lf.getTextButtonFont (button, 34).isBold());
}
