#pragma once

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

#include "clap/ClapMessageThread.h"

#include <cstdint>
#include <memory>

class ClapPlugin;

// The editor in a CLAP host's window (clap.gui): embedded in the host's X11
// window on Linux, its win32 window on Windows; resizable within the editor's
// limits and aspect; scaled as the host says (set_scale, in physical pixels).
//
// The framework's events run on its own message thread, or, in a host that
// offers timers (timer-support), on the host's main thread from the host's
// timer while the editor is open. Every call here comes on the host's main
// thread; where that is not the framework's message thread, the call holds the
// message thread while it touches the window.
class ClapEditor
{
public:
    // The editor's extensions of the plug-in, or null for another id.
    static const void* extension (const char* id);

    explicit ClapEditor (ClapPlugin& owner);
    ~ClapEditor();

private:
    struct Callbacks;
    class Window;

    bool open();
    bool setScale (double scale);
    bool size (uint32_t& width, uint32_t& height) const;
    bool adjust (uint32_t& width, uint32_t& height) const;
    bool setSize (uint32_t width, uint32_t height);
    bool setParent (const clap_window_t& window);
    bool show (bool visible);
    void onTimer (clap_id id);
    // The editor resized itself (its corner, a restored size): the host is asked.
    void editorResized();

    ClapPlugin& owner;
    const clap_host_gui_t* hostGui = nullptr;
    const clap_host_timer_support_t* hostTimers = nullptr;
    clap_id timerId = 0;
    bool hasTimer = false;
    std::unique_ptr<ClapMessageThread::HostDriven> hostDriven;
    ClapMessageThread::EditorHooks hooks;
    std::unique_ptr<Window> window;
    double scale = 1.0;
};
