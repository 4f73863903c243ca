// The LV2 entry points of KESTRILL Live: two plug-ins in one binary, stereo and
// mono (an LV2 plug-in has a fixed number of ports). Their URIs come from the
// build, which writes the same URIs into the bundle's Turtle.
#include "live/LivePlugin.h"

#include <lv2/core/lv2.h>

#include <iterator>
#include <new>

namespace
{
template <int numChannels>
LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const*)
{
    if (! LivePlugin::takesSampleRate (sampleRate))
        return nullptr;
    return new (std::nothrow) LivePlugin (sampleRate, numChannels);
}

LivePlugin& plugin (LV2_Handle instance)
{
    return *static_cast<LivePlugin*> (instance);
}

void connectPort (LV2_Handle instance, uint32_t port, void* data)
{
    plugin (instance).connect (port, data);
}

void activate (LV2_Handle instance)
{
    plugin (instance).activate();
}

void run (LV2_Handle instance, uint32_t numFrames)
{
    plugin (instance).run (numFrames);
}

void deactivate (LV2_Handle) {}

void cleanup (LV2_Handle instance)
{
    delete static_cast<LivePlugin*> (instance);
}

const void* extensionData (const char*)
{
    return nullptr;
}

const LV2_Descriptor descriptors[] = {
    { KESTRILL_LIVE_STEREO_URI, instantiate<2>, connectPort, activate, run, deactivate, cleanup, extensionData },
    { KESTRILL_LIVE_MONO_URI, instantiate<1>, connectPort, activate, run, deactivate, cleanup, extensionData },
};
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index < std::size (descriptors) ? &descriptors[index] : nullptr;
}
