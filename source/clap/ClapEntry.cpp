// The CLAP module's entry point: one plug-in, KESTRILL, made by the factory
// below over the processor of the shared code library.

#include "clap/ClapPlugin.h"

#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <cstring>

namespace
{
// Hosts keep this id in their projects: it never changes between versions.
constexpr const char* pluginId = "example.ostrelle.kestrill";

const char* features[] = { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_STEREO, nullptr };

const clap_plugin_descriptor_t descriptor {
    CLAP_VERSION_INIT,
    pluginId,
    JucePlugin_Name,
    JucePlugin_Manufacturer,
    JucePlugin_ManufacturerWebsite,
    "",
    JucePlugin_ManufacturerWebsite,
    JucePlugin_VersionString,
    "Stereo \"air\" effect for vocals, podcasts and mixes",
    features,
};

uint32_t pluginCount (const clap_plugin_factory_t*) { return 1; }

const clap_plugin_descriptor_t* pluginDescriptor (const clap_plugin_factory_t*, uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}

const clap_plugin_t* createPlugin (const clap_plugin_factory_t*, const clap_host_t* host, const char* id)
{
    if (host == nullptr || id == nullptr || std::strcmp (id, pluginId) != 0 || ! clap_version_is_compatible (host->clap_version))
        return nullptr;
    return (new ClapPlugin (&descriptor, host))->clapPlugin();
}

const clap_plugin_factory_t factory { pluginCount, pluginDescriptor, createPlugin };

bool entryInit (const char*) { return true; }
void entryDeinit() {}

const void* entryFactory (const char* id)
{
    return id != nullptr && std::strcmp (id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr;
}
} // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry { CLAP_VERSION_INIT, entryInit, entryDeinit, entryFactory };
