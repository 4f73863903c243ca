// The framework's own message thread classes need its X11 declarations, and
// its Windows hooks the Windows headers: both stay in this file.
#if defined(_WIN32)
 #define NOMINMAX 1
 #include <windows.h>
#endif

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
 #include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
#elif JUCE_WINDOWS
 #include <juce_audio_plugin_client/utility/juce_WindowsHooks.h>

// The framework registers its window classes and hooks with the handle of the
// module that holds its code: this DLL, not the host's program.
extern "C" BOOL WINAPI DllMain (HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        juce::Process::setCurrentModuleInstanceHandle (instance);
    return TRUE;
}
#endif

#include "clap/ClapMessageThread.h"

namespace ClapMessageThread
{
struct Reference::Holder
{
#if JUCE_LINUX || JUCE_BSD
    juce::SharedResourcePointer<juce::MessageThread> thread;
#endif
};

Reference::Reference() : holder (std::make_unique<Holder>()) {}
Reference::~Reference() = default;

struct HostDriven::Holder
{
#if JUCE_LINUX || JUCE_BSD
    juce::SharedResourcePointer<juce::HostDrivenEventLoop> loop;
#endif
};

HostDriven::HostDriven() : holder (std::make_unique<Holder>()) {}
HostDriven::~HostDriven() = default;

void HostDriven::dispatchPending()
{
#if JUCE_LINUX || JUCE_BSD
    holder->loop->processPendingEvents();
#endif
}

struct EditorHooks::Holder
{
#if JUCE_WINDOWS
    juce::WindowsHooks hooks;
#endif
};

EditorHooks::EditorHooks() : holder (std::make_unique<Holder>()) {}
EditorHooks::~EditorHooks() = default;
} // namespace ClapMessageThread
