/*
 * Converts between a juce parameter's normalised 0..1 value and the plain values and text a CLAP
 * host uses. plainValueOf reads the current value in the parameter's own units, and normalisedFor
 * goes the other way, clamping and, for stepped parameters, truncating. textFor and valueForText
 * build on these for display and typed input, with the parameter's label as the unit.
 */
#include "clap/ClapParameters.h"

#include "shared/ParameterIds.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ClapParameters
{
bool isStepped (const juce::RangedAudioParameter& parameter)
{
    // Any parameter that is not an AudioParameterFloat counts as stepped, so the bool and choice
    // parameters, and any other kind, take whole numbers.
    return dynamic_cast<const juce::AudioParameterFloat*> (&parameter) == nullptr;
}

bool isBypass (const IdPair& pair)
{
    return std::strcmp (pair.parameterId, ParameterIds::bypass) == 0;
}

double plainValueOf (const juce::RangedAudioParameter& parameter)
{
    if (auto* f = dynamic_cast<const juce::AudioParameterFloat*> (&parameter))
        return (double) f->get();
    if (auto* b = dynamic_cast<const juce::AudioParameterBool*> (&parameter))
        return b->get() ? 1.0 : 0.0;
    if (auto* c = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return (double) c->getIndex();
    // Other kinds fall back to converting the normalised value through their range.
    return (double) parameter.convertFrom0to1 (parameter.getValue());
}

std::optional<float> normalisedFor (const juce::RangedAudioParameter& parameter, double plain)
{
    if (std::isnan (plain))
        return std::nullopt;
    const auto& range = parameter.getNormalisableRange();
    // Clamping comes first, so an out-of-range plain value lands on the nearest end; truncation
    // then drops the fraction, so 1.7 on a stepped parameter becomes 1.
    double v = juce::jlimit ((double) range.start, (double) range.end, plain);
    if (isStepped (parameter))
        v = std::trunc (v);
    return parameter.convertTo0to1 ((float) v);
}

juce::String textFor (const juce::RangedAudioParameter& parameter, double plain)
{
    // A NaN falls back to the current value, so the text shows what the parameter holds.
    const auto normalised = normalisedFor (parameter, plain).value_or (parameter.getValue());
    auto text = parameter.getText (normalised, 128);
    const auto unit = parameter.getLabel();
    return unit.isEmpty() ? text : text + " " + unit;
}

namespace
{
// A whole decimal number and nothing else ("4", "-2.5", "1e1"): what the user
// meant as a value, never a word read as zero.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    if (utf8.empty())
        return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod (utf8.c_str(), &end);
    // strtod must consume every byte, so partial numbers such as "4x" are refused, and so are
    // infinite or NaN results.
    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (v))
        return std::nullopt;
    return v;
}
} // namespace

std::optional<double> valueForText (const juce::RangedAudioParameter& parameter, const juce::String& typed)
{
    auto text = typed.trim();
    const auto unit = parameter.getLabel();
    // The unit is stripped without regard to case, so with a "dB" label both "4 db" and "4dB"
    // leave "4".
    if (unit.isNotEmpty() && text.endsWithIgnoreCase (unit))
        text = text.dropLastCharacters (unit.length()).trim();

    if (isStepped (parameter))
    {
        // A name the parameter shows ("Rec", "On"), in any letter case.
        const auto steps = parameter.getNumSteps();
        for (int i = 0; i < steps; ++i)
        {
            // Step i of n maps to i/(n-1); with 3 steps, i = 1 gives 0.5, and a single step maps
            // to 0.
            const float normalised = steps > 1 ? (float) i / (float) (steps - 1) : 0.0f;
            if (parameter.getText (normalised, 128).equalsIgnoreCase (text))
                return (double) parameter.convertFrom0to1 (normalised);
        }
    }

    // A number beyond the range means its nearest end, as in the VST3.
    const auto number = parseNumber (text);
    if (! number.has_value())
        return std::nullopt;
    // normalisedFor cannot be empty here because parseNumber returns only finite numbers; the
    // round trip through 0..1 clamps and truncates the typed number as it does a host's plain
    // value.
    return (double) parameter.convertFrom0to1 (*normalisedFor (parameter, *number));
}
} // namespace ClapParameters
