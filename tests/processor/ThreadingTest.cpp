#include "../editor/MessagePump.h"
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

// What validators do: an audio thread processes and automates parameters while
// the message thread opens the editor, moves controls, picks presets, changes
// the oversampling and saves and restores state. Run under ThreadSanitizer this shows data races.
TEST (Threading, AudioAndMessageThreadsAtOnce)
{
    HalcyraAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (running)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, 0.3f * (float) std::sin (0.02 * (i + 256 * blocks)));
            const float t = (float) (blocks % 50) / 49.0f;
            processor.driveParam->setValueNotifyingHost (t);
            processor.modeParam->setValueNotifyingHost (blocks % 40 < 20 ? 0.0f : 1.0f);
            processor.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::yield();
        }
    });

    for (int round = 0; round < 5; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        editor->setSize (697 + round * 150, 323 + round * 70);
        processor.mixParam->setValueNotifyingHost ((float) round / 4.0f);
        processor.setOversampling (round % 2 == 0 ? 4 : 1); // the audio thread switches at its next block

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        processor.setStateInformation (state.getData(), (int) state.getSize());

        pumpMessages (60);
    }

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 10);
    EXPECT_TRUE (std::isfinite (processor.inputLevel.load()));
}

// Hosts may restore state on a thread of their own. The open editor must not be
// touched there; it takes the restored size on the message thread.
TEST (Threading, RestoreOffTheMessageThreadResizesTheEditorOnTheMessageThread)
{
    HalcyraAudioProcessor source, processor;
    source.editorWidth = 900;
    source.editorHeight = 417;
    juce::MemoryBlock state;
    source.getStateInformation (state);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_EQ (editor->getWidth(), 697);

    std::thread host ([&] { processor.setStateInformation (state.getData(), (int) state.getSize()); });
    host.join();
    EXPECT_EQ (editor->getWidth(), 697);
    EXPECT_EQ (processor.editorWidth.load(), 900);

    pumpMessages (100);
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 417);
    EXPECT_FALSE (processor.editorSizeRestored.load());
}
