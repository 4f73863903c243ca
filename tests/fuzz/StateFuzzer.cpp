// libFuzzer target: setStateInformation with arbitrary bytes. After every
// input the instance must still be usable: its saved state restores into a
// fresh instance, which saves the very same bytes.
#include "processor/PluginProcessor.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never shut down: libFuzzer leaves through exit(), after the framework's
    // own statics are gone.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    HalcyraAudioProcessor processor;
    processor.setStateInformation (data, (int) size);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    HalcyraAudioProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    fresh.getStateInformation (again);

    if (saved != again)
    {
        // The instance no longer saves a state that restores to itself.
        fprintf (stderr, "saved:    %s\nrestored: %s\n",
                 juce::String::fromUTF8 ((const char*) saved.getData() + 8, (int) saved.getSize() - 9).toRawUTF8(),
                 juce::String::fromUTF8 ((const char*) again.getData() + 8, (int) again.getSize() - 9).toRawUTF8());
        std::abort();
    }

    return 0;
}
