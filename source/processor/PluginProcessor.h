#pragma once

#include "engine/AirEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The plug-in as the host sees it: buses, parameters, saved state and the audio
// callback that drives the engine.
//
// Threads: processBlock runs on the audio thread and owns the engine. State
// save/restore and the editor run on the message thread. inputLevel and
// presetIndex cross between them as atomics; editorWidth/editorHeight are
// touched by the message thread only.
class HalcyraAudioProcessor : public juce::AudioProcessor
{
public:
    HalcyraAudioProcessor();
    ~HalcyraAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState apvts;
    AirEngine engine;

    // Linear input peak of the last blocks (1.0 = full scale), held with a
    // decay of 0.85 per block; written by the audio thread, read by the editor.
    std::atomic<float> inputLevel { 0.0f };

    juce::AudioParameterBool* bypassParam = nullptr;
    juce::AudioParameterChoice* modeParam = nullptr;
    juce::AudioParameterFloat* driveParam = nullptr;
    juce::AudioParameterFloat* mixParam = nullptr;
    juce::AudioParameterFloat* outputParam = nullptr;

    // Last editor size in pixels; 0 until the editor or a restored state sets it.
    int editorWidth = 0;
    int editorHeight = 0;

    // Current preset number, 1..8 with 1 meaning "Custom".
    std::atomic<int> presetIndex { 1 };

private:
    void addMissingParameterChildren (juce::XmlElement& stateXml) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalcyraAudioProcessor)
};
