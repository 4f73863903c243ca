// kestrill-factory-presets: writes the factory presets as the files hosts list
// in their preset menus, at build time, from the one preset table:
//   VST3/NAME.vstpreset    one VST3 preset file per factory preset
//   LV2/factory-presets.ttl    the presets of the KESTRILL LV2 bundle
//   LV2/manifest-presets.ttl   their entries for the bundle's manifest.ttl
// Each preset's state is the block the plug-in itself saves with that preset
// chosen, so a preset file loads exactly as a saved project would.
//
// Usage: kestrill-factory-presets OUTPUT_FOLDER
#include "processor/PluginProcessor.h"
#include "processor/Presets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>

namespace
{
// The VST3 component's class id as the framework's VST3 wrapper declares it
// for our manufacturer and plug-in codes (juce_VST3_Wrapper.cpp, without VST2
// replacement), in the 32 hexadecimal digits a preset file names it by.
juce::String componentClassId()
{
    const juce::uint32 words[] = { 0xABCDEF01u, 0x9182FAEBu, (juce::uint32) JucePlugin_ManufacturerCode,
                                   (juce::uint32) JucePlugin_PluginCode };
    juce::String id;
    for (auto word : words)
        id << juce::String::toHexString ((juce::int64) word).paddedLeft ('0', 8).toUpperCase();
    return id;
}

// The state block of a fresh instance with preset `number` chosen as the
// editor's preset selector chooses it: the number first, then the parameters.
// Nothing of a host's own (the VST3 wrapper's bypass) is in it, so loading a
// preset leaves the host's bypass alone.
juce::MemoryBlock presetState (int number)
{
    HalcyraAudioProcessor processor;
    processor.presetIndex.exchange (number);
    writePresetParameters (processor.apvts, number);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

void writeLittleEndian (juce::MemoryOutputStream& out, juce::uint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte ((char) ((value >> (8 * i)) & 0xff));
}

// A VST3 preset file: the header ("VST3", version 1, the class id, where the
// chunk list starts), the component's state, and the chunk list naming it.
juce::MemoryBlock vst3PresetFile (const juce::MemoryBlock& componentState)
{
    constexpr juce::uint64 headerSize = 4 + 4 + 32 + 8;
    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    writeLittleEndian (out, 1, 4);
    out.write (componentClassId().toRawUTF8(), 32);
    writeLittleEndian (out, headerSize + componentState.getSize(), 8);
    out.write (componentState.getData(), componentState.getSize());
    out.write ("List", 4);
    writeLittleEndian (out, 1, 4);
    out.write ("Comp", 4);
    writeLittleEndian (out, headerSize, 8);
    writeLittleEndian (out, componentState.getSize(), 8);
    return out.getMemoryBlock();
}

const juce::String lv2Uri = JucePlugin_LV2URI;
// The property under which the framework's LV2 wrapper stores and restores
// the state block (base64 in the framework's own encoding).
const juce::String lv2StateProperty = lv2Uri + ":StateString";

juce::String presetUri (const char* name)
{
    juce::String slug;
    for (auto c : juce::String (name).toLowerCase())
        slug << (juce::CharacterFunctions::isLetterOrDigit (c) ? juce::String::charToString (c) : juce::String ("-"));
    return lv2Uri + "/presets/" + slug;
}

const char* const turtlePrefixes = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                                   "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                                   "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                   "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                   "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";

bool write (const juce::File& file, const void* data, size_t size)
{
    if (file.getParentDirectory().createDirectory().failed() || ! file.replaceWithData (data, size))
    {
        std::fprintf (stderr, "kestrill-factory-presets: cannot write %s\n", file.getFullPathName().toRawUTF8());
        return false;
    }
    return true;
}

bool write (const juce::File& file, const juce::String& text)
{
    return write (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: kestrill-factory-presets OUTPUT_FOLDER\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    const juce::String header = "# Written by the build from the plug-in's preset table: do not edit.\n";
    juce::String presets = header + turtlePrefixes;
    // The state property, described so that checkers of the Turtle know it.
    presets << "\n<" << lv2StateProperty << ">\n"
            << "    a rdf:Property ;\n"
            << "    rdfs:label \"KESTRILL state\" ;\n"
            << "    rdfs:comment \"The plug-in's saved state block, in the framework's base64 encoding.\" .\n";
    // Appended to the framework's manifest; the comment marks where the
    // entries begin, so a later build replaces them (cmake/Lv2Presets.cmake).
    juce::String manifest = "\n# The factory presets (added by the build).\n" + juce::String (turtlePrefixes);

    // Number 1 is "Custom", which is no preset of its own.
    for (int number = 2; number <= (int) factoryPresets.size(); ++number)
    {
        const char* name = factoryPresets[(size_t) number - 1].name;
        const auto state = presetState (number);

        const auto file = vst3PresetFile (state);
        if (! write (output.getChildFile ("VST3").getChildFile (juce::String (name) + ".vstpreset"), file.getData(), file.getSize()))
            return 1;

        const auto uri = presetUri (name);
        manifest << "\n<" << uri << ">\n"
                 << "    a pset:Preset ;\n"
                 << "    lv2:appliesTo <" << lv2Uri << "> ;\n"
                 << "    rdfs:seeAlso <factory-presets.ttl> .\n";
        presets << "\n<" << uri << ">\n"
                << "    a pset:Preset ;\n"
                << "    lv2:appliesTo <" << lv2Uri << "> ;\n"
                << "    rdfs:label \"" << name << "\" ;\n"
                << "    state:state [\n"
                << "        <" << lv2StateProperty << "> \"" << state.toBase64Encoding() << "\"\n"
                << "    ] .\n";
    }

    const auto lv2 = output.getChildFile ("LV2");
    return write (lv2.getChildFile ("factory-presets.ttl"), presets) && write (lv2.getChildFile ("manifest-presets.ttl"), manifest)
               ? 0
               : 1;
}
