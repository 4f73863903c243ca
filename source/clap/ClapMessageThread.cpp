// The framework's own message thread classes need its X11 declarations, which
// stay in this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
 #include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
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
} // namespace ClapMessageThread
