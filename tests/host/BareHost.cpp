// A bare VST3 host: the SDK's interface headers and nothing else. The same
// source builds for Linux and, with mingw-w64, for Windows, so the Linux and
// the Windows module can be driven through exactly the same calls and what
// they produce compared (tests/windows/wine_tests.sh).
//
// Usage: kestrill-bare-host BUNDLE [ACTION...]
// Actions run in the order given:
//   --restore FILE        component setState + controller setComponentState
//   --load-preset FILE    reads a .vstpreset as hosts do: the class id it names
//                         must be the component's, and its component state is
//                         restored as by --restore
//   --set TITLE=VALUE     a normalised value, delivered as automation at
//                         sample 0 of the next processed block (repeatable)
//   --reactivate          setActive false then true: the plug-in prepares again
//                         from its current settings (as after loading a project)
//   --render IN OUT       processes IN (raw float32, interleaved stereo) at
//                         48 kHz in 512-sample blocks and writes OUT alike
//   --editor SECONDS      (Windows) opens the editor in a window, shows it
//   --resize WxH          (Windows) resizes the open editor from the host side
//   --wait SECONDS        (Windows) goes on dispatching window messages
//   --screenshot FILE     (Windows) saves the editor window as a PNG
//   --save FILE           component getState
//   --save-preset FILE    the same as a VST3 preset file (.vstpreset)
//   --report              prints every parameter and the stored editor size
//                         and preset, as a freshly synchronised controller sees them
//   --await-restart FLAGS SECONDS  waits until the plug-in has asked for
//                         restarts with all of FLAGS (fails after SECONDS)
// Any call of the plug-in into the host from inside the host's setState or
// setComponentState ends the run with a failure.
// Other modes: kestrill-bare-host --write-signal FILE SECONDS
//              kestrill-bare-host --compare A B TOLERANCE
//              kestrill-bare-host BUNDLE --cycles N
//                  (Linux) N times: load the module, process, open the editor
//                  in an X window and let it paint, scale its content by 2
//                  as a HiDPI host does (the window must double), close
//                  everything and unload the module
#if defined(_WIN32)
 #include <windows.h>
#else
 #include <dlfcn.h>
 #include <poll.h>
#endif

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#if ! defined(_WIN32)
 // After the SDK's headers: Xlib defines macros (Bool, None, Status) that
 // would otherwise reach them.
 #include <X11/Xlib.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Steinberg;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int32 blockSize = 512;
constexpr int numChannels = 2;
constexpr double pi = 3.141592653589793238;

// The folder of a VST3 bundle that holds the module for this machine.
#if defined(_WIN32)
constexpr const char* moduleFolder = "\\Contents\\x86_64-win\\";
#elif defined(__x86_64__)
constexpr const char* moduleFolder = "/Contents/x86_64-linux/";
#elif defined(__aarch64__)
constexpr const char* moduleFolder = "/Contents/aarch64-linux/";
#else
 #error "no VST3 bundle folder known for this architecture"
#endif

[[noreturn]] void fail (const std::string& message)
{
    std::fprintf (stderr, "bare-host: %s\n", message.c_str());
    std::exit (1);
}

void expectOk (tresult result, const char* what)
{
    if (result != kResultOk)
        fail (std::string (what) + " failed (" + std::to_string (result) + ")");
}

bool sameIid (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

std::string toUtf8 (const Vst::TChar* text)
{
    std::string out; // the parameter titles are plain ASCII
    for (; *text != 0; ++text)
        out += *text < 128 ? (char) *text : '?';
    return out;
}

std::vector<char> readFile (const std::string& path)
{
    std::vector<char> bytes;
    if (FILE* f = std::fopen (path.c_str(), "rb"))
    {
        char buffer[65536];
        for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), f)) > 0;)
            bytes.insert (bytes.end(), buffer, buffer + n);
        std::fclose (f);
        return bytes;
    }
    fail ("cannot read " + path);
}

void writeFile (const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr || std::fwrite (data, 1, size, f) != size || std::fclose (f) != 0)
        fail ("cannot write " + path);
}

// The host objects each implement one interface and live on the stack for the
// whole run; reference counts are not needed for them.
#define BARE_HOST_INTERFACE(iidOfInterface)                                              \
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override              \
    {                                                                                    \
        const bool known = sameIid (iid, FUnknown_iid) || sameIid (iid, iidOfInterface); \
        *obj = known ? this : nullptr;                                                   \
        return known ? kResultOk : kNoInterface;                                         \
    }                                                                                    \
    uint32 PLUGIN_API addRef() override { return 1; }                                    \
    uint32 PLUGIN_API release() override { return 1; }

class HostApplication final : public Vst::IHostApplication
{
public:
    BARE_HOST_INTERFACE (Vst::IHostApplication_iid)

    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char* text = "KESTRILL bare host";
        size_t i = 0;
        for (; text[i] != 0; ++i)
            name[i] = (Vst::TChar) text[i];
        name[i] = 0;
        return kResultOk;
    }

    // The component and the controller are connected directly, so no
    // messages are needed.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
};

// The host's side of the controller: edits, restarts and the dirty flag. A
// call made from inside one of the host's own state calls into the plug-in
// (setState, setComponentState), on the thread making it, ends the run with a
// failure: a host that holds a lock across those calls would wait for itself
// there. Calls from other threads (the plug-in's own message thread) are
// fine whenever they come: such a host only makes them wait for the lock.
class ComponentHandler final : public Vst::IComponentHandler, public Vst::IComponentHandler2
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown_iid) || sameIid (iid, Vst::IComponentHandler_iid))
            *obj = static_cast<Vst::IComponentHandler*> (this);
        else if (sameIid (iid, Vst::IComponentHandler2_iid))
            *obj = static_cast<Vst::IComponentHandler2*> (this);
        else
            *obj = nullptr;
        return *obj != nullptr ? kResultOk : kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    // Runs one of the host's state calls into the plug-in.
    template <typename Call>
    tresult stateCall (const char* name, Call&& call)
    {
        insideThread = std::this_thread::get_id();
        insideCall = name;
        const tresult result = call();
        insideCall = nullptr;
        return result;
    }

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return check ("beginEdit"); }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return check ("performEdit"); }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return check ("endEdit"); }
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        check ("restartComponent");
        restartFlags |= flags;
        return kResultOk;
    }
    tresult PLUGIN_API setDirty (TBool) override { return check ("setDirty"); }
    tresult PLUGIN_API requestOpenEditor (FIDString) override { return check ("requestOpenEditor"); }
    tresult PLUGIN_API startGroupEdit() override { return check ("startGroupEdit"); }
    tresult PLUGIN_API finishGroupEdit() override { return check ("finishGroupEdit"); }

    // The restart flags requested so far, all together.
    std::atomic<int32> restartFlags { 0 };

private:
    tresult check (const char* what)
    {
        const char* inside = insideCall.load();
        if (inside != nullptr && std::this_thread::get_id() == insideThread.load())
            fail (std::string ("the plug-in called ") + what + " from inside the host's " + inside);
        return kResultOk;
    }

    std::atomic<const char*> insideCall { nullptr };
    std::atomic<std::thread::id> insideThread {};
};

class MemoryStream final : public IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<char> bytes) : data (std::move (bytes)) {}

    BARE_HOST_INTERFACE (IBStream_iid)

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = (int32) std::max<int64> (0, std::min<int64> (numBytes, (int64) data.size() - position));
        if (n > 0)
            std::memcpy (buffer, data.data() + position, (size_t) n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        if ((size_t) position + (size_t) numBytes > data.size())
            data.resize ((size_t) position + (size_t) numBytes);
        std::memcpy (data.data() + position, buffer, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) data.size();
        if (base + pos < 0)
            return kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        *pos = position;
        return kResultOk;
    }

    std::vector<char> data;

private:
    int64 position = 0;
};

class ParamValueQueue final : public Vst::IParamValueQueue
{
public:
    explicit ParamValueQueue (Vst::ParamID paramId) : id (paramId) {}

    BARE_HOST_INTERFACE (Vst::IParamValueQueue_iid)

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kInvalidArgument;
        sampleOffset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultOk;
    }

    tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
    {
        index = (int32) points.size();
        points.emplace_back (sampleOffset, value);
        return kResultOk;
    }

private:
    Vst::ParamID id;
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};

class ParameterChanges final : public Vst::IParameterChanges
{
public:
    BARE_HOST_INTERFACE (Vst::IParameterChanges_iid)

    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &queues[(size_t) index] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (size_t i = 0; i < queues.size(); ++i)
        {
            if (queues[i].getParameterId() == id)
            {
                index = (int32) i;
                return &queues[i];
            }
        }
        index = (int32) queues.size();
        queues.emplace_back (id); // a deque keeps earlier queues where they are
        return &queues.back();
    }

    void clear() { queues.clear(); }

private:
    std::deque<ParamValueQueue> queues;
};

// Which module binary a bundle holds on this platform, and its entry points.
class Module
{
public:
    // unload: close the module again when done, as a host does that unloads
    // plug-ins it no longer uses (its static objects are destroyed then).
    explicit Module (const std::string& bundle, bool unload = false) : unloadWhenDone (unload)
    {
#if defined(_WIN32)
        const std::string path = bundle + moduleFolder + "KESTRILL.vst3";
        handle = LoadLibraryA (path.c_str());
        if (handle == nullptr)
            fail ("cannot load " + path);
        auto init = symbol<bool (PLUGIN_API*)()> ("InitDll");
        exitFn = symbol<bool (PLUGIN_API*)()> ("ExitDll");
        if (init == nullptr || ! init())
            fail ("InitDll failed");
#else
        const std::string path = bundle + moduleFolder + "KESTRILL.so";
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            fail ("cannot load " + path + ": " + dlerror());
        auto entry = symbol<bool (*) (void*)> ("ModuleEntry");
        exitFn = symbol<bool (*)()> ("ModuleExit");
        if (entry == nullptr || ! entry (handle))
            fail ("ModuleEntry failed");
#endif
        auto getFactory = symbol<GetFactoryProc> ("GetPluginFactory");
        factory = getFactory != nullptr ? getFactory() : nullptr;
        if (factory == nullptr)
            fail ("no plug-in factory");
    }

    ~Module()
    {
        factory->release();
        if (exitFn != nullptr)
            exitFn();
        // Otherwise the module stays loaded until the process ends, as hosts
        // commonly do.
        if (unloadWhenDone)
        {
#if defined(_WIN32)
            FreeLibrary (handle);
#else
            dlclose (handle);
#endif
        }
    }

    IPluginFactory* factory = nullptr;

private:
    template <typename Function>
    Function symbol (const char* name)
    {
#if defined(_WIN32)
        return reinterpret_cast<Function> (reinterpret_cast<void*> (GetProcAddress (handle, name)));
#else
        return reinterpret_cast<Function> (dlsym (handle, name));
#endif
    }

#if defined(_WIN32)
    HMODULE handle = nullptr;
    bool (PLUGIN_API* exitFn)() = nullptr;
#else
    void* handle = nullptr;
    bool (*exitFn)() = nullptr;
#endif
    bool unloadWhenDone = false;
};

// One instance of the plug-in: its component, processor and controller,
// connected and set up for 48 kHz stereo in 32-bit float.
class Instance
{
public:
    explicit Instance (IPluginFactory& factory)
    {
        PClassInfo info;
        bool found = false;
        for (int32 i = 0; i < factory.countClasses() && ! found; ++i)
            found = factory.getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0;
        if (! found)
            fail ("the factory has no audio effect class");
        std::memcpy (componentClass, info.cid, sizeof (TUID));
        expectOk (factory.createInstance (info.cid, Vst::IComponent_iid, (void**) &component), "creating the component");
        expectOk (component->initialize (&host), "initialising the component");
        expectOk (component->queryInterface (Vst::IAudioProcessor_iid, (void**) &processor), "IAudioProcessor");

        TUID controllerId;
        expectOk (component->getControllerClassId (controllerId), "getControllerClassId");
        expectOk (factory.createInstance (controllerId, Vst::IEditController_iid, (void**) &controller),
                  "creating the controller");
        expectOk (controller->initialize (&host), "initialising the controller");
        expectOk (controller->setComponentHandler (&handler), "setComponentHandler");

        component->queryInterface (Vst::IConnectionPoint_iid, (void**) &componentPoint);
        controller->queryInterface (Vst::IConnectionPoint_iid, (void**) &controllerPoint);
        if (componentPoint == nullptr || controllerPoint == nullptr)
            fail ("component and controller offer no connection points");
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);

        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        expectOk (processor->setBusArrangements (&stereo, 1, &stereo, 1), "setBusArrangements (stereo)");
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
        expectOk (processor->setupProcessing (setup), "setupProcessing");
        expectOk (component->setActive (true), "setActive");
        processor->setProcessing (true);
    }

    ~Instance()
    {
        processor->setProcessing (false);
        component->setActive (false);
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
        componentPoint->release();
        controllerPoint->release();
        controller->setComponentHandler (nullptr);
        controller->terminate();
        controller->release();
        processor->release();
        component->terminate();
        component->release();
    }

    void restore (std::vector<char> bytes)
    {
        MemoryStream stream (std::move (bytes));
        expectOk (handler.stateCall ("setState", [&] { return component->setState (&stream); }), "component setState");
        syncController (stream);
    }

    // A VST3 preset file: "VST3", a version, the class id in 32 hexadecimal
    // digits, the offset of the chunk list; the list ("List", a count, then
    // per chunk its id, offset and size, little-endian) names the chunks.
    void loadPresetFile (const std::vector<char>& file)
    {
        auto number = [&file] (size_t at, int bytes) {
            uint64_t value = 0;
            for (int i = bytes - 1; i >= 0; --i)
                value = (value << 8) | (unsigned char) file[at + (size_t) i];
            return value;
        };
        constexpr size_t headerSize = 48, entrySize = 20;
        if (file.size() < headerSize || std::memcmp (file.data(), "VST3", 4) != 0)
            fail ("not a VST3 preset file");
        const std::string classId (file.data() + 8, 32);
        if (classId != classIdText (componentClass))
            fail ("the preset is for the class " + classId + ", the component is " + classIdText (componentClass));
        const uint64_t list = number (40, 8);
        if (list < headerSize || list > file.size() - 8 || std::memcmp (file.data() + list, "List", 4) != 0)
            fail ("the preset file has no chunk list");
        const uint64_t count = number ((size_t) list + 4, 4);
        if (count > (file.size() - list - 8) / entrySize)
            fail ("the preset file's chunk list runs past its end");
        for (uint64_t i = 0; i < count; ++i)
        {
            const auto entry = (size_t) (list + 8 + entrySize * i);
            const uint64_t offset = number (entry + 4, 8), size = number (entry + 12, 8);
            if (offset > file.size() || size > file.size() - offset)
                fail ("a chunk of the preset file lies outside it");
            if (std::memcmp (file.data() + entry, "Comp", 4) == 0)
                return restore (std::vector<char> (file.begin() + (ptrdiff_t) offset, file.begin() + (ptrdiff_t) (offset + size)));
        }
        fail ("the preset file holds no component state");
    }

    // A class id as preset files write it: its four 32-bit words in
    // hexadecimal. Windows keeps the first three fields of a class id in
    // little-endian order (COM's GUID).
    static std::string classIdText (const TUID id)
    {
#if COM_COMPATIBLE
        constexpr int order[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
#else
        constexpr int order[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
#endif
        std::string text;
        char digits[3];
        for (int i : order)
        {
            std::snprintf (digits, sizeof (digits), "%02X", (unsigned) (unsigned char) id[i]);
            text += digits;
        }
        return text;
    }

    std::vector<char> save()
    {
        MemoryStream stream;
        expectOk (component->getState (&stream), "component getState");
        return stream.data;
    }

    // The component's state as a VST3 preset file, as hosts write one: the
    // header ("VST3", version 1, the class id as 32 hex digits, where the
    // chunk list starts), the state as the "Comp" chunk, then the list.
    std::vector<char> savePreset()
    {
        const auto state = save();
        std::vector<char> file;
        auto put = [&file] (const void* bytes, size_t n) { file.insert (file.end(), (const char*) bytes, (const char*) bytes + n); };
        auto putLittleEndian = [&file] (uint64_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                file.push_back ((char) ((value >> (8 * i)) & 0xff));
        };
        // The class id's text gives the four 32-bit words of the id in order;
        // on Windows the bytes of the first word and two half-words are
        // stored the other way round (the COM layout).
        const auto* id = reinterpret_cast<const unsigned char*> (componentClass);
#if defined(_WIN32)
        const int order[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
#else
        const int order[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
#endif
        char classText[33];
        for (int i = 0; i < 16; ++i)
            std::snprintf (classText + 2 * i, 3, "%02X", id[order[i]]);

        const uint64_t headerSize = 4 + 4 + 32 + 8;
        put ("VST3", 4);
        putLittleEndian (1, 4);
        put (classText, 32);
        putLittleEndian (headerSize + state.size(), 8);
        put (state.data(), state.size());
        put ("List", 4);
        putLittleEndian (1, 4);
        put ("Comp", 4);
        putLittleEndian (headerSize, 8);
        putLittleEndian (state.size(), 8);
        return file;
    }

    Vst::ParamID parameterIdForTitle (const std::string& title)
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            controller->getParameterInfo (i, info);
            if (toUtf8 (info.title) == title)
                return info.id;
        }
        fail ("no parameter titled " + title);
    }

    void queueChange (const std::string& title, double normalised)
    {
        int32 index = 0;
        int32 pointIndex = 0;
        changes.addParameterData (parameterIdForTitle (title), index)->addPoint (0, normalised, pointIndex);
    }

    // Processes numFrames frames of interleaved stereo; queued changes go with
    // the first block.
    void process (const float* input, float* output, size_t numFrames)
    {
        std::vector<float> in[numChannels], out[numChannels];
        for (auto& c : in)
            c.resize (blockSize);
        for (auto& c : out)
            c.resize (blockSize);
        float* inPointers[numChannels] = { in[0].data(), in[1].data() };
        float* outPointers[numChannels] = { out[0].data(), out[1].data() };

        for (size_t start = 0; start < numFrames; start += blockSize)
        {
            const auto n = (int32) std::min<size_t> (blockSize, numFrames - start);
            for (int32 i = 0; i < n; ++i)
                for (int c = 0; c < numChannels; ++c)
                    in[c][(size_t) i] = input[(start + (size_t) i) * numChannels + (size_t) c];

            Vst::AudioBusBuffers inBus, outBus;
            inBus.numChannels = outBus.numChannels = numChannels;
            inBus.channelBuffers32 = inPointers;
            outBus.channelBuffers32 = outPointers;
            ParameterChanges outputChanges;
            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = n;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &inBus;
            data.outputs = &outBus;
            data.inputParameterChanges = &changes;
            data.outputParameterChanges = &outputChanges;
            expectOk (processor->process (data), "process");
            changes.clear();

            for (int32 i = 0; i < n; ++i)
                for (int c = 0; c < numChannels; ++c)
                    output[(start + (size_t) i) * numChannels + (size_t) c] = out[c][(size_t) i];
        }
    }

    bool hasQueuedChanges() { return changes.getParameterCount() > 0; }

    // Stops and restarts processing, as a host does after loading a project:
    // the plug-in prepares again and starts from its current settings.
    void reactivate()
    {
        processor->setProcessing (false);
        expectOk (component->setActive (false), "setActive (false)");
        expectOk (component->setActive (true), "setActive");
        processor->setProcessing (true);
    }

    void report()
    {
        // Resynchronise the controller from the processor, as after a restore.
        MemoryStream stream (save());
        syncController (stream);

        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            controller->getParameterInfo (i, info);
            const double value = controller->getParamNormalized (info.id);
            Vst::String128 text {};
            controller->getParamStringByValue (info.id, value, text);
            std::printf ("parameter %d \"%s\" id %u: %.9g \"%s\"\n", (int) i, toUtf8 (info.title).c_str(),
                         (unsigned) info.id, value, toUtf8 (text).c_str());
        }
        const std::string xml (stream.data.begin(), stream.data.end());
        for (const char* name : { "editorW", "editorH", "preset" })
            std::printf ("state %s = %s\n", name, attribute (xml, name).c_str());
    }

    Vst::IEditController* controller = nullptr;
    ComponentHandler handler;

private:
    // Hosts hand the controller the component's state after every restore; the
    // result is commonly kNotImplemented and hosts ignore it.
    void syncController (MemoryStream& stream)
    {
        stream.seek (0, IBStream::kIBSeekSet, nullptr);
        handler.stateCall ("setComponentState", [&] { return controller->setComponentState (&stream); });
    }

    static std::string attribute (const std::string& xml, const std::string& name)
    {
        const auto at = xml.find (" " + name + "=\"");
        if (at == std::string::npos)
            return "(none)";
        const auto start = at + name.size() + 3;
        return xml.substr (start, xml.find ('"', start) - start);
    }

    HostApplication host;
    TUID componentClass {};
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    ParameterChanges changes;
};

void render (Instance& instance, const std::string& inPath, const std::string& outPath)
{
    const auto bytes = readFile (inPath);
    const size_t frames = bytes.size() / (sizeof (float) * numChannels);
    std::vector<float> input (frames * numChannels), output (frames * numChannels);
    std::memcpy (input.data(), bytes.data(), input.size() * sizeof (float));
    instance.process (input.data(), output.data(), frames);
    writeFile (outPath, output.data(), output.size() * sizeof (float));
    std::printf ("rendered %zu frames\n", frames);
}

#if defined(_WIN32)
// ---- PNG, for the editor's screenshot: 8-bit RGB, stored (uncompressed) deflate.
uint32_t crc32 (const unsigned char* data, size_t size, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void writePng (const std::string& path, int width, int height, const std::vector<unsigned char>& rgb)
{
    std::vector<unsigned char> raw; // each row starts with filter type 0
    for (int y = 0; y < height; ++y)
    {
        raw.push_back (0);
        raw.insert (raw.end(), rgb.begin() + (ptrdiff_t) y * width * 3, rgb.begin() + (ptrdiff_t) (y + 1) * width * 3);
    }

    std::vector<unsigned char> z { 0x78, 0x01 };
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535)
    {
        const auto n = (uint16_t) std::min<size_t> (65535, raw.size() - at);
        z.push_back (at + n >= raw.size() ? 1 : 0);
        z.push_back ((unsigned char) (n & 0xFF));
        z.push_back ((unsigned char) (n >> 8));
        z.push_back ((unsigned char) (~n & 0xFF));
        z.push_back ((unsigned char) ((uint16_t) ~n >> 8));
        z.insert (z.end(), raw.begin() + (ptrdiff_t) at, raw.begin() + (ptrdiff_t) (at + n));
        if (raw.empty())
            break;
    }
    uint32_t a = 1, b = 0;
    for (unsigned char byte : raw)
    {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    const uint32_t adler = (b << 16) | a;
    for (int shift = 24; shift >= 0; shift -= 8)
        z.push_back ((unsigned char) (adler >> shift));

    std::vector<unsigned char> png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    auto put32 = [&png] (uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back ((unsigned char) (v >> shift));
    };
    auto chunk = [&] (const char* type, const std::vector<unsigned char>& body) {
        put32 ((uint32_t) body.size());
        const size_t typeAt = png.size();
        png.insert (png.end(), type, type + 4);
        png.insert (png.end(), body.begin(), body.end());
        put32 (crc32 (png.data() + typeAt, body.size() + 4));
    };
    std::vector<unsigned char> header;
    for (uint32_t v : { (uint32_t) width, (uint32_t) height })
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back ((unsigned char) (v >> shift));
    header.insert (header.end(), { 8, 2, 0, 0, 0 }); // 8-bit RGB
    chunk ("IHDR", header);
    chunk ("IDAT", z);
    chunk ("IEND", {});
    writeFile (path, png.data(), png.size());
}

// ---- The editor in a window of ours (Windows only: Linux embedding wants a
// host run loop and is covered by the JUCE-based test host).
class EditorWindow final : public IPlugFrame
{
public:
    explicit EditorWindow (Vst::IEditController& controller)
    {
        view = controller.createView (Vst::ViewType::kEditor);
        if (view == nullptr)
            fail ("the controller has no editor view");
        if (view->isPlatformTypeSupported (kPlatformTypeHWND) != kResultTrue)
            fail ("the editor does not support HWND");

        ViewRect size;
        expectOk (view->getSize (&size), "view getSize");
        std::printf ("editor opens at %dx%d\n", (int) size.getWidth(), (int) size.getHeight());

        WNDCLASSA windowClass {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA (nullptr);
        windowClass.lpszClassName = "KestrillBareHostWindow";
        windowClass.hbrBackground = (HBRUSH) GetStockObject (BLACK_BRUSH);
        RegisterClassA (&windowClass);
        window = CreateWindowExA (0, windowClass.lpszClassName, "KESTRILL", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                  40, 40, 100, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
        if (window == nullptr)
            fail ("cannot create a window");
        setClientSize (size);
        ShowWindow (window, SW_SHOW);

        view->setFrame (this);
        expectOk (view->attached (window, kPlatformTypeHWND), "view attached");
    }

    ~EditorWindow()
    {
        view->removed();
        view->setFrame (nullptr);
        view->release();
        DestroyWindow (window);
    }

    BARE_HOST_INTERFACE (IPlugFrame_iid)

    // The editor asks for a new size.
    tresult PLUGIN_API resizeView (IPlugView* requester, ViewRect* newSize) override
    {
        if (requester != view || newSize == nullptr)
            return kInvalidArgument;
        setClientSize (*newSize);
        return view->onSize (newSize);
    }

    // The host resizes the window: the editor may correct the size first.
    void resize (int width, int height)
    {
        ViewRect wanted (0, 0, width, height);
        view->checkSizeConstraint (&wanted);
        setClientSize (wanted);
        expectOk (view->onSize (&wanted), "view onSize");
        ViewRect now;
        view->getSize (&now);
        std::printf ("editor resized to %dx%d (asked for %dx%d)\n", (int) now.getWidth(), (int) now.getHeight(), width,
                     height);
    }

    static void pumpMessages (double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            MSG message;
            while (PeekMessageA (&message, nullptr, 0, 0, PM_REMOVE))
            {
                TranslateMessage (&message);
                DispatchMessageA (&message);
            }
            Sleep (10);
        }
    }

    // What the window shows, read back from the screen.
    void screenshot (const std::string& path)
    {
        // The framework repaints on the display's vertical blank, which Wine 8
        // does not report; without this, parts a resize did not expose keep
        // their old pixels under Wine (not on Windows).
        RedrawWindow (window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        pumpMessages (0.5);

        RECT client;
        GetClientRect (window, &client);
        POINT origin { 0, 0 };
        ClientToScreen (window, &origin);
        const int width = client.right, height = client.bottom;

        HDC screen = GetDC (nullptr);
        HDC memory = CreateCompatibleDC (screen);
        BITMAPINFO bitmapInfo {};
        bitmapInfo.bmiHeader.biSize = sizeof (BITMAPINFOHEADER);
        bitmapInfo.bmiHeader.biWidth = width;
        bitmapInfo.bmiHeader.biHeight = -height; // top-down rows
        bitmapInfo.bmiHeader.biPlanes = 1;
        bitmapInfo.bmiHeader.biBitCount = 32;
        bitmapInfo.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection (memory, &bitmapInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ previous = SelectObject (memory, bitmap);
        BitBlt (memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
        GdiFlush();

        std::vector<unsigned char> rgb ((size_t) width * (size_t) height * 3);
        std::vector<uint32_t> colours;
        const auto* pixels = static_cast<const unsigned char*> (bits);
        for (size_t i = 0; i < (size_t) width * (size_t) height; ++i)
        {
            rgb[i * 3] = pixels[i * 4 + 2];
            rgb[i * 3 + 1] = pixels[i * 4 + 1];
            rgb[i * 3 + 2] = pixels[i * 4];
            colours.push_back ((uint32_t) rgb[i * 3] << 16 | (uint32_t) rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2]);
        }
        SelectObject (memory, previous);
        DeleteObject (bitmap);
        DeleteDC (memory);
        ReleaseDC (nullptr, screen);

        std::sort (colours.begin(), colours.end());
        const auto distinct = std::unique (colours.begin(), colours.end()) - colours.begin();
        writePng (path, width, height, rgb);
        std::printf ("screenshot %dx%d with %d distinct colours: %s\n", width, height, (int) distinct, path.c_str());
    }

private:
    void setClientSize (const ViewRect& size)
    {
        RECT frame { 0, 0, size.getWidth(), size.getHeight() };
        AdjustWindowRect (&frame, WS_OVERLAPPEDWINDOW, FALSE);
        SetWindowPos (window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    IPlugView* view = nullptr;
    HWND window = nullptr;
};
#endif

#if ! defined(_WIN32)
// ---- The editor in an X window of ours (Linux). There is no system-wide
// event loop on Linux: the host lends the plug-in its own (IRunLoop), calling
// the plug-in's handlers when their file descriptors are readable and its
// timers when due. This is a small such loop.
class LinuxEditorWindow final : public IPlugFrame, public Linux::IRunLoop
{
public:
    explicit LinuxEditorWindow (Vst::IEditController& controller)
    {
        view = controller.createView (Vst::ViewType::kEditor);
        if (view == nullptr)
            fail ("the controller has no editor view");
        if (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
            fail ("the editor does not support X11 embedding");

        ViewRect size;
        expectOk (view->getSize (&size), "view getSize");

        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            fail ("cannot open the X display (run under xvfb-run)");
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 40, 40, (unsigned) size.getWidth(),
                                      (unsigned) size.getHeight(), 0, 0, 0);
        XMapWindow (display, window);
        XFlush (display);

        view->setFrame (this);
        expectOk (view->attached (reinterpret_cast<void*> (window), kPlatformTypeX11EmbedWindowID), "view attached");
    }

    ~LinuxEditorWindow()
    {
        view->removed();
        view->setFrame (nullptr);
        view->release();
        XDestroyWindow (display, window);
        XCloseDisplay (display);
        if (! handlers.empty() || ! timers.empty())
            fail ("the editor left handlers or timers registered with the host's run loop");
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown_iid) || sameIid (iid, IPlugFrame_iid))
            *obj = static_cast<IPlugFrame*> (this);
        else if (sameIid (iid, Linux::IRunLoop_iid))
            *obj = static_cast<Linux::IRunLoop*> (this);
        else
            *obj = nullptr;
        return *obj != nullptr ? kResultOk : kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API resizeView (IPlugView* requester, ViewRect* newSize) override
    {
        if (requester != view || newSize == nullptr)
            return kInvalidArgument;
        XResizeWindow (display, window, (unsigned) newSize->getWidth(), (unsigned) newSize->getHeight());
        return view->onSize (newSize);
    }

    // A host's content scale (IPlugViewContentScaleSupport): the editor's
    // size afterwards, through the resize it asks for.
    ViewRect scaleContent (float factor)
    {
        IPlugViewContentScaleSupport* scaling = nullptr;
        if (view->queryInterface (IPlugViewContentScaleSupport_iid, (void**) &scaling) != kResultOk || scaling == nullptr)
            fail ("the editor view takes no content scale");
        expectOk (scaling->setContentScaleFactor (factor), "setContentScaleFactor");
        scaling->release();
        run (0.3);
        ViewRect size;
        expectOk (view->getSize (&size), "view getSize");
        return size;
    }

    ViewRect size()
    {
        ViewRect size;
        expectOk (view->getSize (&size), "view getSize");
        return size;
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        handlers.push_back ({ handler, fd });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [handler] (auto& h) { return h.first == handler; }),
                        handlers.end());
        return kResultOk;
    }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        timers.push_back ({ handler, std::chrono::milliseconds (milliseconds), Clock::now() });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (auto& t) { return t.handler == handler; }),
                      timers.end());
        return kResultOk;
    }

    // Runs the loop: the plug-in's descriptors and timers, and our own
    // window's events (which need nothing but draining).
    void run (double seconds)
    {
        const auto end = Clock::now() + std::chrono::duration<double> (seconds);
        while (Clock::now() < end)
        {
            const auto registered = handlers; // a handler may unregister itself
            std::vector<pollfd> fds;
            for (const auto& h : registered)
                fds.push_back ({ h.second, POLLIN, 0 });
            poll (fds.data(), (nfds_t) fds.size(), 5);
            for (size_t i = 0; i < fds.size(); ++i)
                if ((fds[i].revents & POLLIN) != 0 && isRegistered (registered[i].first))
                    registered[i].first->onFDIsSet (registered[i].second);

            const auto now = Clock::now();
            const auto due = timers;
            for (const auto& t : due)
                if (now - t.last >= t.interval && isRegistered (t.handler))
                {
                    for (auto& own : timers)
                        if (own.handler == t.handler)
                            own.last = now;
                    t.handler->onTimer();
                }

            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
            }
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point last;
    };

    bool isRegistered (Linux::IEventHandler* handler) const
    {
        return std::any_of (handlers.begin(), handlers.end(), [handler] (auto& h) { return h.first == handler; });
    }
    bool isRegistered (Linux::ITimerHandler* handler) const
    {
        return std::any_of (timers.begin(), timers.end(), [handler] (auto& t) { return t.handler == handler; });
    }

    IPlugView* view = nullptr;
    Display* display = nullptr;
    ::Window window = 0;
    std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> handlers;
    std::vector<Timer> timers;
};

// What a host that loads and unloads plug-ins as projects open and close does
// to a module: load it, use it with its editor open, unload it, and again.
// Static objects that outlive the framework inside the module show up here,
// under AddressSanitizer as a use after free.
int loadUseAndUnloadCycles (const std::string& bundle, int cycles)
{
    std::vector<float> signal ((size_t) sampleRate / 2 * numChannels), output (signal.size());
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = (float) (0.2 * std::sin ((double) i * 0.01));

    // Plug-ins leave X error handling to the host. Like hosts, this one
    // ignores X errors: the framework inside the module provokes some while
    // embedding (properties its window manager does not know), which Xlib's
    // default handler would turn into an exit.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        Module module (bundle, true);
        {
            Instance instance (*module.factory);
            instance.process (signal.data(), output.data(), signal.size() / numChannels);
            LinuxEditorWindow editor (*instance.controller);
            editor.run (0.7);
            // The content scale multiplies whatever size the editor opened
            // at (its user's scale included).
            const auto opened = editor.size();
            const auto scaled = editor.scaleContent (2.0f);
            if (std::abs (scaled.getWidth() - 2 * opened.getWidth()) > 1 || std::abs (scaled.getHeight() - 2 * opened.getHeight()) > 1)
                fail ("content scale 2 took the editor from " + std::to_string (opened.getWidth()) + "x"
                      + std::to_string (opened.getHeight()) + " to " + std::to_string (scaled.getWidth()) + "x"
                      + std::to_string (scaled.getHeight()));
            std::printf ("content scale 2: %dx%d -> %dx%d\n", (int) opened.getWidth(), (int) opened.getHeight(),
                         (int) scaled.getWidth(), (int) scaled.getHeight());
            instance.process (signal.data(), output.data(), signal.size() / numChannels);
        }
        // The module has been closed; whether the system unmaps it is up to
        // the dynamic loader (glibc keeps libraries with unique symbols, as
        // GCC emits for some inline statics). Either way the framework inside
        // has shut down and starts afresh on the next load.
        const std::string path = bundle + moduleFolder + "KESTRILL.so";
        void* stillThere = dlopen (path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (stillThere != nullptr)
            dlclose (stillThere);
        std::printf ("cycle %d: loaded, processed, editor shown and scaled, %s\n", cycle,
                     stillThere == nullptr ? "unloaded" : "closed (the system keeps the module mapped)");
    }
    return 0;
}
#endif

// ---- Modes that need no module.

// Three seconds of a deterministic test signal: a quiet, a middle and a loud
// passage of two tones over noise, so the lift and the saturation both act.
int writeSignal (const std::string& path, double seconds)
{
    const auto frames = (size_t) (seconds * sampleRate);
    std::vector<float> samples (frames * numChannels);
    uint32_t noise = 0x12345678u;
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = (double) i / sampleRate;
        const double passage = t / seconds;
        const double level = passage < 1.0 / 3.0 ? 0.01 : passage < 2.0 / 3.0 ? 0.1 : 0.9;
        for (int c = 0; c < numChannels; ++c)
        {
            noise = noise * 1664525u + 1013904223u;
            const double white = (double) (noise >> 8) / 8388608.0 - 1.0;
            const double tones = 0.6 * std::sin (2.0 * pi * (220.0 + 30.0 * c) * t)
                               + 0.25 * std::sin (2.0 * pi * 7000.0 * t);
            samples[i * numChannels + (size_t) c] = (float) (level * (tones + 0.15 * white));
        }
    }
    writeFile (path, samples.data(), samples.size() * sizeof (float));
    return 0;
}

int compare (const std::string& pathA, const std::string& pathB, double tolerance)
{
    const auto a = readFile (pathA), b = readFile (pathB);
    if (a.size() != b.size() || a.empty())
        fail ("sizes differ or are zero: " + pathA + ", " + pathB);
    const size_t n = a.size() / sizeof (float);
    std::vector<float> x (n), y (n);
    std::memcpy (x.data(), a.data(), a.size());
    std::memcpy (y.data(), b.data(), b.size());

    double largest = 0.0, peak = 0.0;
    size_t differing = 0;
    for (size_t i = 0; i < n; ++i)
    {
        if (! std::isfinite (x[i]) || ! std::isfinite (y[i]))
            fail ("a sample is not finite");
        largest = std::max (largest, (double) std::abs (x[i] - y[i]));
        peak = std::max (peak, (double) std::abs (x[i]));
        differing += x[i] != y[i] ? 1 : 0;
    }
    std::printf ("%zu samples, peak %.6f, largest difference %.3g, %zu not bit-identical\n", n, peak, largest, differing);
    if (peak == 0.0)
        fail ("the output is silent");
    return largest <= tolerance ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--write-signal")
        return writeSignal (args[1], std::atof (args[2].c_str()));
    if (args.size() == 4 && args[0] == "--compare")
        return compare (args[1], args[2], std::atof (args[3].c_str()));
#if ! defined(_WIN32)
    if (args.size() == 3 && args[1] == "--cycles")
        return loadUseAndUnloadCycles (args[0], std::atoi (args[2].c_str()));
#endif
    if (args.empty() || args[0].rfind ("--", 0) == 0)
    {
        std::fprintf (stderr, "usage: kestrill-bare-host BUNDLE [--restore F] [--load-preset F.vstpreset] [--set TITLE=V]... [--reactivate] [--render IN OUT]\n"
                              "       [--editor SECONDS] [--resize WxH] [--screenshot F.png] [--save F] [--save-preset F.vstpreset] [--report]\n"
                              "       [--await-restart FLAGS SECONDS]\n"
                              "   or: kestrill-bare-host --write-signal FILE SECONDS | --compare A B TOLERANCE\n");
        return 2;
    }

    Module module (args[0]);
    {
        Instance instance (*module.factory);
#if defined(_WIN32)
        std::unique_ptr<EditorWindow> editor;
#endif
        auto needValue = [&args] (size_t i) -> const std::string& {
            if (i + 1 >= args.size())
                fail (args[i] + " needs a value");
            return args[i + 1];
        };
        // Queued automation reaches the plug-in with the next block; a block of
        // silence delivers it when nothing is rendered.
        auto flushChanges = [&instance] {
            if (instance.hasQueuedChanges())
            {
                float silence[64 * numChannels] = {};
                float out[64 * numChannels];
                instance.process (silence, out, 64);
            }
        };

        for (size_t i = 1; i < args.size(); ++i)
        {
            const std::string& action = args[i];
            if (action == "--restore")
                instance.restore (readFile (needValue (i++)));
            else if (action == "--load-preset")
                instance.loadPresetFile (readFile (needValue (i++)));
            else if (action == "--set")
            {
                const std::string& assignment = needValue (i++);
                const auto equals = assignment.find ('=');
                if (equals == std::string::npos)
                    fail ("--set wants TITLE=VALUE");
                instance.queueChange (assignment.substr (0, equals), std::atof (assignment.c_str() + equals + 1));
            }
            else if (action == "--reactivate")
            {
                flushChanges();
                instance.reactivate();
            }
            else if (action == "--render")
            {
                const std::string& in = needValue (i++);
                render (instance, in, needValue (i++));
            }
            else if (action == "--save-preset")
            {
                flushChanges();
                const auto bytes = instance.savePreset();
                writeFile (needValue (i++), bytes.data(), bytes.size());
            }
            else if (action == "--save")
            {
                flushChanges();
                const auto bytes = instance.save();
                writeFile (needValue (i++), bytes.data(), bytes.size());
            }
            else if (action == "--report")
            {
                flushChanges();
                instance.report();
            }
            else if (action == "--await-restart")
            {
                // The plug-in asks for restarts from its message thread, after
                // the host's call that caused them has returned.
                const auto wanted = (int32) std::strtol (needValue (i++).c_str(), nullptr, 0);
                const auto seconds = std::atof (needValue (i++).c_str());
                const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
                while ((instance.handler.restartFlags.load() & wanted) != wanted && std::chrono::steady_clock::now() < end)
                {
#if defined(_WIN32)
                    EditorWindow::pumpMessages (0.01);
#else
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
#endif
                }
                const auto flags = instance.handler.restartFlags.load();
                std::printf ("restartComponent flags 0x%x\n", (unsigned) flags);
                if ((flags & wanted) != wanted)
                    fail ("no restart with flags " + std::to_string (wanted) + " within " + std::to_string (seconds) + " s");
            }
#if defined(_WIN32)
            else if (action == "--editor")
            {
                editor = std::make_unique<EditorWindow> (*instance.controller);
                EditorWindow::pumpMessages (std::atof (needValue (i++).c_str()));
            }
            else if (action == "--resize" && editor != nullptr)
            {
                int width = 0, height = 0;
                if (std::sscanf (needValue (i++).c_str(), "%dx%d", &width, &height) != 2)
                    fail ("--resize wants WxH");
                editor->resize (width, height);
                EditorWindow::pumpMessages (1.0);
            }
            else if (action == "--wait")
                EditorWindow::pumpMessages (std::atof (needValue (i++).c_str()));
            else if (action == "--screenshot" && editor != nullptr)
                editor->screenshot (needValue (i++));
#endif
            else
                fail ("unknown or misplaced action " + action);
        }
#if defined(_WIN32)
        editor.reset();
#endif
    }
    return 0;
}
