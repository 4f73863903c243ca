/*
 * Turns the command line into RenderOptions and builds the usage text. Both take the range,
 * default and unit of --lift, --blend and --output from a freshly built processor's own
 * parameters, so the help and the checks follow the plug-in. The parser walks the arguments once,
 * takes each flag's value from the argument after it, and stops at the first bad value with a
 * one-line error. It then checks how inputs and outputs combine. Options and inputs may be mixed
 * until "--", after which every argument is an input.
 */
#include "RenderOptions.h"

#include "processor/Presets.h"
#include "processor/PluginProcessor.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace
{
// Upper bound of --block, also printed in the usage.
constexpr int maxBlock = 65536;
// Bounds both --jobs and defaultJobs().
constexpr int maxJobs = 64;

// A flag's bounds and default in the parameter's plain units (dB, percent), not the normalised 0
// to 1.
struct Range
{
    float lo, hi, byDefault;
    juce::String unit;

    // The unit is appended with a space only when there is one, so a unitless range ends at hi.
    juce::String describe() const
    {
        return juce::String (lo, 0) + " to " + juce::String (hi, 0) + (unit.isEmpty() ? juce::String() : " " + unit);
    }
};

// A flag's range, default and unit, read from the plug-in's own parameter.
Range rangeOf (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    // The default is stored normalised, so it is converted back to the plain value the flags take.
    return { range.start, range.end, parameter.convertFrom0to1 (parameter.getDefaultValue()), parameter.getLabel() };
}

// A decimal number and nothing else: no unit, no space, no second sign, not
// empty; hexadecimal, infinities and NaN are refused too.
std::optional<double> parseNumber (const juce::String& text)
{
    // The character check refuses "inf", "nan", hexadecimal and spaces before strtod can accept
    // them; requiring a digit refuses "+", "." and "e" alone.
    if (text.isEmpty() || ! text.containsOnly ("+-.0123456789eE") || ! text.containsAnyOf ("0123456789"))
        return {};
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    // strtod sets errno only on failure, so it is cleared first to tell an overflow from a stale
    // value.
    errno = 0;
    const double value = std::strtod (utf8.c_str(), &end);
    // end must reach the last byte: "1.5.2" passes the character check, but strtod stops at the
    // second dot, so it is refused. "1e999" overflows with ERANGE.
    if (end != utf8.c_str() + utf8.size() || errno == ERANGE || ! std::isfinite (value))
        return {};
    return value;
}

// A whole number from lo to hi; the error names the flag and the range.
std::optional<int> parseCount (const juce::String& flag, const juce::String& text, int lo, int hi, const juce::String& unit,
                               juce::String& error)
{
    // Shared by both error messages below.
    const auto range = juce::String (lo) + " to " + juce::String (hi) + " " + unit;
    // Digits only: a sign is refused, so "-3" gets the "needs a whole number" message rather than
    // "out of range".
    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
    {
        error = flag + " needs a whole number from " + range + ", got \"" + text + "\"";
        return {};
    }
    // Text over nine digits is taken as above hi without being parsed; nine digits always fit.
    const auto value = text.length() > 9 ? (juce::int64) hi + 1 : text.getLargeIntValue();
    // Both bounds are inclusive: with lo 1 and hi 64, "64" passes and "65" is out of range.
    if (value < lo || value > hi)
    {
        error = flag + " " + text + " is out of range: " + range;
        return {};
    }
    return (int) value;
}

// Tells apart text that is not a number from a number outside the parameter's range; the check is
// made in double before narrowing to float.
std::optional<float> parseValue (const juce::String& flag, const juce::String& text, Range range, juce::String& error)
{
    const auto number = parseNumber (text);
    if (! number)
    {
        error = flag + " needs a number from " + range.describe() + ", got \"" + text + "\"";
        return {};
    }
    if (*number < range.lo || *number > range.hi)
    {
        error = flag + " " + text + " is out of range: " + range.describe();
        return {};
    }
    return (float) *number;
}

// Formats a parameter's default for the usage lines.
juce::String number (float v) { return juce::String (v, 0); }
} // namespace

// hardware_concurrency() may report 0 when the count is unknown; jlimit then gives 1, and a
// machine with more cores than maxJobs gets maxJobs.
int defaultJobs()
{
    return juce::jlimit (1, maxJobs, (int) std::thread::hardware_concurrency());
}

juce::String renderUsage()
{
    // Built only to read the parameters' ranges and the default mode's choice name.
    const HalcyraAudioProcessor reference;
    const auto lift = rangeOf (*reference.driveParam);
    const auto blend = rangeOf (*reference.mixParam);
    const auto output = rangeOf (*reference.outputParam);

    // The job count shown after "here" is this machine's, so the text differs between machines.
    return "usage: kestrill-render [options] [--] INPUT... (-o OUTPUT | -d OUTDIR)\n"
           "Renders WAV, AIFF and FLAC files (mono or stereo) through KESTRILL.\n"
           "  -o FILE         the output file (one input only)\n"
           "  -d FOLDER       the output folder; each output keeps its input's file name (.wav with --float)\n"
           "  --preset NAME   one of: " + getPresetNames().joinIntoString (", ") + " (any letter case; default: none)\n"
           "  --lift DB       " + lift.describe() + " (default " + number (lift.byDefault) + ")\n"
           "  --blend PCT     " + blend.describe() + " (default " + number (blend.byDefault) + ")\n"
           "  --output DB     " + output.describe() + " (default " + number (output.byDefault) + ")\n"
           "  --mode rec|mod  (default " + reference.modeParam->getCurrentChoiceName().toLowerCase() + ")\n"
           "  --bypass        pass the audio through unprocessed (default off)\n"
           "  --state FILE    start from a saved state block of the plug-in (default: none)\n"
           "  --oversampling N\n"
           "                  run the engine at N times the file's rate: 1 (off), 2, 4 or 8; the output stays\n"
           "                  aligned with the input (default: the state's setting for offline rendering, or 1)\n"
           "  --match-loudness\n"
           "                  a gain after the plug-in brings each output's integrated loudness (BS.1770) to its\n"
           "                  input's: brighter, not louder. A boost that would take the true peak above\n"
           "                  -1 dBTP is held there, with a warning (default off)\n"
           "  --block N       block size, 1 to " + juce::String (maxBlock) + " samples (default 512)\n"
           "  --jobs N        files rendered at once, 1 to " + juce::String (maxJobs) + " (default: the number of cores, "
           + juce::String (defaultJobs()) + " here)\n"
           "  --float         write 32-bit float WAV instead of the input's format (default off)\n"
           "  --force         replace existing output and plot files (never an input; default off)\n"
           "  --plot FILE.png before/after long-term spectrum (one input only; default: none)\n"
           "  --version       print the version\n"
           "  --help          print this help\n"
           "  --              end of the options: what follows are input files\n"
           "Settings apply in this order: --state, --preset, then the single flags.\n"
           "Exit status: 0 all files rendered, 1 some failed, 2 usage error (nothing rendered).";
}

std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& args, juce::String& error)
{
    RenderOptions o;
    // Set before parsing so that jobs is never left at 0; --jobs overrides it.
    o.jobs = defaultJobs();
    // Relative paths are resolved once, against the directory the program was started in.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Moves i past the value so the loop does not read it again as an argument. A value that
        // begins with a dash is taken as it is: "-o -x" names the output "-x".
        auto next = [&]() -> std::optional<juce::String>
        {
            if (i + 1 >= args.size())
            {
                error = a + " needs a value";
                return {};
            }
            return args[++i];
        };

        // After "--", even "--help" or "-o" is an input file name.
        if (optionsEnded)
        {
            o.inputs.add (a);
        }
        else if (a == "--")
        {
            optionsEnded = true;
        }
        else if (a == "-o" || a == "-d" || a == "--preset" || a == "--lift" || a == "--blend" || a == "--output"
                 || a == "--mode" || a == "--state" || a == "--block" || a == "--jobs" || a == "--plot"
                 || a == "--oversampling")
        {
            const auto value = next();
            if (! value)
                return {};
            const auto& v = *value;

            // Checked before the name is resolved against the working directory.
            if ((a == "-o" || a == "-d" || a == "--state" || a == "--plot") && v.isEmpty())
            {
                error = a + " needs a file name, got an empty one";
                return {};
            }

            // A flag given twice keeps its last value.
            if (a == "-o") o.outputFile = cwd.getChildFile (v);
            else if (a == "-d") o.outputDir = cwd.getChildFile (v);
            else if (a == "--state") o.stateFile = cwd.getChildFile (v);
            else if (a == "--plot") o.plotFile = cwd.getChildFile (v);
            else if (a == "--preset")
            {
                // Trimmed and matched ignoring letter case; stored counting from 1, so the first
                // name in getPresetNames() becomes 1.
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
                // Stored as the mode parameter's plain choice index: 0 for rec, 1 for mod.
                if (v.equalsIgnoreCase ("rec")) o.mode = 0;
                else if (v.equalsIgnoreCase ("mod")) o.mode = 1;
                else
                {
                    error = "--mode is rec or mod, got \"" + v + "\"";
                    return {};
                }
            }
            else if (a == "--oversampling")
            {
                // Compared as exact strings, so "02" or " 2" is refused.
                if (v != "1" && v != "2" && v != "4" && v != "8")
                {
                    error = "--oversampling is 1, 2, 4 or 8, got \"" + v + "\"";
                    return {};
                }
                o.oversampling = v.getIntValue();
            }
            else if (a == "--block" || a == "--jobs")
            {
                // Both flags share one parser and differ only in bound and unit; the result is
                // assigned through the chosen member.
                const bool block = a == "--block";
                const auto n = parseCount (a, v, 1, block ? maxBlock : maxJobs, block ? "samples" : "files", error);
                if (! n)
                    return {};
                (block ? o.blockSize : o.jobs) = *n;
            }
            else
            {
                // A processor is built for each occurrence of these flags to read that flag's
                // range.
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
        else if (a == "--match-loudness") o.matchLoudness = true;
        else if (a == "--force") o.force = true;
        else if (a == "--help" || a == "-h") o.help = true;
        else if (a == "--version") o.version = true;
        else if (a.startsWith ("-") && a != "-")
        {
            // A lone "-" is not taken as an option; it falls through to the inputs.
            error = "unknown option " + a + " (a file whose name begins with a dash goes after --)";
            return {};
        }
        else
        {
            // A plain argument is an input wherever it appears among the options.
            o.inputs.add (a);
        }
    }

    // --help and --version skip the checks below, so either one alone is accepted with no input or
    // output.
    if (o.help || o.version)
        return o;

    // Only the first combination that fails is reported.
    if (o.inputs.isEmpty())
        error = "no input files";
    else if (o.inputs.contains (juce::String()))
        error = "an input file name is empty";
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
