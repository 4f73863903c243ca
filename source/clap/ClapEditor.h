#pragma once

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

class ClapPlugin;

// The editor in a CLAP host's window (clap.gui).
class ClapEditor
{
public:
    // The editor's extensions of the plug-in, or null for another id.
    static const void* extension (const char* id);
};
