#include "RenderOptions.h"

#include "processor/Presets.h"
#include "processor/PluginProcessor.h"

namespace
{
struct Range
{
    float lo, hi;
    juce::String unit;
};

// A flag's range and unit, read from the plug-in's own parameter.
Range rangeOf (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    return { range.start, range.end, parameter.getLabel() };
}

std::optional<float> parseValue (const juce::String& flag, const juce::String& text, Range range, juce::String& error)
{
    const auto trimmed = text.trim();
    const bool numeric = trimmed.isNotEmpty()
                      && trimmed.containsOnly ("+-.0123456789eE")
                      && trimmed.getDoubleValue() == trimmed.getDoubleValue();
    if (! numeric)
    {
        error = flag + " needs a number, got \"" + text + "\"";
        return {};
    }

    const auto value = (float) trimmed.getDoubleValue();
    if (value < range.lo || value > range.hi)
    {
        error = flag + " " + text + " is out of range: " + juce::String (range.lo, 0) + " to " + juce::String (range.hi, 0)
              + " " + range.unit;
        return {};
    }
    return value;
}
} // namespace

juce::String renderUsage()
{
    return "usage: kestrill-render [options] INPUT... (-o OUTPUT | -d OUTDIR)\n"
           "  --preset NAME   one of: " + getPresetNames().joinIntoString (", ") + " (any letter case)\n"
           "  --lift DB       -12 to 12        --blend PCT   0 to 100\n"
           "  --output DB     -12 to 12        --mode rec|mod      --bypass\n"
           "  --state FILE    start from a saved state block of the plug-in\n"
           "  --block N       block size, 1 to 65536 (default 512)\n"
           "  --float         write 32-bit float WAV instead of the input's format\n"
           "  --force         replace existing output files\n"
           "  --plot FILE.png before/after long-term spectrum (one input only)\n"
           "  --plugin PATH   process through a built KESTRILL.vst3 instead of the linked code\n"
           "Settings apply in this order: --state, --preset, then the single flags.";
}

std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& args, juce::String& error)
{
    RenderOptions o;
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        auto next = [&]() -> std::optional<juce::String>
        {
            if (i + 1 >= args.size())
            {
                error = a + " needs a value";
                return {};
            }
            return args[++i];
        };

        if (a == "-o" || a == "-d" || a == "--preset" || a == "--lift" || a == "--blend" || a == "--output"
            || a == "--mode" || a == "--state" || a == "--block" || a == "--plot" || a == "--plugin")
        {
            const auto value = next();
            if (! value)
                return {};
            const auto& v = *value;

            if (a == "-o") o.outputFile = cwd.getChildFile (v);
            else if (a == "-d") o.outputDir = cwd.getChildFile (v);
            else if (a == "--state") o.stateFile = cwd.getChildFile (v);
            else if (a == "--plot") o.plotFile = cwd.getChildFile (v);
            else if (a == "--plugin") o.plugin = cwd.getChildFile (v);
            else if (a == "--preset")
            {
                const int index = getPresetNames().indexOf (v.trim(), true);
                if (index < 0)
                {
                    error = "unknown preset \"" + v + "\"; the presets are: " + getPresetNames().joinIntoString (", ");
                    return {};
                }
                o.preset = index + 1;
            }
            else if (a == "--mode")
            {
                if (v.equalsIgnoreCase ("rec")) o.mode = 0;
                else if (v.equalsIgnoreCase ("mod")) o.mode = 1;
                else
                {
                    error = "--mode is rec or mod, got \"" + v + "\"";
                    return {};
                }
            }
            else if (a == "--block")
            {
                const int n = v.getIntValue();
                if (! v.trim().containsOnly ("0123456789") || n < 1 || n > 65536)
                {
                    error = "--block " + v + " is out of range: 1 to 65536 samples";
                    return {};
                }
                o.blockSize = n;
            }
            else
            {
                const HalcyraAudioProcessor reference;
                const auto range = rangeOf (a == "--lift"    ? *reference.driveParam
                                            : a == "--blend" ? *reference.mixParam
                                                             : *reference.outputParam);
                const auto value = parseValue (a, v, range, error);
                if (! value)
                    return {};
                (a == "--lift" ? o.lift : (a == "--blend" ? o.blend : o.output)) = *value;
            }
        }
        else if (a == "--bypass") o.bypass = true;
        else if (a == "--float") o.floatOutput = true;
        else if (a == "--force") o.force = true;
        else if (a.startsWith ("-") && a != "-")
        {
            error = "unknown option " + a;
            return {};
        }
        else
        {
            o.inputs.add (a);
        }
    }

    if (o.inputs.isEmpty())
        error = "no input files";
    else if (o.outputFile == juce::File() && o.outputDir == juce::File())
        error = "give an output: -o OUTPUT or -d OUTDIR";
    else if (o.outputFile != juce::File() && o.outputDir != juce::File())
        error = "give either -o or -d, not both";
    else if (o.outputFile != juce::File() && o.inputs.size() > 1)
        error = "-o takes one input; use -d OUTDIR for several";
    else if (o.plotFile != juce::File() && o.inputs.size() > 1)
        error = "--plot takes one input";

    if (error.isNotEmpty())
        return {};
    return o;
}
