/*
 * Connects a CLAP host's gui and timer-support extensions to the processor's editor. The static
 * Callbacks table receives each host call, looks up the plug-in's ClapEditor and forwards to its
 * members; the calls that need an editor fail while none exists. create makes the ClapEditor and
 * opens it, which wraps the processor's editor in a Window; setParent then embeds that window in
 * the host's native window, and destroy drops it all. Sizes reach the host in physical pixels and
 * the editor in logical ones, converted through the scale that setScale stores. Window's
 * hostIsResizing flag separates a resize the host asked for from one the editor made itself, and
 * only the latter is reported back through request_resize.
 */
#include "clap/ClapEditor.h"

#include "clap/ClapPlugin.h"
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstring>

namespace
{
#if JUCE_WINDOWS
// Only embedding in the platform's native window is offered, win32 on Windows and X11 elsewhere;
// isApiSupported and setParent compare the host's API name against this string.
constexpr const char* windowApi = CLAP_WINDOW_API_WIN32;
#else
constexpr const char* windowApi = CLAP_WINDOW_API_X11;
#endif

// How often a host's timer dispatches the framework's events: about 60 Hz.
constexpr uint32_t eventIntervalMs = 16;
} // namespace

//==============================================================================
// The window handed to the host: the editor, at the host's scale, with
// nothing around it.
class ClapEditor::Window final : public juce::Component
{
public:
    // The flag is held while the editor is added and first fitted, so the size change this causes
    // is not reported to the host as the editor's own resize.
    Window (ClapEditor& o, juce::AudioProcessorEditor* e) : owner (o), editor (e)
    {
        const juce::ScopedValueSetter<bool> opening (hostIsResizing, true);
        setOpaque (true);
        addAndMakeVisible (*editor);
        fitEditor();
    }

    ~Window() override
    {
        // The editor goes first (it tells the processor so itself).
        editor.reset();
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    // Runs whenever the editor's bounds change, whether the host or the editor asked; the window
    // follows each time, but only a change made while hostIsResizing is false goes to the host, so
    // a host's set_size or set_scale is not echoed back as a resize request.
    void childBoundsChanged (juce::Component*) override
    {
        fitEditor();
        if (! hostIsResizing)
            owner.editorResized();
    }

    void fitEditor()
    {
        // Pinning the editor at the origin keeps the window's size equal to the editor's scaled
        // bounds, with no margin.
        editor->setTopLeftPosition (0, 0);
        const auto bounds = editor->getBoundsInParent(); // with the scale applied
        setSize (bounds.getWidth(), bounds.getHeight());
    }

    ClapEditor& owner;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    // True while a size change comes from the host (construction, setScale, setSize); read in
    // childBoundsChanged.
    bool hostIsResizing = false;
};

//==============================================================================
struct ClapEditor::Callbacks
{
    static ClapPlugin& plugin (const clap_plugin_t* p) { return ClapPlugin::of (p); }
    // Null until create succeeds and again after destroy, so each forwarding callback checks it
    // before calling through.
    static ClapEditor* editor (const clap_plugin_t* p) { return plugin (p).editor.get(); }

    static bool isApiSupported (const clap_plugin_t*, const char* api, bool isFloating)
    {
        // Floating windows are refused; only the one embedded API, matched exactly, is accepted.
        return ! isFloating && api != nullptr && std::strcmp (api, windowApi) == 0;
    }
    static bool preferredApi (const clap_plugin_t*, const char** api, bool* isFloating)
    {
        if (api == nullptr || isFloating == nullptr)
            return false;
        *api = windowApi;
        *isFloating = false;
        return true;
    }
    static bool create (const clap_plugin_t* p, const char* api, bool isFloating)
    {
        auto& owner = plugin (p);
        // A second create while an editor exists fails, as does one for an API or floating mode
        // that isApiSupported refuses.
        if (owner.editor != nullptr || ! isApiSupported (p, api, isFloating))
            return false;
        owner.editor = std::make_unique<ClapEditor> (owner);
        // If the processor gives no editor, the ClapEditor is dropped at once so that a later
        // create can try again.
        if (! owner.editor->open())
        {
            owner.editor.reset();
            return false;
        }
        return true;
    }
    static void destroy (const clap_plugin_t* p) { plugin (p).editor.reset(); }
    static bool setScale (const clap_plugin_t* p, double scale) { return editor (p) != nullptr && editor (p)->setScale (scale); }
    static bool getSize (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        return editor (p) != nullptr && width != nullptr && height != nullptr && editor (p)->size (*width, *height);
    }
    static bool canResize (const clap_plugin_t*) { return true; }
    static bool resizeHints (const clap_plugin_t*, clap_gui_resize_hints_t* hints)
    {
        if (hints == nullptr)
            return false;
        hints->can_resize_horizontally = true;
        hints->can_resize_vertically = true;
        // The host is asked to keep the editor's design width to height as the aspect.
        hints->preserve_aspect_ratio = true;
        hints->aspect_ratio_width = (uint32_t) HalcyraAudioProcessorEditor::designWidth;
        hints->aspect_ratio_height = (uint32_t) HalcyraAudioProcessorEditor::designHeight;
        return true;
    }
    static bool adjustSize (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        return editor (p) != nullptr && width != nullptr && height != nullptr && editor (p)->adjust (*width, *height);
    }
    static bool setSize (const clap_plugin_t* p, uint32_t width, uint32_t height)
    {
        return editor (p) != nullptr && editor (p)->setSize (width, height);
    }
    static bool setParent (const clap_plugin_t* p, const clap_window_t* window)
    {
        return editor (p) != nullptr && window != nullptr && window->api != nullptr
               && std::strcmp (window->api, windowApi) == 0 && editor (p)->setParent (*window);
    }
    static bool setTransient (const clap_plugin_t*, const clap_window_t*) { return false; }
    static void suggestTitle (const clap_plugin_t*, const char*) {}
    static bool show (const clap_plugin_t* p) { return editor (p) != nullptr && editor (p)->show (true); }
    static bool hide (const clap_plugin_t* p) { return editor (p) != nullptr && editor (p)->show (false); }

    static void onTimer (const clap_plugin_t* p, clap_id id)
    {
        if (auto* e = editor (p))
            e->onTimer (id);
    }

    // The initialiser order must follow the fields of clap_plugin_gui_t, through which the host
    // calls.
    static constexpr clap_plugin_gui_t gui { isApiSupported, preferredApi, create,       destroy,  setScale,
                                             getSize,        canResize,    resizeHints,  adjustSize, setSize,
                                             setParent,      setTransient, suggestTitle, show,     hide };
    static constexpr clap_plugin_timer_support_t timerSupport { onTimer };
};

const void* ClapEditor::extension (const char* id)
{
    // Only the gui and timer-support ids are answered here; any other id gives null.
    if (std::strcmp (id, CLAP_EXT_GUI) == 0)
        return &Callbacks::gui;
    if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0)
        return &Callbacks::timerSupport;
    return nullptr;
}

//==============================================================================
ClapEditor::ClapEditor (ClapPlugin& o) : owner (o)
{
    // Either host extension may be absent and leave its pointer null: editorResized checks
    // hostGui, and a timer is registered only when hostTimers offers register_timer.
    const auto* host = owner.host;
    hostGui = static_cast<const clap_host_gui_t*> (host->get_extension (host, CLAP_EXT_GUI));
    hostTimers = static_cast<const clap_host_timer_support_t*> (host->get_extension (host, CLAP_EXT_TIMER_SUPPORT));

#if JUCE_LINUX || JUCE_BSD
    // A host with timers drives the framework's events from its main thread
    // while the editor is open, as the framework's LV2 editor is driven by its
    // host's idle calls. Without them the framework's own thread runs them.
    if (hostTimers != nullptr && hostTimers->register_timer != nullptr
        && hostTimers->register_timer (host, eventIntervalMs, &timerId))
    {
        // hasTimer makes the destructor unregister timerId, and the HostDriven object lets onTimer
        // dispatch the framework's pending events on the host's main thread.
        hasTimer = true;
        hostDriven = std::make_unique<ClapMessageThread::HostDriven>();
    }
#endif
}

ClapEditor::~ClapEditor()
{
    {
        // The window, and with it the processor's editor, is destroyed under the message manager
        // lock because it tears down framework components.
        const juce::MessageManagerLock lock;
        window.reset();
    }
    // The timer is unregistered only after the window is gone, and HostDriven is released last.
    if (hasTimer)
        hostTimers->unregister_timer (owner.host, timerId);
    hostDriven.reset();
}

bool ClapEditor::open()
{
    const juce::MessageManagerLock lock;
    // The editor returned here is taken into the Window's unique_ptr, which deletes it when the
    // Window is destroyed.
    auto* editor = owner.processor->createEditorIfNeeded();
    if (editor == nullptr)
        return false;
    window = std::make_unique<Window> (*this, editor);
    return true;
}

bool ClapEditor::setScale (double newScale)
{
    // The negated test also refuses a NaN scale, for which both comparisons are false.
    if (! (newScale >= 0.25 && newScale <= 8.0))
        return false;
    const juce::MessageManagerLock lock;
    const juce::ScopedValueSetter<bool> fromHost (window->hostIsResizing, true);
    scale = newScale;
    // The editor keeps its logical size; the scale factor enlarges its bounds in the window, which
    // fitEditor then adopts.
    window->editor->setScaleFactor ((float) scale);
    window->fitEditor();
    return true;
}

bool ClapEditor::size (uint32_t& width, uint32_t& height) const
{
    const juce::MessageManagerLock lock;
    // The window's size is the editor's scaled bounds, so the host receives physical pixels.
    width = (uint32_t) window->getWidth();
    height = (uint32_t) window->getHeight();
    return true;
}

bool ClapEditor::adjust (uint32_t& width, uint32_t& height) const
{
    // The nearest size the editor takes, width first: within its limits, at
    // its aspect.
    const juce::MessageManagerLock lock;
    auto* constrainer = window->editor->getConstrainer();
    if (constrainer == nullptr)
        return false;
    // A constrainer with no fixed aspect is treated as square.
    const double ratio = constrainer->getFixedAspectRatio() > 0.0 ? constrainer->getFixedAspectRatio() : 1.0;
    const double minW = constrainer->getMinimumWidth(), maxW = constrainer->getMaximumWidth();
    const double minH = constrainer->getMinimumHeight(), maxH = constrainer->getMaximumHeight();

    // At scale 2, with a ratio of 2 and limits 400..1600 by 200..800, a host width of 1000 gives w
    // 500 and h 250, and the host gets back 1000 by 500.
    double w = juce::jlimit (minW, maxW, (double) width / scale);
    double h = w / ratio;
    // Only when the height implied by the width falls outside its limits is the height clamped and
    // the width recomputed from it; the height the host asked for never enters the result.
    if (h < minH || h > maxH)
    {
        h = juce::jlimit (minH, maxH, h);
        w = h * ratio;
    }
    // Logical sizes are rounded before scaling so that setSize maps them back to whole logical
    // pixels; the height is taken again from w through the ratio and rounded on its own.
    width = (uint32_t) std::lround (std::round (w) * scale);
    height = (uint32_t) std::lround (std::round (w / ratio) * scale);
    return true;
}

bool ClapEditor::setSize (uint32_t width, uint32_t height)
{
    // The request is first snapped to the editor's limits and aspect, so the editor is given a
    // size it takes.
    adjust (width, height);
    const juce::MessageManagerLock lock;
    const juce::ScopedValueSetter<bool> fromHost (window->hostIsResizing, true);
    // Dividing by the scale turns physical pixels back into the editor's logical size; 1000 by 500
    // at scale 2 gives 500 by 250.
    window->editor->setSize ((int) std::lround (width / scale), (int) std::lround (height / scale));
    window->fitEditor();
    return true;
}

bool ClapEditor::setParent (const clap_window_t& parent)
{
    const juce::MessageManagerLock lock;
#if JUCE_WINDOWS
    // Passing the host's handle as the parent embeds the window in the host's window instead of
    // opening a top-level one.
    window->addToDesktop (0, parent.win32);
#else
    // The X11 window id is an integer, passed through uintptr_t as a pointer-sized native handle.
    window->addToDesktop (0, (void*) (uintptr_t) parent.x11);
#endif
    // Shown as soon as it is attached; show and hide then toggle visibility.
    window->setVisible (true);
    return true;
}

bool ClapEditor::show (bool visible)
{
    const juce::MessageManagerLock lock;
    window->setVisible (visible);
    return true;
}

void ClapEditor::onTimer (clap_id id)
{
    // Ticks from any other timer id, or when no timer was registered, do nothing.
    if (hasTimer && id == timerId && hostDriven != nullptr)
        hostDriven->dispatchPending();
}

// Called from Window when the editor changed its own size; the host is asked for the window's
// current physical size, and nothing is sent if the host lacks the gui extension or its
// request_resize.
void ClapEditor::editorResized()
{
    // On the message thread; the request is one the host takes from any thread.
    if (window != nullptr && hostGui != nullptr && hostGui->request_resize != nullptr)
        hostGui->request_resize (owner.host, (uint32_t) window->getWidth(), (uint32_t) window->getHeight());
}
