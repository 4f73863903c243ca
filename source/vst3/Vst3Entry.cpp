// The VST3 module's entry point: the framework's plug-in factory, with the edit
// controller it makes wrapped so that the plug-in never calls its host back
// from inside the host's own call to restore a state.
//
// The framework's edit controller answers setComponentState (a host handing it
// a restored state: a project, a preset, an undo step) by calling the host's
// restartComponent at once, from inside that call. A host that holds a lock of
// its own across the restore and takes it again in restartComponent waits for
// itself forever: Ardour 7.3 does so when a preset is loaded from its menu.
// Here every restartComponent and setDirty that the controller makes while the
// host is restoring a state is held back, and made afterwards from the message
// thread, with the flags of all the calls held together.
//
// Everything else passes straight through: the controller's other interfaces
// are the framework's own objects, and the component is not wrapped at all.
// (The processor tells the host about a restored latency afterwards too.)
//
// The framework's own entry point is compiled under another name
// (cmake/Plugin.cmake); this one is the module's GetPluginFactory.

#include <juce_events/juce_events.h>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <atomic>
#include <cstring>
#include <mutex>

using namespace Steinberg;

extern "C" IPluginFactory* PLUGIN_API kestrillFrameworkPluginFactory();

namespace
{
bool sameIid (const TUID a, const FUID& b)
{
    return FUnknownPrivate::iidEqual (a, b.toTUID());
}

// Reference counting for the objects below, each created with one reference.
#define KESTRILL_REFERENCE_COUNTED                                              \
    uint32 PLUGIN_API addRef() override { return ++references; }                \
    uint32 PLUGIN_API release() override                                        \
    {                                                                           \
        const uint32 left = --references;                                       \
        if (left == 0)                                                          \
            delete this;                                                        \
        return left;                                                            \
    }                                                                           \
    std::atomic<uint32> references { 1 };

// The host's component handler as the controller sees it.
class HostHandler final : public Vst::IComponentHandler, public Vst::IComponentHandler2
{
public:
    explicit HostHandler (Vst::IComponentHandler* hostHandler) : host (hostHandler)
    {
        host->addRef();
        if (host->queryInterface (Vst::IComponentHandler2::iid, (void**) &host2) != kResultOk)
            host2 = nullptr;
    }

    KESTRILL_REFERENCE_COUNTED

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown::iid) || sameIid (iid, Vst::IComponentHandler::iid))
        {
            *obj = static_cast<Vst::IComponentHandler*> (this);
            addRef();
            return kResultOk;
        }
        if (sameIid (iid, Vst::IComponentHandler2::iid) && host2 != nullptr)
        {
            *obj = static_cast<Vst::IComponentHandler2*> (this);
            addRef();
            return kResultOk;
        }
        // Anything else the host offers is used directly.
        if (auto* h = acquireHost())
        {
            const auto result = h->queryInterface (iid, obj);
            h->release();
            return result;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    // A host call that must not be re-entered has begun or ended.
    void hostCallBegins() { ++hostCallsRunning; }
    void hostCallEnds()
    {
        if (--hostCallsRunning == 0 && (heldFlags.load() != 0 || heldDirty.load() >= 0))
            deliverLater (0);
    }

    // The controller is done with the host (terminated, or given another handler).
    void detach()
    {
        Vst::IComponentHandler* oldHost = nullptr;
        Vst::IComponentHandler2* oldHost2 = nullptr;
        {
            const std::lock_guard<std::mutex> lock (hostLock);
            std::swap (oldHost, host);
            std::swap (oldHost2, host2);
        }
        if (oldHost2 != nullptr)
            oldHost2->release();
        if (oldHost != nullptr)
            oldHost->release();
    }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        if (hostCallsRunning.load() > 0)
        {
            heldFlags.fetch_or (flags);
            return kResultOk;
        }
        return call ([flags] (Vst::IComponentHandler& h) { return h.restartComponent (flags); });
    }

    tresult PLUGIN_API beginEdit (Vst::ParamID id) override
    {
        return call ([id] (Vst::IComponentHandler& h) { return h.beginEdit (id); });
    }

    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        return call ([id, value] (Vst::IComponentHandler& h) { return h.performEdit (id, value); });
    }

    tresult PLUGIN_API endEdit (Vst::ParamID id) override
    {
        return call ([id] (Vst::IComponentHandler& h) { return h.endEdit (id); });
    }

    tresult PLUGIN_API setDirty (TBool state) override
    {
        if (hostCallsRunning.load() > 0)
        {
            heldDirty.store (state ? 1 : 0);
            return kResultOk;
        }
        return call2 ([state] (Vst::IComponentHandler2& h) { return h.setDirty (state); });
    }

    tresult PLUGIN_API requestOpenEditor (FIDString name) override
    {
        return call2 ([name] (Vst::IComponentHandler2& h) { return h.requestOpenEditor (name); });
    }

    tresult PLUGIN_API startGroupEdit() override
    {
        return call2 ([] (Vst::IComponentHandler2& h) { return h.startGroupEdit(); });
    }

    tresult PLUGIN_API finishGroupEdit() override
    {
        return call2 ([] (Vst::IComponentHandler2& h) { return h.finishGroupEdit(); });
    }

private:
    ~HostHandler() { detach(); }

    // The host's handler with a reference of its own, so that a call stays
    // safe while another thread detaches it; null once detached.
    Vst::IComponentHandler* acquireHost()
    {
        const std::lock_guard<std::mutex> lock (hostLock);
        if (host != nullptr)
            host->addRef();
        return host;
    }

    template <typename Call>
    tresult call (Call&& makeCall)
    {
        auto* h = acquireHost();
        if (h == nullptr)
            return kResultFalse;
        const auto result = makeCall (*h);
        h->release();
        return result;
    }

    template <typename Call>
    tresult call2 (Call&& makeCall)
    {
        Vst::IComponentHandler2* h = nullptr;
        {
            const std::lock_guard<std::mutex> lock (hostLock);
            if (host2 != nullptr)
                (h = host2)->addRef();
        }
        if (h == nullptr)
            return kResultFalse;
        const auto result = makeCall (*h);
        h->release();
        return result;
    }

    // The held calls go to the host from the message thread once no restore
    // is running; if one still is (hosts may restore on a thread of their
    // own), a little later.
    void deliverLater (int milliseconds)
    {
        addRef();
        auto deliver = [this] {
            if (hostCallsRunning.load() > 0)
                deliverLater (10);
            else
                deliverHeld();
            release();
        };
        if (milliseconds == 0)
        {
            if (! juce::MessageManager::callAsync (deliver))
                release(); // no message loop any more: nothing to tell
        }
        else
        {
            juce::Timer::callAfterDelay (milliseconds, deliver);
        }
    }

    void deliverHeld()
    {
        if (const auto flags = heldFlags.exchange (0); flags != 0)
            call ([flags] (Vst::IComponentHandler& h) { return h.restartComponent (flags); });
        if (const auto dirty = heldDirty.exchange (-1); dirty >= 0)
            call2 ([dirty] (Vst::IComponentHandler2& h) { return h.setDirty (dirty != 0); });
    }

    std::mutex hostLock;
    Vst::IComponentHandler* host = nullptr;
    Vst::IComponentHandler2* host2 = nullptr;
    std::atomic<int> hostCallsRunning { 0 };
    std::atomic<int32> heldFlags { 0 };
    std::atomic<int> heldDirty { -1 }; // -1: none held
};

// The framework's edit controller, with the host's handler replaced by a
// HostHandler and the restore calls marked.
class Controller final : public Vst::IEditController
{
public:
    explicit Controller (Vst::IEditController* frameworkController) : inner (frameworkController) {}

    KESTRILL_REFERENCE_COUNTED

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown::iid) || sameIid (iid, IPluginBase::iid) || sameIid (iid, Vst::IEditController::iid))
        {
            *obj = static_cast<Vst::IEditController*> (this);
            addRef();
            return kResultOk;
        }
        return inner->queryInterface (iid, obj);
    }

    tresult PLUGIN_API initialize (FUnknown* context) override { return inner->initialize (context); }

    tresult PLUGIN_API terminate() override
    {
        setHandler (nullptr);
        return inner->terminate();
    }

    tresult PLUGIN_API setComponentState (IBStream* state) override
    {
        const HostCall scope (*this);
        return inner->setComponentState (state);
    }

    tresult PLUGIN_API setState (IBStream* state) override
    {
        const HostCall scope (*this);
        return inner->setState (state);
    }

    tresult PLUGIN_API getState (IBStream* state) override { return inner->getState (state); }
    int32 PLUGIN_API getParameterCount() override { return inner->getParameterCount(); }

    tresult PLUGIN_API getParameterInfo (int32 index, Vst::ParameterInfo& info) override
    {
        return inner->getParameterInfo (index, info);
    }

    tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue value, Vst::String128 text) override
    {
        return inner->getParamStringByValue (id, value, text);
    }

    tresult PLUGIN_API getParamValueByString (Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value) override
    {
        return inner->getParamValueByString (id, text, value);
    }

    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID id, Vst::ParamValue value) override
    {
        return inner->normalizedParamToPlain (id, value);
    }

    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        return inner->plainParamToNormalized (id, value);
    }

    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID id) override { return inner->getParamNormalized (id); }

    tresult PLUGIN_API setParamNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        return inner->setParamNormalized (id, value);
    }

    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* hostHandler) override
    {
        auto* wrapped = hostHandler != nullptr ? new HostHandler (hostHandler) : nullptr;
        const auto result = inner->setComponentHandler (wrapped);
        setHandler (wrapped);
        if (wrapped != nullptr)
            wrapped->release(); // the controllers keep theirs
        return result;
    }

    IPlugView* PLUGIN_API createView (FIDString name) override { return inner->createView (name); }

private:
    ~Controller()
    {
        setHandler (nullptr);
        inner->release();
    }

    struct HostCall
    {
        explicit HostCall (Controller& c)
        {
            const std::lock_guard<std::mutex> lock (c.handlerLock);
            if ((handler = c.handler) != nullptr)
            {
                handler->addRef();
                handler->hostCallBegins();
            }
        }

        ~HostCall()
        {
            if (handler != nullptr)
            {
                handler->hostCallEnds();
                handler->release();
            }
        }

        HostHandler* handler = nullptr;
    };

    void setHandler (HostHandler* newHandler)
    {
        HostHandler* old = nullptr;
        if (newHandler != nullptr)
            newHandler->addRef();
        {
            const std::lock_guard<std::mutex> lock (handlerLock);
            old = handler;
            handler = newHandler;
        }
        if (old != nullptr)
        {
            old->detach();
            old->release();
        }
    }

    Vst::IEditController* inner;
    std::mutex handlerLock;
    HostHandler* handler = nullptr;
};

// The framework's factory, making Controllers of its edit controllers.
class Factory final : public IPluginFactory3
{
public:
    explicit Factory (IPluginFactory* frameworkFactory) : inner (frameworkFactory)
    {
        if (inner->queryInterface (IPluginFactory2::iid, (void**) &inner2) != kResultOk)
            inner2 = nullptr;
        if (inner->queryInterface (IPluginFactory3::iid, (void**) &inner3) != kResultOk)
            inner3 = nullptr;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        const uint32 left = --references;
        if (left == 0)
        {
            if (instance == this)
                instance = nullptr;
            delete this;
        }
        return left;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown::iid) || sameIid (iid, IPluginFactory::iid)
            || (sameIid (iid, IPluginFactory2::iid) && inner2 != nullptr)
            || (sameIid (iid, IPluginFactory3::iid) && inner3 != nullptr))
        {
            *obj = static_cast<IPluginFactory3*> (this);
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return inner->getFactoryInfo (info); }
    int32 PLUGIN_API countClasses() override { return inner->countClasses(); }
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override { return inner->getClassInfo (index, info); }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        return inner2 != nullptr ? inner2->getClassInfo2 (index, info) : kNotImplemented;
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        return inner3 != nullptr ? inner3->getClassInfoUnicode (index, info) : kNotImplemented;
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return inner3 != nullptr ? inner3->setHostContext (context) : kNotImplemented;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        *obj = nullptr;
        if (cid == nullptr || iid == nullptr || ! isControllerClass (cid))
            return inner->createInstance (cid, iid, obj);

        Vst::IEditController* frameworkController = nullptr;
        if (inner->createInstance (cid, Vst::IEditController::iid, (void**) &frameworkController) != kResultOk
            || frameworkController == nullptr)
            return kNoInterface;

        auto* controller = new Controller (frameworkController);
        const auto result = controller->queryInterface (reinterpret_cast<const char*> (iid), obj);
        controller->release();
        return result;
    }

    static Factory* instance;

private:
    ~Factory()
    {
        if (inner3 != nullptr)
            inner3->release();
        if (inner2 != nullptr)
            inner2->release();
        inner->release();
    }

    bool isControllerClass (FIDString cid)
    {
        for (int32 i = 0; i < inner->countClasses(); ++i)
        {
            PClassInfo info {};
            if (inner->getClassInfo (i, &info) == kResultOk && std::memcmp (info.cid, cid, sizeof (TUID)) == 0)
                return std::strcmp (info.category, kVstComponentControllerClass) == 0;
        }
        return false;
    }

    std::atomic<uint32> references { 1 };
    IPluginFactory* inner;
    IPluginFactory2* inner2 = nullptr;
    IPluginFactory3* inner3 = nullptr;
};

Factory* Factory::instance = nullptr;
} // namespace

// As the framework's: one factory while hosts hold it, a reference for each call.
extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    if (Factory::instance != nullptr)
    {
        Factory::instance->addRef();
        return Factory::instance;
    }

    auto* frameworkFactory = kestrillFrameworkPluginFactory();
    if (frameworkFactory == nullptr)
        return nullptr;

    Factory::instance = new Factory (frameworkFactory);
    return Factory::instance;
}
