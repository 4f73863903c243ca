#pragma once

// A small CLAP host: the CLAP headers and nothing else. It loads a .clap,
// creates its first plug-in (or the one named), and drives it as a host does:
// parameters, state through streams, activation, stereo processing with
// parameter events at their frames. Every call of the plug-in into the host is
// counted, and one made on the thread of a host call still running (a
// re-entrance) is counted apart, as a fault.

#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class ClapHost
{
public:
    explicit ClapHost (const std::string& modulePath);
    ~ClapHost();

    ClapHost (const ClapHost&) = delete;
    ClapHost& operator= (const ClapHost&) = delete;

    // Empty when the module loaded and its factory answered.
    const std::string& error() const { return problem; }

    uint32_t pluginCount() const;
    const clap_plugin_descriptor_t* descriptor (uint32_t index) const;

    // Creates and initialises the plug-in (the first one when id is empty).
    bool create (const std::string& id = {});
    void destroy();
    const clap_plugin_t* plugin() const { return instance; }

    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    const clap_plugin_audio_ports_t* audioPorts = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_timer_support_t* timerSupport = nullptr;

    bool activate (double sampleRate, uint32_t maxFrames);
    void deactivate();
    bool isActive() const { return active; }

    struct ParamEvent
    {
        uint32_t frame;
        clap_id id;
        double value;
    };
    // Processes one stereo block (separate input and output buffers) with the
    // events given, sorted by frame. Allocates nothing once the events fit the
    // room reserved for them.
    clap_process_status process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, uint32_t frames,
                                 const std::vector<ParamEvent>& events);
    // Parameter changes without processing (clap.params flush).
    void flush (const std::vector<ParamEvent>& events);

    // The events the plug-in sent in the last process() or flush().
    std::vector<clap_event_param_value_t> outputValues;
    std::vector<uint16_t> outputTypes;

    double value (clap_id id) const;
    std::vector<uint8_t> saveState();
    // Hands the stream over `chunk` bytes at a time.
    bool loadState (const std::vector<uint8_t>& bytes, size_t chunk = SIZE_MAX);
    // A stream that fails with an error after `goodBytes` bytes.
    bool loadFailingState (const std::vector<uint8_t>& bytes, size_t goodBytes);

    // On Windows first dispatches the window messages of the calling thread,
    // as a Windows host's main loop does. Then runs on_main_thread when the
    // plug-in has asked for it, and the timer callbacks when it registered
    // timers (and `offerTimers` is set).
    void idle();
    bool offerTimers = false;

    // Calls of the plug-in into the host.
    std::atomic<int> restartRequests { 0 };
    std::atomic<int> processRequests { 0 };
    std::atomic<int> callbackRequests { 0 };
    std::atomic<int> flushRequests { 0 };
    std::atomic<int> rescans { 0 };
    std::atomic<int> latencyChanges { 0 };
    std::atomic<int> dirtyMarks { 0 };
    std::atomic<int> guiResizeRequests { 0 };
    // Calls made from inside one of the host's calls, on its thread.
    std::atomic<int> reentrantCalls { 0 };
    std::string reentrantCallNames;

    // Set by the gui resize request (from any thread).
    std::atomic<uint32_t> requestedWidth { 0 }, requestedHeight { 0 };

private:
    struct HostCall;
    void noteCall (const char* name);

    void* library = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    const clap_plugin_t* instance = nullptr;
    std::string problem;
    bool active = false;
    bool processing = false;

    clap_host_t host {};
    std::thread::id hostCallThread;
    std::atomic<int> hostCallDepth { 0 };
    std::atomic<bool> callbackWanted { false };

    struct Timer
    {
        clap_id id;
        uint32_t periodMs;
    };
    std::vector<Timer> timers;

    std::vector<clap_event_param_value_t> inputEvents;

    // Every audio port the plug-in declares gets a buffer: the main ones
    // (index 0) the caller's stereo, the others silence (inputs) or scratch
    // (outputs), made at activation.
    std::vector<uint32_t> portChannels[2]; // [0] inputs, [1] outputs
    std::vector<std::vector<float>> scratch;
    std::vector<std::vector<float*>> portPointers[2];
    std::vector<clap_audio_buffer_t> buffers[2];

    friend struct ClapHostCallbacks;
};
