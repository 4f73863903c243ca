// Writes the fuzzer's seed corpus: real saved states of the plug-in (fresh,
// every preset, restored with unknown children, and blocks like those the
// state reader must ignore). Usage: kestrill_fuzz_seeds OUTDIR
#include "../processor/StateBlock.h"
#include "processor/Presets.h"
#include "processor/PluginProcessor.h"

#include <iostream>

namespace
{
// Converts the plain value into the parameter's own 0 to 1 range before setting it, so preset
// values can be given in their displayed units.
void setPlain (juce::RangedAudioParameter* p, float v) { p->setValueNotifyingHost (p->convertTo0to1 (v)); }
} // namespace

int main (int argc, char** argv)
{
    // Lives for all of main, so the framework is set up before the first processor is built and
    // shut down only after the last one is gone.
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc != 2)
    {
        std::cerr << "usage: kestrill_fuzz_seeds OUTDIR" << std::endl;
        return 2;
    }

    // A relative OUTDIR is resolved against the current working directory.
    const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    dir.createDirectory();
    int count = 0;
    // Replaces any file of the same name and counts every seed for the closing report.
    auto write = [&] (const juce::String& name, const juce::MemoryBlock& block)
    {
        dir.getChildFile (name).replaceWithData (block.getData(), block.getSize());
        ++count;
    };
    auto saved = [] (HalcyraAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    };

    {
        HalcyraAudioProcessor fresh;
        write ("fresh", saved (fresh));
    }

    // Presets are numbered from 2 up to the table's size; the table is indexed from 0, so preset n
    // is entry n - 1.
    for (int number = 2; number <= (int) presetTable.size(); ++number)
    {
        HalcyraAudioProcessor p;
        const auto& preset = presetTable[(size_t) number - 1];
        setPlain (p.driveParam, preset.drive);
        setPlain (p.mixParam, preset.mix);
        setPlain (p.outputParam, preset.output);
        setPlain (p.modeParam, (float) preset.mode);
        p.presetIndex = number;
        // The editor size differs per preset: for number 2 the width is 897 and the height is 897
        // / 2.1578947... = 415.68, rounded to 416.
        p.editorWidth = 697 + number * 100;
        p.editorHeight = juce::roundToInt ((697 + number * 100) / 2.1578947368421053);
        write ("preset-" + juce::String (number), saved (p));
    }

    {
        HalcyraAudioProcessor p;
        // The block is restored and then saved again, so the seed is what the reader kept from it
        // rather than the block itself.
        const auto block = stateBlock ("<PARAMS vendor=\"x\" editorW=\"900\" editorH=\"417\" preset=\"2\">"
                                       "<PARAM id=\"drive\" value=\"3\"/><PARAM id=\"future\" value=\"1\"/>"
                                       "<EXTRA><DEEPER a=\"1\"/></EXTRA></PARAMS>");
        p.setStateInformation (block.getData(), (int) block.getSize());
        write ("unknown-children", saved (p));
    }

    const juce::String valid = "<PARAMS editorW=\"820\" editorH=\"380\" preset=\"5\"><PARAM id=\"mix\" value=\"65\"/></PARAMS>";
    auto truncated = stateBlock (valid);
    // Only the first 8 bytes are kept.
    truncated.setSize (8);
    write ("short", truncated);
    auto wrongMagic = stateBlock (valid);
    // Only the first byte changes, so the rest of the block stays as valid as before.
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    write ("wrong-magic", wrongMagic);
    write ("length-zero", stateBlock (valid, 0u));
    write ("length-top-bit", stateBlock (valid, 0x80000010u));
    write ("length-past-end", stateBlock (valid, 100000u));
    write ("not-well-formed", stateBlock ("<PARAMS><PARAM id=\"mix\" value=\"65\"></PARAMS>"));
    write ("other-root", stateBlock ("<STATE><PARAM id=\"mix\" value=\"65\"/></STATE>"));
    write ("lower-case-root", stateBlock ("<params><PARAM id=\"mix\" value=\"65\"/></params>"));
    write ("attributes-missing", stateBlock ("<PARAMS><PARAM id=\"mix\" value=\"65\"/></PARAMS>"));
    // The preset, the width, and the drive, mix and mode values lie outside what the plug-in
    // stores.
    write ("out-of-range", stateBlock ("<PARAMS preset=\"42\" editorW=\"-5\"><PARAM id=\"drive\" value=\"20\"/>"
                                       "<PARAM id=\"mix\" value=\"33.34\"/><PARAM id=\"mode\" value=\"7\"/></PARAMS>"));
    write ("value-missing", stateBlock ("<PARAMS><PARAM id=\"drive\"/></PARAMS>"));
    write ("oversampling", stateBlock ("<PARAMS oversampling=\"8\" offlineOversampling=\"4\"><PARAM id=\"mix\" value=\"65\"/></PARAMS>"));
    write ("oversampling-no-factor", stateBlock ("<PARAMS oversampling=\"3\" offlineOversampling=\"1\"/>"));

    // Reports how many seeds were written and where.
    std::cout << "wrote " << count << " seeds to " << dir.getFullPathName() << std::endl;
    return 0;
}
