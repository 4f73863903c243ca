#include "clap/ClapPlugin.h"

#include "clap/ClapEditor.h"
#include "processor/PluginProcessor.h"
#include "processor/StateGuard.h"

#include "clap/ClapMessageThread.h"

#include <algorithm>
#include <cstring>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// Set while the plug-in itself sets or announces values on this thread (a
// restore, a host's value passed on to the editor, a preparation): what the
// processor reports then is not news for the host.
thread_local bool tellingOurselves = false;

// Longest state read: the largest block the processor takes, and a little.
constexpr uint64_t maxStateBytes = (uint64_t) StateGuard::maxTextBytes + 64;

// How often the message thread passes news between the threads.
constexpr int newsIntervalMs = 30;
} // namespace

//==============================================================================
// The C entry points of clap_plugin_t and its extensions.
struct ClapPlugin::Callbacks
{
    static ClapPlugin& self (const clap_plugin_t* p) { return ClapPlugin::of (p); }

    static bool init (const clap_plugin_t* p) { return self (p).init(); }
    static void destroy (const clap_plugin_t* p) { delete &self (p); }
    static bool activate (const clap_plugin_t* p, double rate, uint32_t, uint32_t maxFrames) { return self (p).activate (rate, maxFrames); }
    static void deactivate (const clap_plugin_t* p) { self (p).deactivate(); }
    static bool startProcessing (const clap_plugin_t* p) { return self (p).startProcessing(); }
    static void stopProcessing (const clap_plugin_t* p) { self (p).stopProcessing(); }
    static void reset (const clap_plugin_t* p) { self (p).reset(); }
    static clap_process_status process (const clap_plugin_t* p, const clap_process_t* process)
    {
        return process != nullptr ? self (p).process (*process) : CLAP_PROCESS_ERROR;
    }
    static const void* extension (const clap_plugin_t* p, const char* id) { return id != nullptr ? self (p).extension (id) : nullptr; }
    static void onMainThread (const clap_plugin_t* p) { self (p).onMainThread(); }

    static uint32_t paramsCount (const clap_plugin_t*) { return ClapParameters::count; }
    static bool paramsInfo (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
    {
        return info != nullptr && self (p).parameterInfo (index, *info);
    }
    static bool paramsValue (const clap_plugin_t* p, clap_id id, double* value)
    {
        return value != nullptr && self (p).parameterValue (id, *value);
    }
    static bool paramsValueToText (const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size)
    {
        return display != nullptr && size > 0 && self (p).valueToText (id, value, display, size);
    }
    static bool paramsTextToValue (const clap_plugin_t* p, clap_id id, const char* display, double* value)
    {
        return display != nullptr && value != nullptr && self (p).textToValue (id, display, *value);
    }
    static void paramsFlush (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
    {
        self (p).flush (in, out);
    }

    static bool stateSave (const clap_plugin_t* p, const clap_ostream_t* stream)
    {
        return stream != nullptr && stream->write != nullptr && self (p).saveState (*stream);
    }
    static bool stateLoad (const clap_plugin_t* p, const clap_istream_t* stream)
    {
        return stream != nullptr && stream->read != nullptr && self (p).loadState (*stream);
    }

    static uint32_t latencyGet (const clap_plugin_t* p) { return self (p).latency(); }

    static uint32_t portsCount (const clap_plugin_t*, bool) { return 1; }
    static bool portsGet (const clap_plugin_t*, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    {
        if (index != 0 || info == nullptr)
            return false;
        *info = {};
        info->id = 0;
        std::strncpy (info->name, isInput ? "Input" : "Output", sizeof (info->name) - 1);
        info->flags = CLAP_AUDIO_PORT_IS_MAIN;
        info->channel_count = 2;
        info->port_type = CLAP_PORT_STEREO;
        info->in_place_pair = 0;
        return true;
    }

    static constexpr clap_plugin_params_t params { paramsCount, paramsInfo, paramsValue, paramsValueToText, paramsTextToValue, paramsFlush };
    static constexpr clap_plugin_state_t state { stateSave, stateLoad };
    static constexpr clap_plugin_latency_t latency { latencyGet };
    static constexpr clap_plugin_audio_ports_t audioPorts { portsCount, portsGet };
};

//==============================================================================
ClapPlugin::ClapPlugin (const clap_plugin_descriptor_t* descriptor, const clap_host_t* h) : host (h)
{
    plugin.desc = descriptor;
    plugin.plugin_data = this;
    plugin.init = Callbacks::init;
    plugin.destroy = Callbacks::destroy;
    plugin.activate = Callbacks::activate;
    plugin.deactivate = Callbacks::deactivate;
    plugin.start_processing = Callbacks::startProcessing;
    plugin.stop_processing = Callbacks::stopProcessing;
    plugin.reset = Callbacks::reset;
    plugin.process = Callbacks::process;
    plugin.get_extension = Callbacks::extension;
    plugin.on_main_thread = Callbacks::onMainThread;
}

ClapPlugin::~ClapPlugin()
{
    // A host should close the editor first; one that does not has it closed here.
    editor.reset();
    if (processor != nullptr)
    {
        {
            // The news timer runs on the message thread: stopped while that
            // thread is held, so no callback is left running.
            const juce::MessageManagerLock lock;
            stopTimer();
        }
        processor->removeListener (this);
        processor.reset();
    }
    messageThread.reset();
    juceInitialiser.reset();
}

bool ClapPlugin::init()
{
    if (host == nullptr || host->get_extension == nullptr)
        return false;
    hostParams = static_cast<const clap_host_params_t*> (host->get_extension (host, CLAP_EXT_PARAMS));
    hostLatency = static_cast<const clap_host_latency_t*> (host->get_extension (host, CLAP_EXT_LATENCY));
    hostState = static_cast<const clap_host_state_t*> (host->get_extension (host, CLAP_EXT_STATE));

    // As the framework's own plug-in clients start it: the framework, and on
    // Linux its message thread, before the processor.
    juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    messageThread = std::make_unique<ClapMessageThread::Reference>();

    processor.reset (dynamic_cast<HalcyraAudioProcessor*> (createPluginFilter()));
    if (processor == nullptr)
        return false;

    for (uint32_t i = 0; i < ClapParameters::count; ++i)
    {
        parameters[i] = processor->apvts.getParameter (ClapParameters::ids[i].parameterId);
        if (parameters[i] == nullptr)
            return false;
    }

    processor->addListener (this);
    startTimer (newsIntervalMs);
    return true;
}

//==============================================================================
bool ClapPlugin::activate (double sampleRate, uint32_t maxFrames)
{
    if (! (sampleRate > 0.0) || maxFrames == 0 || maxFrames > (uint32_t) std::numeric_limits<int>::max())
        return false;

    // The latency the preparation settles on is the host's to ask for now.
    const juce::ScopedValueSetter<bool> quiet (tellingOurselves, true);
    processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
    processor->prepareToPlay (sampleRate, (int) maxFrames);
    activeLatency.store (processor->getLatencySamples());
    latencyChangedWanted.store (false);
    restartWanted.store (false);
    active.store (true);
    return true;
}

void ClapPlugin::deactivate()
{
    active.store (false);
    processor->releaseResources();
}

bool ClapPlugin::startProcessing()
{
    processing.store (true);
    return true;
}

void ClapPlugin::stopProcessing()
{
    processing.store (false);
}

void ClapPlugin::reset()
{
    // Audio thread: the engine starts afresh from the settings it has, as at
    // its first block after a preparation. (A new preparation here could
    // change the latency behind the host's back.) The oversampler's filters
    // hold only a few milliseconds and play on.
    processor->engine.reset();
}

const void* ClapPlugin::extension (const char* id) const
{
    if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)
        return &Callbacks::params;
    if (std::strcmp (id, CLAP_EXT_STATE) == 0)
        return &Callbacks::state;
    if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)
        return &Callbacks::latency;
    if (std::strcmp (id, CLAP_EXT_AUDIO_PORTS) == 0)
        return &Callbacks::audioPorts;
    return ClapEditor::extension (id);
}

//==============================================================================
clap_process_status ClapPlugin::process (const clap_process_t& p) noexcept
{
    // Audio thread: no allocation, no lock, no logging below this line.
    const uint32_t frames = p.frames_count;
    const uint32_t eventCount = p.in_events != nullptr ? p.in_events->size (p.in_events) : 0;
    uint32_t nextEvent = 0;

    float* channels[2] = { nullptr, nullptr };
    int numChannels = 0;
    if (p.audio_outputs_count > 0 && p.audio_outputs != nullptr && p.audio_outputs[0].data32 != nullptr)
    {
        const auto& out = p.audio_outputs[0];
        numChannels = (int) std::min<uint32_t> (out.channel_count, 2);
        const bool hasInput = p.audio_inputs_count > 0 && p.audio_inputs != nullptr && p.audio_inputs[0].data32 != nullptr;
        const uint32_t ins = hasInput ? p.audio_inputs[0].channel_count : 0;
        for (uint32_t ch = 0; ch < out.channel_count; ++ch)
        {
            float* o = out.data32[ch];
            if (o == nullptr)
                return CLAP_PROCESS_ERROR;
            const float* i = ch < ins ? p.audio_inputs[0].data32[ch] : nullptr;
            if (i == nullptr)
                std::memset (o, 0, sizeof (float) * frames);
            else if (i != o)
                std::memcpy (o, i, sizeof (float) * frames);
            if (ch < 2)
                channels[ch] = o;
        }
    }
    else if (frames > 0)
    {
        return CLAP_PROCESS_ERROR;
    }

    // Automation takes effect at its frame: the block is processed in slices
    // that end where the next value event is due.
    uint32_t start = 0;
    while (start < frames)
    {
        uint32_t end = frames;
        while (nextEvent < eventCount)
        {
            const auto* event = p.in_events->get (p.in_events, nextEvent);
            if (event != nullptr && event->time > start)
            {
                end = std::min (event->time, frames);
                break;
            }
            if (event != nullptr)
                applyEvent (*event);
            ++nextEvent;
        }
        processSlice (channels, numChannels, start, end);
        start = end;
    }
    for (; nextEvent < eventCount; ++nextEvent)
        if (const auto* event = p.in_events->get (p.in_events, nextEvent))
            applyEvent (*event);

    sendEditorEvents (p.out_events);
    return CLAP_PROCESS_CONTINUE;
}

void ClapPlugin::processSlice (float* const* channels, int numChannels, uint32_t start, uint32_t end) noexcept
{
    if (end <= start || numChannels == 0)
        return;
    // Refers to the host's buffers: no copy, no allocation.
    juce::AudioBuffer<float> slice (channels, numChannels, (int) start, (int) (end - start));
    processor->processBlock (slice, noMidi);
}

int ClapPlugin::indexOf (clap_id id) const noexcept
{
    for (uint32_t i = 0; i < ClapParameters::count; ++i)
        if (ClapParameters::ids[i].clapId == id)
            return (int) i;
    return -1;
}

void ClapPlugin::applyEvent (const clap_event_header_t& event) noexcept
{
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID || event.type != CLAP_EVENT_PARAM_VALUE
        || event.size < sizeof (clap_event_param_value_t))
        return;

    const auto& change = reinterpret_cast<const clap_event_param_value_t&> (event);
    const int index = indexOf (change.param_id);
    if (index < 0)
        return;

    // The value itself is an atomic of the parameter; its listeners (the
    // saved state's copy, the editor) hear of it from the message thread.
    auto* parameter = parameters[(size_t) index];
    if (const auto normalised = ClapParameters::normalisedFor (*parameter, change.value))
    {
        parameter->setValue (*normalised);
        hostValuesUnheard.fetch_or (1u << index);
    }
}

void ClapPlugin::flush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept
{
    const uint32_t count = in != nullptr ? in->size (in) : 0;
    for (uint32_t i = 0; i < count; ++i)
        if (const auto* event = in->get (in, i))
            applyEvent (*event);

    sendEditorEvents (out);

    // While inactive this is the host's main thread (a project being
    // restored), where the listeners may hear of the values at once.
    if (! active.load())
        tellListenersOfHostValues();
}

void ClapPlugin::tellListenersOfHostValues()
{
    const uint32_t unheard = hostValuesUnheard.exchange (0);
    if (unheard == 0)
        return;
    const juce::ScopedValueSetter<bool> quiet (tellingOurselves, true);
    for (uint32_t i = 0; i < ClapParameters::count; ++i)
        if ((unheard & (1u << i)) != 0)
            parameters[i]->sendValueChangedMessageToListeners (parameters[i]->getValue());
}

//==============================================================================
void ClapPlugin::queueEditorEvent (const EditorEvent& event)
{
    const uint32_t written = editorEventsWritten.load (std::memory_order_relaxed);
    if (written - editorEventsRead.load (std::memory_order_acquire) >= (uint32_t) queueSize)
        return; // the host has stopped listening: the value is in the parameter all the same
    editorEvents[written % queueSize] = event;
    editorEventsWritten.store (written + 1, std::memory_order_release);

    // With nothing processing, the host fetches the events through a flush.
    if (! processing.load() && hostParams != nullptr)
        hostParams->request_flush (host);
}

void ClapPlugin::sendEditorEvents (const clap_output_events_t* out) noexcept
{
    uint32_t read = editorEventsRead.load (std::memory_order_relaxed);
    const uint32_t written = editorEventsWritten.load (std::memory_order_acquire);
    while (read != written)
    {
        const auto& e = editorEvents[read % queueSize];
        const clap_id id = ClapParameters::ids[(size_t) e.index].clapId;
        bool delivered = true;
        if (out != nullptr && out->try_push != nullptr)
        {
            if (e.type == CLAP_EVENT_PARAM_VALUE)
            {
                clap_event_param_value_t v {};
                v.header = { sizeof (v), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
                v.param_id = id;
                v.note_id = -1;
                v.port_index = -1;
                v.channel = -1;
                v.key = -1;
                v.value = e.value;
                delivered = out->try_push (out, &v.header);
            }
            else
            {
                clap_event_param_gesture_t g {};
                g.header = { sizeof (g), 0, CLAP_CORE_EVENT_SPACE_ID, e.type, 0 };
                g.param_id = id;
                delivered = out->try_push (out, &g.header);
            }
        }
        if (! delivered)
            break; // the rest next time
        ++read;
    }
    editorEventsRead.store (read, std::memory_order_release);
}

//==============================================================================
namespace
{
int slotOf (const std::array<juce::RangedAudioParameter*, ClapParameters::count>& parameters, int processorIndex)
{
    for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i] != nullptr && parameters[i]->getParameterIndex() == processorIndex)
            return (int) i;
    return -1;
}
} // namespace

void ClapPlugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    const int slot = slotOf (parameters, index);
    if (tellingOurselves || slot < 0)
        return;
    queueEditorEvent ({ CLAP_EVENT_PARAM_VALUE, slot, (double) parameters[(size_t) slot]->convertFrom0to1 (value) });
}

void ClapPlugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    const int slot = slotOf (parameters, index);
    if (! tellingOurselves && slot >= 0)
        queueEditorEvent ({ CLAP_EVENT_PARAM_GESTURE_BEGIN, slot, 0.0 });
}

void ClapPlugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    const int slot = slotOf (parameters, index);
    if (! tellingOurselves && slot >= 0)
        queueEditorEvent ({ CLAP_EVENT_PARAM_GESTURE_END, slot, 0.0 });
}

void ClapPlugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (tellingOurselves)
        return;
    // A new latency: while active the host must restart the plug-in to take
    // it; while inactive it asks at the next activation, and hears of it now.
    if (details.latencyChanged)
    {
        if (! active.load())
            latencyChangedWanted.store (true);
        else if (processor->getLatencySamples() != activeLatency.load())
            restartWanted.store (true);
    }
    if (details.nonParameterStateChanged)
        dirtyWanted.store (true);
}

void ClapPlugin::timerCallback()
{
    // Message thread, outside every call of the host's.
    tellListenersOfHostValues();
    if (restartWanted.exchange (false))
        host->request_restart (host);
    if (rescanWanted.load() || latencyChangedWanted.load() || dirtyWanted.load())
        host->request_callback (host);
}

void ClapPlugin::onMainThread()
{
    if (rescanWanted.exchange (false) && hostParams != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);
    if (latencyChangedWanted.exchange (false) && ! active.load() && hostLatency != nullptr)
        hostLatency->changed (host);
    if (dirtyWanted.exchange (false) && hostState != nullptr)
        hostState->mark_dirty (host);
}

//==============================================================================
bool ClapPlugin::parameterInfo (uint32_t index, clap_param_info_t& info) const
{
    if (index >= ClapParameters::count)
        return false;
    const auto& pair = ClapParameters::ids[index];
    const auto& parameter = *parameters[index];
    const auto& range = parameter.getNormalisableRange();

    info = {};
    info.id = pair.clapId;
    info.flags = CLAP_PARAM_IS_AUTOMATABLE;
    if (ClapParameters::isStepped (parameter))
        info.flags |= CLAP_PARAM_IS_STEPPED;
    if (ClapParameters::isBypass (pair))
        info.flags |= CLAP_PARAM_IS_BYPASS;
    info.cookie = nullptr;
    parameter.getName (CLAP_NAME_SIZE - 1).copyToUTF8 (info.name, CLAP_NAME_SIZE);
    info.module[0] = '\0';
    info.min_value = range.start;
    info.max_value = range.end;
    info.default_value = parameter.convertFrom0to1 (parameter.getDefaultValue());
    return true;
}

bool ClapPlugin::parameterValue (clap_id id, double& value) const
{
    const int index = indexOf (id);
    if (index < 0)
        return false;
    value = ClapParameters::plainValueOf (*parameters[(size_t) index]);
    return true;
}

bool ClapPlugin::valueToText (clap_id id, double value, char* display, uint32_t size) const
{
    const int index = indexOf (id);
    if (index < 0)
        return false;
    ClapParameters::textFor (*parameters[(size_t) index], value).copyToUTF8 (display, size);
    return true;
}

bool ClapPlugin::textToValue (clap_id id, const char* display, double& value) const
{
    const int index = indexOf (id);
    if (index < 0)
        return false;
    const auto v = ClapParameters::valueForText (*parameters[(size_t) index], juce::String::fromUTF8 (display));
    if (! v.has_value())
        return false;
    value = *v;
    return true;
}

//==============================================================================
bool ClapPlugin::saveState (const clap_ostream_t& stream)
{
    // Values a host set while processing reach the saved copy first.
    tellListenersOfHostValues();
    juce::MemoryBlock block;
    processor->getStateInformation (block);

    const auto* bytes = static_cast<const char*> (block.getData());
    uint64_t done = 0;
    while (done < block.getSize())
    {
        const int64_t written = stream.write (&stream, bytes + done, block.getSize() - done);
        if (written <= 0)
            return false;
        done += (uint64_t) written;
    }
    return true;
}

bool ClapPlugin::loadState (const clap_istream_t& stream)
{
    // The host may hand the stream over a few bytes at a time: read to its
    // end, but no further than any state of the plug-in reaches.
    juce::MemoryBlock block;
    char chunk[4096];
    for (;;)
    {
        const int64_t got = stream.read (&stream, chunk, sizeof (chunk));
        if (got < 0 || (uint64_t) got > sizeof (chunk))
            return false;
        if (got == 0)
            break;
        if (block.getSize() + (uint64_t) got > maxStateBytes)
            return false;
        block.append (chunk, (size_t) got);
    }

    // Refused exactly when the processor would ignore it: the host hears that
    // nothing was restored.
    if (processor->readStateXml (block.getData(), (int) block.getSize()) == nullptr)
        return false;

    {
        const juce::ScopedValueSetter<bool> quiet (tellingOurselves, true);
        processor->setStateInformation (block.getData(), (int) block.getSize());
    }
    // The host rereads the values afterwards, from its main thread; a new
    // latency reaches it from the processor's message thread.
    rescanWanted.store (true);
    return true;
}

uint32_t ClapPlugin::latency() const
{
    return (uint32_t) std::max (0, processor->getLatencySamples());
}
