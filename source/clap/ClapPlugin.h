#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin.h>

#include "clap/ClapMessageThread.h"
#include "clap/ClapParameters.h"

#include <array>
#include <atomic>
#include <memory>

class HalcyraAudioProcessor;
class ClapEditor;

// One KESTRILL instance in a CLAP host: the same processor the VST3 and the
// LV2 use, created through the shared code library, with the host's calls
// translated for it.
//
// Threads, as CLAP names them: the host's main thread creates, activates,
// saves, restores and asks about parameters; its audio thread calls process()
// (and flush() while active). The framework's own message thread runs beside
// them (on Linux a thread of its own, or the host's main thread while the
// editor is open in a host that offers timers): the editor lives there, and
// the instance's timer carries news between the threads. The plug-in never
// calls its host from inside one of the host's calls into it: what the host
// must hear of (a restored state, a new latency, a change made in the editor)
// is told afterwards, from the message thread or the host's main thread.
class ClapPlugin final : private juce::AudioProcessorListener, private juce::Timer
{
public:
    ClapPlugin (const clap_plugin_descriptor_t* descriptor, const clap_host_t* host);
    ~ClapPlugin() override;

    const clap_plugin_t* clapPlugin() const noexcept { return &plugin; }
    static ClapPlugin& of (const clap_plugin_t* p) { return *static_cast<ClapPlugin*> (p->plugin_data); }

private:
    friend class ClapEditor;
    struct Callbacks;

    // The plug-in
    bool init();
    bool activate (double sampleRate, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    clap_process_status process (const clap_process_t& process) noexcept;
    const void* extension (const char* id) const;
    void onMainThread();

    // clap.params
    bool parameterInfo (uint32_t index, clap_param_info_t& info) const;
    bool parameterValue (clap_id id, double& value) const;
    bool valueToText (clap_id id, double value, char* display, uint32_t size) const;
    bool textToValue (clap_id id, const char* display, double& value) const;
    void flush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept;

    // clap.state
    bool saveState (const clap_ostream_t& stream);
    bool loadState (const clap_istream_t& stream);

    // clap.latency
    uint32_t latency() const;

    // Parameters
    int indexOf (clap_id id) const noexcept;
    void applyEvent (const clap_event_header_t& event) noexcept;
    void processSlice (float* const* channels, int numChannels, uint32_t start, uint32_t end) noexcept;
    // Listeners hear of values a host set on its audio thread, here on another thread.
    void tellListenersOfHostValues();
    void sendEditorEvents (const clap_output_events_t* out) noexcept;

    // What the processor tells its host (its listener)
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void timerCallback() override;

    // An editor change on its way to the host's event list: written on the
    // message thread, read in process() or flush(), without a lock.
    struct EditorEvent
    {
        uint16_t type = 0; // CLAP_EVENT_PARAM_VALUE, _GESTURE_BEGIN, _GESTURE_END
        int index = 0;
        double value = 0.0;
    };
    void queueEditorEvent (const EditorEvent& event);

    clap_plugin_t plugin {};
    const clap_host_t* host = nullptr;
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_state_t* hostState = nullptr;

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<ClapMessageThread::Reference> messageThread;
    std::unique_ptr<HalcyraAudioProcessor> processor;
    std::array<juce::RangedAudioParameter*, ClapParameters::count> parameters {};
    juce::MidiBuffer noMidi;

    std::atomic<bool> active { false };
    std::atomic<bool> processing { false };
    // The latency the host was told at activation.
    std::atomic<int> activeLatency { 0 };

    // Parameters a host set whose listeners are yet to hear of it (bit per index).
    std::atomic<uint32_t> hostValuesUnheard { 0 };
    // News for the host, told from the message thread (restart) or the host's
    // main thread (the rest), never from inside the host's own calls.
    std::atomic<bool> restartWanted { false };
    std::atomic<bool> rescanWanted { false };
    std::atomic<bool> latencyChangedWanted { false };
    std::atomic<bool> dirtyWanted { false };
    std::atomic<bool> flushWanted { false };

    static constexpr int queueSize = 256;
    std::array<EditorEvent, queueSize> editorEvents {};
    // Counts that wrap around; the slot is the count modulo the size.
    std::atomic<uint32_t> editorEventsWritten { 0 };
    std::atomic<uint32_t> editorEventsRead { 0 };

    std::unique_ptr<ClapEditor> editor;

    JUCE_DECLARE_NON_COPYABLE (ClapPlugin)
};
