/*
 * Loads a CLAP module, creates one plug-in instance, and drives it through the plug-in's function
 * tables, answering its calls back through a clap_host_t whose host_data points at this ClapHost.
 * Host-to-plug-in calls are wrapped in a HostCall guard that records nesting depth and the calling
 * thread. Every callback first passes through noteCall, which counts a call on that thread inside
 * a guard as a re-entrance. The constructor loads the library and finds the factory; create
 * fetches the extensions; activate builds the audio buffers that process aims at the caller's
 * arrays. Teardown runs in reverse: destroy deactivates first, and the destructor destroys the
 * plug-in before deinit and unloading.
 */
#include "ClapHost.h"

#if defined(_WIN32)
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

#include <algorithm>
#include <cstring>

// A host call in progress: the plug-in calling the host back on this thread
// before it returns is a re-entrance.
struct ClapHost::HostCall
{
    // Only the outermost guard records the thread; nested guards just raise the depth, so an inner
    // guard ending cannot clear the thread while an outer call still runs.
    explicit HostCall (ClapHost& h) : host (h)
    {
        if (host.hostCallDepth++ == 0)
            host.hostCallThread = std::this_thread::get_id();
    }
    ~HostCall()
    {
        // The thread goes back to the default id only when the depth returns to zero, mirroring
        // the constructor.
        if (--host.hostCallDepth == 0)
            host.hostCallThread = {};
    }
    ClapHost& host;
};

void ClapHost::noteCall (const char* name)
{
    // A callback counts as re-entrant only while a guard is live and only on the guard's own
    // thread; calls from the plug-in's other threads during a host call are not counted.
    if (hostCallDepth.load() > 0 && hostCallThread == std::this_thread::get_id())
    {
        ++reentrantCalls;
        // Names are joined with ", ", for example "request_restart, params.rescan" after two
        // re-entrant calls.
        reentrantCallNames += std::string (reentrantCallNames.empty() ? "" : ", ") + name;
    }
}

struct ClapHostCallbacks
{
    // host_data is set to this in the constructor, which is how every static callback reaches its
    // ClapHost.
    static ClapHost& of (const clap_host_t* h) { return *static_cast<ClapHost*> (h->host_data); }

    static void requestRestart (const clap_host_t* h)
    {
        of (h).noteCall ("request_restart");
        ++of (h).restartRequests;
    }
    static void requestProcess (const clap_host_t* h)
    {
        of (h).noteCall ("request_process");
        ++of (h).processRequests;
    }
    static void requestCallback (const clap_host_t* h)
    {
        of (h).noteCall ("request_callback");
        ++of (h).callbackRequests;
        // idle consumes this flag and calls on_main_thread outside any guard, so callbacks made
        // from there are not re-entrances.
        of (h).callbackWanted = true;
    }
    static void rescan (const clap_host_t* h, clap_param_rescan_flags)
    {
        of (h).noteCall ("params.rescan");
        ++of (h).rescans;
    }
    static void clear (const clap_host_t* h, clap_id, clap_param_clear_flags) { of (h).noteCall ("params.clear"); }
    static void requestFlush (const clap_host_t* h)
    {
        of (h).noteCall ("params.request_flush");
        ++of (h).flushRequests;
    }
    static void latencyChanged (const clap_host_t* h)
    {
        of (h).noteCall ("latency.changed");
        ++of (h).latencyChanges;
    }
    static void markDirty (const clap_host_t* h)
    {
        of (h).noteCall ("state.mark_dirty");
        ++of (h).dirtyMarks;
    }
    static void resizeHintsChanged (const clap_host_t* h) { of (h).noteCall ("gui.resize_hints_changed"); }
    static bool requestResize (const clap_host_t* h, uint32_t width, uint32_t height)
    {
        of (h).noteCall ("gui.request_resize");
        ++of (h).guiResizeRequests;
        of (h).requestedWidth = width;
        of (h).requestedHeight = height;
        // The request is always accepted; the size is only stored here, and whoever reads
        // requestedWidth and requestedHeight applies it.
        return true;
    }
    static bool requestShow (const clap_host_t* h) { of (h).noteCall ("gui.request_show"); return true; }
    static bool requestHide (const clap_host_t* h) { of (h).noteCall ("gui.request_hide"); return true; }
    static void closed (const clap_host_t* h, bool) { of (h).noteCall ("gui.closed"); }
    static bool registerTimer (const clap_host_t* h, uint32_t periodMs, clap_id* id)
    {
        auto& host = of (h);
        host.noteCall ("timer_support.register_timer");
        if (id == nullptr)
            return false;
        *id = (clap_id) host.timers.size() + 1;
        host.timers.push_back ({ *id, periodMs });
        return true;
    }
    static bool unregisterTimer (const clap_host_t* h, clap_id id)
    {
        auto& timers = of (h).timers;
        // Only the first timer with a matching id is removed; an unknown id returns false and
        // changes nothing.
        const auto at = std::find_if (timers.begin(), timers.end(), [id] (const auto& t) { return t.id == id; });
        if (at == timers.end())
            return false;
        timers.erase (at);
        return true;
    }

    // The tables are static, so the addresses that extension hands out stay valid for the life of
    // the program.
    static constexpr clap_host_params_t params { rescan, clear, requestFlush };
    static constexpr clap_host_latency_t latency { latencyChanged };
    static constexpr clap_host_state_t state { markDirty };
    static constexpr clap_host_gui_t gui { resizeHintsChanged, requestResize, requestShow, requestHide, closed };
    static constexpr clap_host_timer_support_t timerSupport { registerTimer, unregisterTimer };

    static const void* extension (const clap_host_t* h, const char* id)
    {
        if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)
            return &params;
        if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)
            return &latency;
        if (std::strcmp (id, CLAP_EXT_STATE) == 0)
            return &state;
        if (std::strcmp (id, CLAP_EXT_GUI) == 0)
            return &gui;
        // Timer support is offered only if offerTimers is already set when the plug-in asks; any
        // id not listed here gets nullptr.
        if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0 && of (h).offerTimers)
            return &timerSupport;
        return nullptr;
    }
};

ClapHost::ClapHost (const std::string& modulePath)
{
    host.clap_version = CLAP_VERSION;
    host.host_data = this;
    host.name = "kestrill-clap-host";
    host.vendor = "KESTRILL tests";
    host.url = "";
    host.version = "1";
    host.get_extension = ClapHostCallbacks::extension;
    host.request_restart = ClapHostCallbacks::requestRestart;
    host.request_process = ClapHostCallbacks::requestProcess;
    host.request_callback = ClapHostCallbacks::requestCallback;
    // OutputList::push refuses events once size reaches capacity, so these reserves also cap the
    // events a plug-in can send per call at 256.
    inputEvents.reserve (256);
    outputValues.reserve (256);
    outputTypes.reserve (256);

#if defined(_WIN32)
    library = LoadLibraryA (modulePath.c_str());
    // Each failure stores a message in problem and returns early; the destructor then releases
    // only what was actually acquired.
    if (library == nullptr)
    {
        problem = "cannot load the module: error " + std::to_string (GetLastError());
        return;
    }
    entry = reinterpret_cast<const clap_plugin_entry_t*> (
        reinterpret_cast<void*> (GetProcAddress (static_cast<HMODULE> (library), "clap_entry")));
#else
    library = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        problem = std::string ("cannot load the module: ") + dlerror();
        return;
    }
    entry = static_cast<const clap_plugin_entry_t*> (dlsym (library, "clap_entry"));
#endif
    if (entry == nullptr)
    {
        problem = "the module has no clap_entry";
        return;
    }
    if (! clap_version_is_compatible (entry->clap_version) || ! entry->init (modulePath.c_str()))
    {
        problem = "clap_entry.init failed";
        // Clearing entry keeps the destructor from calling deinit after init failed or was never
        // run.
        entry = nullptr;
        return;
    }
    factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    // entry stays set here, so deinit still runs in the destructor even without a factory.
    if (factory == nullptr)
        problem = "the module has no plug-in factory";
}

ClapHost::~ClapHost()
{
    // The order matters: the instance goes before deinit, and deinit runs before the library is
    // unloaded.
    destroy();
    if (entry != nullptr)
        entry->deinit();
    if (library != nullptr)
    {
#if defined(_WIN32)
        FreeLibrary (static_cast<HMODULE> (library));
#else
        dlclose (library);
#endif
    }
}

uint32_t ClapHost::pluginCount() const
{
    return factory != nullptr ? factory->get_plugin_count (factory) : 0;
}

const clap_plugin_descriptor_t* ClapHost::descriptor (uint32_t index) const
{
    return factory != nullptr ? factory->get_plugin_descriptor (factory, index) : nullptr;
}

bool ClapHost::create (const std::string& id)
{
    // A descriptor at index 0 is required even when an id is given; an empty id selects that
    // descriptor's plug-in.
    const auto* d = descriptor (0);
    if (d == nullptr)
        return false;
    const HostCall call (*this);
    instance = factory->create_plugin (factory, &host, id.empty() ? d->id : id.c_str());
    if (instance == nullptr)
        return false;
    // A failed init destroys the instance at once and leaves instance null, so destroy and
    // activate later do nothing.
    if (! instance->init (instance))
    {
        instance->destroy (instance);
        instance = nullptr;
        return false;
    }
    // Extensions are fetched only after init succeeds; any of them may be null, and callers check
    // before use.
    params = static_cast<const clap_plugin_params_t*> (instance->get_extension (instance, CLAP_EXT_PARAMS));
    state = static_cast<const clap_plugin_state_t*> (instance->get_extension (instance, CLAP_EXT_STATE));
    latency = static_cast<const clap_plugin_latency_t*> (instance->get_extension (instance, CLAP_EXT_LATENCY));
    audioPorts = static_cast<const clap_plugin_audio_ports_t*> (instance->get_extension (instance, CLAP_EXT_AUDIO_PORTS));
    gui = static_cast<const clap_plugin_gui_t*> (instance->get_extension (instance, CLAP_EXT_GUI));
    timerSupport = static_cast<const clap_plugin_timer_support_t*> (instance->get_extension (instance, CLAP_EXT_TIMER_SUPPORT));
    return true;
}

void ClapHost::destroy()
{
    if (instance == nullptr)
        return;
    // deactivate runs before this guard is made, so its own guard does not nest inside this one.
    deactivate();
    const HostCall call (*this);
    instance->destroy (instance);
    instance = nullptr;
}

bool ClapHost::activate (double sampleRate, uint32_t maxFrames)
{
    if (instance == nullptr || active)
        return false;
    const HostCall call (*this);
    for (int direction = 0; direction < 2; ++direction)
    {
        const bool isInput = direction == 0;
        portChannels[direction].clear();
        // Direction 0 queries input ports and 1 queries output ports; a port whose get fails is
        // given 0 channels.
        const uint32_t ports = audioPorts != nullptr ? audioPorts->count (instance, isInput) : 0;
        for (uint32_t i = 0; i < ports; ++i)
        {
            clap_audio_port_info_t info {};
            portChannels[direction].push_back (audioPorts->get (instance, i, isInput, &info) ? info.channel_count : 0);
        }
    }
    scratch.clear();
    for (int direction = 0; direction < 2; ++direction)
    {
        portPointers[direction].assign (portChannels[direction].size(), {});
        buffers[direction].assign (portChannels[direction].size(), clap_audio_buffer_t {});
        for (size_t port = 0; port < portChannels[direction].size(); ++port)
        {
            for (uint32_t ch = 0; ch < portChannels[direction][port]; ++ch)
            {
                // Each channel gets its own scratch vector of maxFrames floats. Growing scratch
                // moves the inner vectors, which keeps their data pointers valid. For one stereo
                // port in each direction this makes four vectors of maxFrames.
                scratch.emplace_back (maxFrames, 0.0f);
                portPointers[direction][port].push_back (scratch.back().data());
            }
            // The fields are the channel pointers, no 64-bit data, the channel count, zero latency
            // and a zero constant mask; the pointers were all pushed beforehand, so the inner
            // vector will not reallocate.
            buffers[direction][port] = { portPointers[direction][port].data(), nullptr, portChannels[direction][port], 0, 0 };
        }
    }

    // The frame range is 1 to maxFrames, so process must never be given more frames than this.
    // processing records whether start_processing succeeded, so deactivate stops only what
    // actually started.
    active = instance->activate (instance, sampleRate, 1, maxFrames);
    if (active)
        processing = instance->start_processing (instance);
    return active;
}

void ClapHost::deactivate()
{
    // Safe to call repeatedly; destroy relies on this when the plug-in was never activated.
    if (! active)
        return;
    const HostCall call (*this);
    if (processing)
        instance->stop_processing (instance);
    processing = false;
    instance->deactivate (instance);
    active = false;
}

namespace
{
// ctx points at a local EventList, so the list is valid only for the duration of the call it is
// passed to.
struct EventList
{
    const std::vector<clap_event_param_value_t>* events;

    static uint32_t size (const clap_input_events_t* list)
    {
        return (uint32_t) static_cast<const EventList*> (list->ctx)->events->size();
    }
    static const clap_event_header_t* get (const clap_input_events_t* list, uint32_t index)
    {
        const auto& events = *static_cast<const EventList*> (list->ctx)->events;
        // An index beyond the end yields nullptr rather than reading past the vector.
        return index < events.size() ? &events[index].header : nullptr;
    }
};

struct OutputList
{
    std::vector<clap_event_param_value_t>* values;
    std::vector<uint16_t>* types;

    static bool push (const clap_output_events_t* list, const clap_event_header_t* event)
    {
        auto& self = *static_cast<OutputList*> (list->ctx);
        if (self.values->size() == self.values->capacity())
            return false; // full: the plug-in keeps the rest
        self.types->push_back (event->type);
        clap_event_param_value_t copy {};
        // At most sizeof(clap_event_param_value_t) bytes are copied. Smaller events, such as
        // gesture begin and end, leave the rest zero, and their type is kept at the same index in
        // outputTypes.
        std::memcpy (&copy, event, std::min<size_t> (event->size, sizeof (copy)));
        self.values->push_back (copy);
        return true;
    }
};

clap_event_param_value_t valueEvent (const ClapHost::ParamEvent& e)
{
    clap_event_param_value_t v {};
    v.header = { sizeof (v), e.frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    v.param_id = e.id;
    v.cookie = nullptr;
    // -1 in note_id, port, channel and key is CLAP's wildcard, so the value applies to every note,
    // port, channel and key.
    v.note_id = -1;
    v.port_index = -1;
    v.channel = -1;
    v.key = -1;
    v.value = e.value;
    return v;
}
} // namespace

clap_process_status ClapHost::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                       uint32_t frames, const std::vector<ParamEvent>& events)
{
    // The member vectors are cleared and refilled rather than rebuilt, so once events fit their
    // reserved capacity nothing is allocated here.
    inputEvents.clear();
    for (const auto& e : events)
        inputEvents.push_back (valueEvent (e));
    outputValues.clear();
    outputTypes.clear();

    EventList inList { &inputEvents };
    const clap_input_events_t in { &inList, EventList::size, EventList::get };
    OutputList outList { &outputValues, &outputTypes };
    const clap_output_events_t out { &outList, OutputList::push };

    // The main ports carry the caller's channels (a mono port the left one).
    const float* ins[2] = { inLeft, inRight };
    float* outs[2] = { outLeft, outRight };
    // Only channels 0 and 1 of input port 0 are pointed straight at the caller's arrays; every
    // other input channel is zeroed scratch. A mono main port sees only the left input.
    for (size_t port = 0; port < buffers[0].size(); ++port)
        for (uint32_t ch = 0; ch < portChannels[0][port]; ++ch)
            if (port == 0 && ch < 2)
                portPointers[0][port][ch] = const_cast<float*> (ins[ch]);
            else
                std::fill (portPointers[0][port][ch], portPointers[0][port][ch] + frames, 0.0f);
    for (size_t port = 0; port < buffers[1].size(); ++port)
        for (uint32_t ch = 0; ch < portChannels[1][port] && port == 0 && ch < 2; ++ch)
            portPointers[1][port][ch] = outs[ch];

    clap_process_t p {};
    // -1 means no steady time, and a null transport means no transport information is given.
    p.steady_time = -1;
    p.frames_count = frames;
    p.transport = nullptr;
    p.audio_inputs = buffers[0].data();
    p.audio_outputs = buffers[1].data();
    p.audio_inputs_count = (uint32_t) buffers[0].size();
    p.audio_outputs_count = (uint32_t) buffers[1].size();
    p.in_events = &in;
    p.out_events = &out;
    // No HostCall guard wraps this call, so callbacks made during process are not counted as
    // re-entrances.
    const auto status = instance->process (instance, &p);
    // A mono plug-in's output goes to both channels.
    if (! portChannels[1].empty() && portChannels[1][0] == 1)
        std::copy (outLeft, outLeft + frames, outRight);
    return status;
}

void ClapHost::flush (const std::vector<ParamEvent>& events)
{
    inputEvents.clear();
    for (const auto& e : events)
        inputEvents.push_back (valueEvent (e));
    outputValues.clear();
    outputTypes.clear();
    EventList inList { &inputEvents };
    const clap_input_events_t in { &inList, EventList::size, EventList::get };
    OutputList outList { &outputValues, &outputTypes };
    const clap_output_events_t out { &outList, OutputList::push };
    const HostCall call (*this);
    // params must be non-null here; the guard covers the flush, so host calls made inside it are
    // counted as re-entrant.
    params->flush (instance, &in, &out);
}

double ClapHost::value (clap_id id) const
{
    double v = 0.0;
    if (params == nullptr || ! params->get_value (instance, id, &v))
        return -1.0e300;
    return v;
}

namespace
{
struct WriteStream
{
    std::vector<uint8_t> bytes;
    static int64_t write (const clap_ostream_t* s, const void* data, uint64_t size)
    {
        auto& self = *static_cast<WriteStream*> (s->ctx);
        const auto* p = static_cast<const uint8_t*> (data);
        self.bytes.insert (self.bytes.end(), p, p + size);
        // Every write is accepted in full, so the plug-in never sees a short write.
        return (int64_t) size;
    }
};

struct ReadStream
{
    const std::vector<uint8_t>* bytes;
    size_t chunk;
    size_t failAfter;
    size_t at = 0;
    static int64_t read (const clap_istream_t* s, void* data, uint64_t size)
    {
        auto& self = *static_cast<ReadStream*> (s->ctx);
        if (self.at >= self.failAfter)
            return -1;
        // Each read returns the smallest of the request, the chunk, the bytes left and the bytes
        // until failure. For 10 bytes with a chunk of 3, reads return 3, 3, 3, 1 and then 0 at the
        // end. With failAfter 5 and a chunk of 64, a read returns 5 and the next returns -1.
        const size_t n = std::min ({ (size_t) size, self.chunk, self.bytes->size() - self.at, self.failAfter - self.at });
        std::memcpy (data, self.bytes->data() + self.at, n);
        self.at += n;
        return (int64_t) n;
    }
};
} // namespace

std::vector<uint8_t> ClapHost::saveState()
{
    WriteStream w;
    const clap_ostream_t stream { &w, WriteStream::write };
    const HostCall call (*this);
    // An empty vector covers both a missing state extension and a failed save; a successful save
    // that writes nothing looks the same.
    if (state == nullptr || ! state->save (instance, &stream))
        return {};
    return w.bytes;
}

bool ClapHost::loadState (const std::vector<uint8_t>& bytes, size_t chunk)
{
    // The chunk is at least 1, because a 0 chunk would make every read return 0, which means end
    // of stream. SIZE_MAX as failAfter means the stream never fails.
    ReadStream r { &bytes, std::max<size_t> (chunk, 1), SIZE_MAX };
    const clap_istream_t stream { &r, ReadStream::read };
    const HostCall call (*this);
    return state != nullptr && state->load (instance, &stream);
}

bool ClapHost::loadFailingState (const std::vector<uint8_t>& bytes, size_t goodBytes)
{
    ReadStream r { &bytes, 64, goodBytes };
    const clap_istream_t stream { &r, ReadStream::read };
    const HostCall call (*this);
    return state != nullptr && state->load (instance, &stream);
}

void ClapHost::idle()
{
#if defined(_WIN32)
    // A Windows host's main thread dispatches the window messages of its
    // thread, the plug-in's among them (its windows, its posted messages).
    MSG message;
    while (PeekMessageA (&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage (&message);
        DispatchMessageA (&message);
    }
#endif
    if (instance == nullptr)
        return;
    // Where the plug-in may call the host back: no re-entrance.
    if (callbackWanted.exchange (false))
        instance->on_main_thread (instance);
    if (timerSupport != nullptr)
        for (const auto t : std::vector<Timer> (timers))
            timerSupport->on_timer (instance, t.id);
}
