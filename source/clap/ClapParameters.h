#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <clap/id.h>

#include <cstdint>
#include <optional>

// The processor's parameters as a CLAP host sees them: plain values (dB,
// percent, choice index, 0/1), a fixed clap_id each, and the same display text
// as the VST3 shows (the parameter's text, then its unit).
namespace ClapParameters
{
// Hosts store these ids in projects and automation: never change or reuse one.
struct IdPair
{
    clap_id clapId;
    const char* parameterId;
};
inline constexpr IdPair ids[] = { { 1, "bypass" }, { 2, "mode" }, { 3, "drive" }, { 4, "mix" }, { 5, "output" } };
inline constexpr std::uint32_t count = (std::uint32_t) std::size (ids);

// Bypass and the choice take whole numbers only.
bool isStepped (const juce::RangedAudioParameter& parameter);
bool isBypass (const IdPair& pair);

// The value the parameter holds, in plain units.
double plainValueOf (const juce::RangedAudioParameter& parameter);

// The parameter's 0..1 value for a plain value from a host: clamped to the
// range; a stepped parameter takes the whole number below it, as CLAP hosts
// expect. Nothing for a value that is not a number, which leaves the
// parameter as it is.
std::optional<float> normalisedFor (const juce::RangedAudioParameter& parameter, double plain);

// "4.0 dB", "Mod", "On": the text and the unit, as the VST3 shows them.
juce::String textFor (const juce::RangedAudioParameter& parameter, double plain);

// The plain value for a text the user typed, with or without its unit:
// a number for the continuous parameters, a choice's name or "On"/"Off" (or
// their numbers) for the others. Nothing for text that names no value.
std::optional<double> valueForText (const juce::RangedAudioParameter& parameter, const juce::String& text);
} // namespace ClapParameters
