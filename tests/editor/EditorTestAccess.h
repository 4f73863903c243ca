/*
 * Holds a reference to one editor and hands out its controls and look-and-feel by reference, so a
 * test can click, read and measure them in place; tick and applyPreset call the editor's own
 * operations directly.
 */
#pragma once

#include "editor/PluginEditor.h"

// Lets the tests reach the editor's children and private operations.
struct EditorTestAccess
{
    using Editor = HalcyraAudioProcessorEditor;
    // Only a reference is kept, so the editor must outlive this object, and every accessor acts on
    // that same live editor.
    explicit EditorTestAccess (Editor& e) : editor (e) {}

    juce::TextButton& bypassButton() { return editor.bypassButton; }
    juce::TextButton& deltaButton() { return editor.deltaButton; }
    juce::TextButton& recButton() { return editor.recButton; }
    juce::TextButton& modButton() { return editor.modButton; }
    juce::Slider& driveSlider() { return editor.driveSlider; }
    juce::Slider& mixSlider() { return editor.mixSlider; }
    juce::Slider& outputSlider() { return editor.outputSlider; }
    Editor::Meter& meter() { return editor.meter; }
    Editor::PresetSelector& presetSelector() { return editor.presetSelector; }
    Editor::OversamplingSelector& oversamplingSelector() { return editor.oversamplingSelector; }
    ScaleSelector& scaleSelector() { return editor.scaleSelector; }
    MatchKey& matchKey() { return editor.matchKey; }
    Editor::AirLookAndFeel& lookAndFeel() { return editor.lookAndFeel; }
    BandLiftMeters& bandLiftMeters() { return editor.bandLiftMeters; }
    // Runs the timer callback once, synchronously, so a test sees the editor catch up with the
    // processor without waiting for a timer.
    void tick() { editor.timerCallback(); }
    void applyPreset (int number) { editor.applyPreset (number); }

    Editor& editor;
};
