#pragma once

#include "engine/AirEngine.h"
#include "shared/LoudnessMatch.h"
#include "shared/Oversampler.h"
#include "shared/OversamplingChoice.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

// The plug-in as the host sees it: buses, parameters, saved state and the audio
// callback that drives the engine.
//
// Threads: processBlock runs on the audio thread and owns the engine. The
// editor runs on the message thread; hosts save and restore state on a thread
// of their choosing. inputLevel, presetIndex and the editor size cross between
// them as atomics; a restore never touches the editor itself.
class HalcyraAudioProcessor : public juce::AudioProcessor,
                              private juce::AsyncUpdater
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
    // The host's bypass: the input, delayed by the latency the host was told.
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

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

    // The state block as XML when the plug-in takes it (what a restore
    // applies), null when a restore would ignore it.
    std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes) const;

    // The ids of the parameters whose value in a state is not a finite number
    // ("nan", "inf"): a restore gives each of them its default, as it does
    // for a child without a value.
    static juce::StringArray parametersWithoutAFiniteValue (const juce::XmlElement& stateXml);

    // Oversampling: the engine runs at 1 (Off), 2, 4 or 8 times the host's
    // rate. It changes the latency, so it is a setting saved with the state,
    // not a host parameter. Set on the message thread (or wherever a host
    // restores): the host is told the new latency at once, and the audio
    // thread changes to the new factor from its next block, fading out and
    // back in. Factors that would take the engine above its highest rate run
    // as the largest one that does not (OversamplingChoice says which runs).
    void setOversampling (int factor);
    int getOversampling() const noexcept { return oversamplingChoice.load(); }
    // Used instead when the host prepares an offline render; 0 stands for "the same".
    void setOfflineOversampling (int factor);
    int getOfflineOversampling() const noexcept { return offlineOversamplingChoice.load(); }
    OversamplingChoice getOversamplingChoice() const noexcept { return { oversamplingChoice.load(), offlineOversamplingChoice.load() }; }
    // What runs at the current sample rate, in the current (realtime or offline) mode.
    int getOversamplingInEffect() const noexcept;
    // The largest factor the current sample rate allows.
    int getLargestOversampling() const noexcept;

    juce::AudioProcessorValueTreeState apvts;
    AirEngine engine;
    Oversampler oversampler;

    // Linear input peak of the last blocks (1.0 = full scale), held with a
    // decay of 0.85 per block; written by the audio thread, read by the editor.
    std::atomic<float> inputLevel { 0.0f };

    juce::AudioParameterBool* bypassParam = nullptr;
    juce::AudioParameterChoice* modeParam = nullptr;
    juce::AudioParameterFloat* driveParam = nullptr;
    juce::AudioParameterFloat* mixParam = nullptr;
    juce::AudioParameterFloat* outputParam = nullptr;

    // Last editor size in pixels at a UI scale of 100 % (the editor multiplies
    // it by the user's scale); 0 until the editor or a restored state sets it.
    std::atomic<int> editorWidth { 0 };
    std::atomic<int> editorHeight { 0 };
    // Set by a restore that brought a size: the open editor takes it on the
    // message thread (its timer), whatever thread the host restored on.
    std::atomic<bool> editorSizeRestored { false };

    // Current preset number, 1..8 with 1 meaning "Custom".
    std::atomic<int> presetIndex { 1 };

    // MATCH: Output learned so that the processed sound is as loud as the dry
    // one, then left alone, so that BYPASS compares at equal loudness.
    //
    // A request (message thread) starts a measurement; the audio thread
    // measures the input (aligned for the latency) and the output over five
    // seconds of processed audio, and publishes both loudnesses; the
    // processor's own timer then moves Output by their difference, as one
    // gesture the host records. It works with the editor closed.
    enum class MatchStatus { idle, measuring, matched, tooLittleSignal };

    // Message thread. Starts a measurement; while one runs, cancels it.
    void toggleLoudnessMatch();
    MatchStatus getMatchStatus() const noexcept { return matchStatus.load(); }
    // 0..1 of the measuring window heard.
    float getMatchProgress() const noexcept { return matchProgress.load(); }
    // The change made to Output in dB, once matched.
    float getMatchChangeDb() const noexcept { return matchChangeDb.load(); }
    // Message thread: applies a finished measurement (the processor's timer
    // calls it while a measurement runs).
    void followLoudnessMatch();

    // ---- What the editor shows of the sound: band lift ----

    // The upward lift each band adds now, in dB (band 0 below 80 Hz, 1 from
    // 80 Hz to 3 kHz, 2 from 3 to 9 kHz, 3 above 9 kHz): the lift the engine
    // applied at the end of the last block, the larger of the two channels.
    // 0 while the plug-in is bypassed or the Blend is 0. Written by the audio
    // thread after each block, read by the editor.
    std::array<std::atomic<float>, AirEngine::numBands> bandLiftDb {};

    // ---- Delta listening ----

    // While true, the output is only what the effect adds: the processed
    // output minus the input aligned for the latency (Oversampler::setDelta),
    // switched with a fade of a few milliseconds. A monitoring switch set by
    // the editor: not a parameter and not part of the saved state; off in a
    // new instance and after a restore. BYPASS wins over it.
    std::atomic<bool> deltaListen { false };

private:
    // The parameter snapshot the engine works from, in engine units.
    void copyParametersToEngine() noexcept;
    int oversamplingFor (double sampleRate) const noexcept;
    double currentRate() const noexcept;
    // Tells the host the latency of the factor now in effect; a change made by
    // the user also marks the host's project as changed.
    void reportOversampling (bool changedByUser);
    // A restored state's latency reaches the host from here: afterwards, on the
    // message thread. Hosts answer a latency change by calling back into the
    // plug-in, and some hold a lock of their own across the restore.
    void handleAsyncUpdate() override;
    // Asks the oversampler for the factor that should run, which it changes
    // to without a click (audio thread; allocates nothing).
    void followOversamplingChoice() noexcept;
    void addMissingParameterChildren (juce::XmlElement& stateXml) const;
    void giveNonFiniteValuesTheirDefaults (juce::ValueTree& state) const;

    // ---- Band lift (audio thread) ----
    // Reads the engine's band envelopes after a block (read only: no output
    // bit depends on it) and stores each band's lift in bandLiftDb.
    void publishBandLift (int numChannels) noexcept;
    void clearBandLift() noexcept;

    // The oversampling choices (1, 2, 4, 8; offline 0 for "the same"), and
    // the rate and mode of the last prepareToPlay.
    std::atomic<int> oversamplingChoice { 1 };
    std::atomic<int> offlineOversamplingChoice { 0 };
    std::atomic<double> preparedRate { 0.0 };
    std::atomic<bool> preparedOffline { false };

    // True from prepareToPlay until the engine's first block (audio thread
    // only, after the preparation).
    bool engineUnstarted = false;

    //==========================================================================
    // MATCH (see toggleLoudnessMatch).
    // Audio thread: follows the request, measures around one block.
    void matchBeforeBlock (const float* left, const float* right, int numSamples) noexcept;
    void matchAfterBlock (const float* left, const float* right, int numSamples) noexcept;

    struct MatchTimer : juce::Timer
    {
        explicit MatchTimer (HalcyraAudioProcessor& p) : owner (p) {}
        void timerCallback() override { owner.followLoudnessMatch(); }
        HalcyraAudioProcessor& owner;
    };

    // What the settings of the sound were when the measurement started: a
    // change of any of them starts it again, so that one measurement hears
    // one sound (audio thread only).
    struct MatchSettings
    {
        bool bypass = false;
        int mode = 0;
        float drive = 0.0f, mix = 0.0f, output = 0.0f;
        int factor = 1;
        bool delta = false; // DELTA on or fading: the output is not the sound
        bool operator== (const MatchSettings& o) const noexcept
        {
            return bypass == o.bypass && mode == o.mode && drive == o.drive && mix == o.mix && output == o.output
                && factor == o.factor && delta == o.delta;
        }
        // Nothing to compare while the input passes or only the difference plays.
        bool waits() const noexcept { return bypass || delta; }
    };
    MatchSettings currentMatchSettings() const noexcept;

    // The request: a count of presses times two, plus one while a
    // measurement is wanted. The audio thread acts on a new value; a result
    // is published under the request it answers, so a cancelled one is
    // never applied.
    std::atomic<std::uint32_t> matchRequest { 0 };
    std::atomic<std::uint32_t> matchAnswered { 0 };
    std::atomic<double> matchInputLufs { 0.0 };
    std::atomic<double> matchOutputLufs { 0.0 };
    std::atomic<MatchStatus> matchStatus { MatchStatus::idle };
    std::atomic<float> matchProgress { 0.0f };
    std::atomic<float> matchChangeDb { 0.0f };

    // Audio thread only.
    LoudnessMatch loudnessMatch;
    std::uint32_t matchRequestSeen = 0;
    bool matchMeasuring = false;
    bool matchRestartNeeded = false;
    MatchSettings matchSettings;

    MatchTimer matchTimer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalcyraAudioProcessor)
};
