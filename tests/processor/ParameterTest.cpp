/*
 * Checks the processor's five parameters against a fixed table of ids, names, units, ranges,
 * defaults and host ids, then checks how values a host sends are clamped, snapped to 0.1 steps and
 * rounded. A further test requires PlainParameters, used without the framework, to settle each
 * plain value to the same float bit pattern the framework's parameters hold, and to choose the
 * same mode index. Float ranges must snap bit for bit as a framework NormalisableRange with
 * interval 0.1 and skew 1 does, and NaN must leave a parameter's value unchanged. The last test
 * pins what the processor reports about itself and its single fixed program.
 */
#include "shared/PlainParameters.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace
{
// One row per parameter; defaultNormalised is the default in 0..1, so 0.5 on the -12..12 range is
// the plain 0.0 that defaultText shows.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    const char* label;
    float start, end, defaultNormalised;
    const char* defaultText;
    juce::int32 vst3Id; // hosts store automation under this id
};

// Row order matters: the first test pairs row i with getParameters()[i] and expects index i.
const ExpectedParameter expectedParameters[] = {
    { "bypass", "Bypass", "", 0.0f, 1.0f, 0.0f, "Off", 773352680 },
    { "mode", "Mode", "", 0.0f, 1.0f, 0.0f, "Rec", 3357091 },
    { "drive", "Lift", "dB", -12.0f, 12.0f, 0.5f, "0.0", 95852938 },
    { "mix", "Blend", "%", 0.0f, 100.0f, 0.5f, "50.0", 108124 },
    { "output", "Output", "dB", -12.0f, 12.0f, 0.5f, "0.0", 1141971201 },
};
} // namespace

TEST (Parameters, FiveInLayoutOrderWithNamesRangesDefaultsAndTexts)
{
    HalcyraAudioProcessor processor;
    const auto& params = processor.getParameters();
    // ASSERT ends the test here, so the loop below never indexes past a shorter list.
    ASSERT_EQ (params.size(), 5);

    for (int i = 0; i < 5; ++i)
    {
        const auto& e = expectedParameters[i];
        // dynamic_cast gives null for a parameter that is not ranged, and ASSERT_NE stops the test
        // before that pointer is used.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        SCOPED_TRACE (e.id);
        EXPECT_EQ (p->getParameterID(), e.id);
        EXPECT_EQ (p->getParameterIndex(), i);
        EXPECT_EQ (p->getName (64), e.name);
        EXPECT_EQ (p->getLabel(), e.label);
        // EXPECT_EQ compares floats exactly; the table's ends such as -12.0f and 100.0f are
        // exactly representable.
        EXPECT_EQ (p->getNormalisableRange().start, e.start);
        EXPECT_EQ (p->getNormalisableRange().end, e.end);
        EXPECT_EQ (p->getDefaultValue(), e.defaultNormalised);
        EXPECT_EQ (p->getValue(), e.defaultNormalised);
        EXPECT_EQ (p->getCurrentValueAsText(), e.defaultText);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getVersionHint(), 1);

        // The VST3 wrapper's id: the string id's hash with the top bit cleared.
        EXPECT_EQ (juce::String (e.id).hashCode() & 0x7fffffff, e.vst3Id);
    }

    // Skew 1 keeps the plain-to-normalised mapping linear, and interval 0.1 is the step the
    // rounding cases below depend on.
    for (auto* p : { processor.driveParam, processor.mixParam, processor.outputParam })
    {
        EXPECT_EQ (p->getNormalisableRange().interval, 0.1f);
        EXPECT_EQ (p->getNormalisableRange().skew, 1.0f);
    }
    EXPECT_EQ (processor.modeParam->choices, (juce::StringArray { "Rec", "Mod" }));
}

TEST (Parameters, ValuesAreClampedSnappedAndRoundedAsHostsExpect)
{
    HalcyraAudioProcessor processor;

    struct Case { juce::RangedAudioParameter* param; float plain, expected; };
    // Worked cases: mix 33.34 snaps to the nearest 0.1 step, 33.3, and drive 1.26 to 1.3; values
    // out of range clamp to the nearer end, so mix 140 becomes 100.
    const Case cases[] = {
        { processor.driveParam, 20.0f, 12.0f },
        { processor.driveParam, -30.0f, -12.0f },
        { processor.outputParam, 13.0f, 12.0f },
        { processor.mixParam, -5.0f, 0.0f },
        { processor.mixParam, 140.0f, 100.0f },
        { processor.mixParam, 33.34f, 33.3f },
        { processor.driveParam, 1.26f, 1.3f },
    };
    for (const auto& c : cases)
    {
        c.param->setValueNotifyingHost (c.param->convertTo0to1 (c.plain));
        // The 1e-5 tolerance covers float error in converting back from 0..1, since 33.3 has no
        // exact float.
        EXPECT_NEAR (c.param->convertFrom0to1 (c.param->getValue()), c.expected, 1e-5f) << c.param->paramID << " " << c.plain;
    }

    // Exactly 0.5 selects "Rec" (ties to even); anything above selects "Mod".
    processor.modeParam->setValueNotifyingHost (0.5f);
    EXPECT_EQ (processor.modeParam->getIndex(), 0);
    processor.modeParam->setValueNotifyingHost (0.51f);
    EXPECT_EQ (processor.modeParam->getIndex(), 1);

    // Bypass counts as on from 0.5.
    processor.bypassParam->setValueNotifyingHost (0.49f);
    EXPECT_FALSE (processor.bypassParam->get());
    processor.bypassParam->setValueNotifyingHost (0.5f);
    EXPECT_TRUE (processor.bypassParam->get());
}

// Programs without the framework (KESTRILL Live) settle plain values with
// PlainParameters; the engine must get from them what it gets from the
// framework's parameters, to the bit.
TEST (Parameters, PlainValuesSettleAsTheFrameworksParametersDo)
{
    HalcyraAudioProcessor processor;
    // Edge values: the ends of each range, points halfway between 0.1 steps such as 12.05 and
    // -0.05, both signed zeros and huge magnitudes, where rounding differences would show.
    std::vector<float> values { -1e30f, -100.0f, -12.05f, -12.0f, -0.05f, -0.0f, 0.0f, 0.05f, 0.15f, 9.0f, 11.95f, 12.0f,
                                12.04999f, 12.05f, 99.95f, 100.0f, 100.05f, 1e30f };
    juce::Random random (20);
    // The fixed seed makes the 20000 random values in -120..120 the same on every run.
    for (int i = 0; i < 20000; ++i)
        values.push_back (random.nextFloat() * 240.0f - 120.0f);
    // Every 0.1 step from -120 to 120, computed as step * 0.1f so each value carries that
    // product's float error.
    for (int step = -1200; step <= 1200; ++step)
        values.push_back ((float) step * 0.1f);

    struct Case { juce::AudioParameterFloat* param; const ContinuousRange& range; };
    for (const auto& c : { Case { processor.driveParam, PlainParameters::drive }, Case { processor.mixParam, PlainParameters::mix },
                           Case { processor.outputParam, PlainParameters::output } })
    {
        EXPECT_EQ (c.param->getParameterID(), c.range.id);
        for (float v : values)
        {
            c.param->setValueNotifyingHost (c.param->convertTo0to1 (v));
            const float settled = c.range.settle (v), held = c.param->get();
            // memcmp compares bits, so -0.0 against 0.0 fails here where == would pass.
            ASSERT_EQ (std::memcmp (&settled, &held, sizeof (float)), 0) << c.range.id << " " << v << ": " << settled << " against " << held;
        }
    }

    // Values below 0, above 1 and just past 0.5 check the index chosen at each clamp and at the
    // tie.
    for (float v : { -1.0f, 0.0f, 0.2f, 0.5f, 0.50001f, 0.7f, 1.0f, 1.5f, 3.0f })
    {
        processor.modeParam->setValueNotifyingHost (processor.modeParam->convertTo0to1 (v));
        EXPECT_EQ (PlainParameters::modeIndexFor (v), processor.modeParam->getIndex()) << v;
    }
}

// The float ranges snap to the bit as the framework's own ranges do, so every
// value a host or a project has stored means what it meant; but a value that is
// not a number leaves the parameter as it is instead of being stored.
TEST (Parameters, FloatsSnapAsTheFrameworkDoesAndKeepTheirValueForNaN)
{
    HalcyraAudioProcessor processor;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    for (auto* p : { processor.driveParam, processor.mixParam, processor.outputParam })
    {
        const auto& range = p->getNormalisableRange();
        const juce::NormalisableRange<float> framework (range.start, range.end, 0.1f, 1.0f);
        // A step of 0.0037 is no multiple of 0.1, so the sweep falls between steps and near
        // halfway points across the range and 10 beyond each end.
        for (float v = range.start - 10.0f; v <= range.end + 10.0f; v += 0.0037f)
        {
            const float ours = range.snapToLegalValue (v), theirs = framework.snapToLegalValue (v);
            ASSERT_EQ (0, std::memcmp (&ours, &theirs, sizeof (float))) << p->paramID << " " << v;
            // The parameter's normalised value must equal the framework's for the snapped value,
            // so a stored normalised value maps back to the same plain one.
            ASSERT_EQ (p->convertTo0to1 (v), framework.convertTo0to1 (framework.snapToLegalValue (v))) << p->paramID << " " << v;
        }
        for (float extreme : { inf, -inf })
            EXPECT_EQ (range.snapToLegalValue (extreme), framework.snapToLegalValue (extreme)) << p->paramID;

        p->setValueNotifyingHost (p->convertTo0to1 (7.3f));
        const float kept = p->get();
        p->setValueNotifyingHost (nan); // as the VST3 and LV2 wrappers pass a host's NaN on
        EXPECT_EQ (p->get(), kept) << p->paramID;
        p->setValueNotifyingHost (p->convertTo0to1 (nan)); // as a typed value arrives
        EXPECT_EQ (p->get(), kept) << p->paramID;
        // The text still reading 7.3 shows the displayed value was untouched by either NaN.
        EXPECT_EQ (p->getCurrentValueAsText(), "7.3") << p->paramID;
        p->setValueNotifyingHost (inf); // out of range: the nearest end, as before
        EXPECT_EQ (p->get(), range.end) << p->paramID;
    }
}

TEST (Identity, WhatTheProcessorReports)
{
    HalcyraAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Halcyra");
    EXPECT_EQ (juce::String (JucePlugin_Name), "KESTRILL");
    EXPECT_EQ (juce::String (JucePlugin_Manufacturer), "Ostrelle");
    EXPECT_EQ (juce::String (JucePlugin_VersionString), KESTRILL_PROJECT_VERSION);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    // Null although a parameter with id "bypass" exists: this call designates none to the host.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    // One program, named so that validators accept it; nothing about it changes.
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    // Index 1 is past the single program and yields an empty name.
    EXPECT_EQ (processor.getProgramName (1), "");
    processor.changeProgramName (0, "Renamed");
    // Neither the rename nor selecting program 3 changes anything, as the checks below require.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}
