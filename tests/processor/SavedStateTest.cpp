/*
 * Tests how the processor saves and restores its state: a block with a four-byte magic tag, a
 * little-endian length, single-line XML text and a trailing zero byte. Helpers save to and restore
 * from a juce::MemoryBlock, strip the header to compare the text, and capture the parameters,
 * editor size and preset index in a Snapshot compared field by field. Blocks built with
 * stateBlock, including broken ones, show what a restore keeps, clamps or falls back to. Further
 * tests cover the oversampling attributes, when the host hears of a new latency, and that
 * restoring before or after prepareToPlay gives bit-identical audio.
 */
#include "../editor/MessagePump.h"
#include "StateBlock.h"
#include "shared/ParameterIds.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>

namespace
{
juce::MemoryBlock saveState (HalcyraAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restoreState (HalcyraAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

juce::String stateText (const juce::MemoryBlock& block)
{
    // The first 8 bytes are the magic tag and the length field, and the last byte is the
    // terminating zero, so 9 bytes are dropped in all; a 200-byte block yields 191 bytes of text.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

float plain (juce::RangedAudioParameter* p)
{
    // Reads the normalised 0..1 value and maps it back into the parameter's own range, so
    // comparisons use the same units as setPlain.
    return p->convertFrom0to1 (p->getValue());
}

// Holds everything a restore can change; operator== compares the floats exactly, so a caller
// expecting a value that is only near a literal must deal with it before comparing.
struct Snapshot
{
    float bypass, mode, drive, mix, output;
    int w, h, preset;
    bool operator== (const Snapshot& o) const
    {
        return bypass == o.bypass && mode == o.mode && drive == o.drive && mix == o.mix && output == o.output
            && w == o.w && h == o.h && preset == o.preset;
    }
};

Snapshot snapshot (HalcyraAudioProcessor& p)
{
    return { plain (p.bypassParam), plain (p.modeParam), plain (p.driveParam), plain (p.mixParam), plain (p.outputParam),
             p.editorWidth.load(), p.editorHeight.load(), p.presetIndex.load() };
}

// Maps a value in the parameter's own range to 0..1 before setting it, the inverse of plain.
void setPlain (juce::RangedAudioParameter* p, float v)
{
    p->setValueNotifyingHost (p->convertTo0to1 (v));
}

// One child per parameter, each value within range and different from the defaults, so a
// successful restore is visible in every parameter field.
const juce::String validParams = "<PARAM id=\"bypass\" value=\"1\"/><PARAM id=\"mode\" value=\"1\"/>"
                                 "<PARAM id=\"drive\" value=\"3.5\"/><PARAM id=\"mix\" value=\"65\"/>"
                                 "<PARAM id=\"output\" value=\"-2\"/>";
} // namespace

TEST (SavedState, FreshSaveHasTheFixedLayout)
{
    HalcyraAudioProcessor p;
    const auto block = saveState (p);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (0, memcmp (bytes, "VC2!", 4));
    // The length is stored little-endian in bytes 4 to 7: the bytes 0x10 0x01 0x00 0x00 read as
    // 272.
    const auto length = (juce::uint32) bytes[4] | ((juce::uint32) bytes[5] << 8) | ((juce::uint32) bytes[6] << 16) | ((juce::uint32) bytes[7] << 24);
    // The length counts the text only, not the 8-byte header nor the trailing zero.
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = stateText (block);
    // A fresh instance saves editor size 0 by 0 and preset 1, and the XML declaration is followed
    // by a space rather than a line break.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS editorW=\"0\" editorH=\"0\" preset=\"1\">")) << text;
    EXPECT_FALSE (text.containsChar ('\n'));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 5);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_TRUE (child->hasAttribute ("value")) << child->getStringAttribute ("id");
    }
}

TEST (SavedState, RoundTripIntoANewInstance)
{
    HalcyraAudioProcessor a;
    setPlain (a.bypassParam, 1.0f);
    setPlain (a.modeParam, 1.0f);
    setPlain (a.driveParam, 4.0f);
    setPlain (a.mixParam, 65.0f);
    setPlain (a.outputParam, -3.5f);
    a.editorWidth = 1000;
    a.editorHeight = 463;
    a.presetIndex = 2;

    HalcyraAudioProcessor b;
    restoreState (b, saveState (a));
    EXPECT_TRUE (snapshot (a) == snapshot (b));
    // Beyond equal values, both instances must save the same text, so nothing is lost or reordered
    // on the way through.
    EXPECT_EQ (stateText (saveState (a)), stateText (saveState (b)));
}

// Every row: a block handed to an instance whose values are all non-default,
// and what the instance holds afterwards.
TEST (SavedState, FailureTable)
{
    // Every field differs from its default and from restoredValid, so each row shows whether the
    // restore kept the old value, took the block's value or fell back to a default.
    const Snapshot before { 1.0f, 1.0f, 4.0f, 70.0f, -1.0f, 900, 417, 3 };
    const Snapshot restoredValid { 1.0f, 1.0f, 3.5f, 65.0f, -2.0f, 820, 380, 5 };
    const auto validRoot = "<PARAMS editorW=\"820\" editorH=\"380\" preset=\"5\">" + validParams + "</PARAMS>";

    auto shortBlock = stateBlock (validRoot);
    // Only the magic tag and length field remain, with no text after them.
    shortBlock.setSize (8);
    auto wrongMagic = stateBlock (validRoot);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    auto truncatedLength = stateBlock (validRoot);
    truncatedLength.setSize (truncatedLength.getSize() - 1); // zero byte gone, length past the end

    struct Case { const char* name; juce::MemoryBlock block; Snapshot expected; };
    // Per the rows, a bad header, text that does not parse or a root other than PARAMS in any
    // letter case leaves everything as before, while a length running past the end is still read;
    // missing root attributes give 0, 0 and 1, read as atoi would and with no range check, and
    // parameter values are clamped to range and step, so drive 20 becomes 12 and mix 33.34 becomes
    // 33.3.
    const Case cases[] = {
        { "8 bytes", shortBlock, before },
        { "empty", juce::MemoryBlock(), before },
        { "wrong magic", wrongMagic, before },
        { "length 0", stateBlock (validRoot, 0u), before },
        { "length with the top bit set", stateBlock (validRoot, 0x80000010u), before },
        { "length past the end", stateBlock (validRoot, 100000u), restoredValid },
        { "bytes missing at the end", truncatedLength, restoredValid },
        { "not well-formed", stateBlock ("<PARAMS editorW=\"820\"><PARAM id=\"mix\" value=\"65\"></PARAMS>"), before },
        { "other root", stateBlock ("<STATE editorW=\"820\" editorH=\"380\" preset=\"5\">" + validParams + "</STATE>"), before },
        { "lower-case root", stateBlock ("<params editorW=\"820\" editorH=\"380\" preset=\"5\">" + validParams + "</params>"), restoredValid },
        { "attributes missing", stateBlock ("<PARAMS>" + validParams + "</PARAMS>"), { 1.0f, 1.0f, 3.5f, 65.0f, -2.0f, 0, 0, 1 } },
        { "size zero or negative, preset out of range",
          stateBlock ("<PARAMS editorW=\"-5\" editorH=\"0\" preset=\"42\">" + validParams + "</PARAMS>"), { 1.0f, 1.0f, 3.5f, 65.0f, -2.0f, -5, 0, 42 } },
        { "attributes read like atoi", stateBlock ("<PARAMS editorW=\" 1000px\" editorH=\"+463\" preset=\"x7\">" + validParams + "</PARAMS>"),
          { 1.0f, 1.0f, 3.5f, 65.0f, -2.0f, 1000, 463, 0 } },
        { "out of range and between steps",
          stateBlock ("<PARAMS><PARAM id=\"drive\" value=\"20\"/><PARAM id=\"mix\" value=\"33.34\"/><PARAM id=\"output\" value=\"-99\"/>"
                         "<PARAM id=\"mode\" value=\"7\"/><PARAM id=\"bypass\" value=\"0\"/></PARAMS>"),
          { 0.0f, 1.0f, 12.0f, 33.3f, -12.0f, 0, 0, 1 } },
        { "value attribute missing gives the default",
          stateBlock ("<PARAMS><PARAM id=\"drive\"/><PARAM id=\"mix\"/><PARAM id=\"output\" value=\"1\"/>"
                         "<PARAM id=\"mode\" value=\"0\"/><PARAM id=\"bypass\" value=\"0\"/></PARAMS>"),
          { 0.0f, 0.0f, 0.0f, 50.0f, 1.0f, 0, 0, 1 } },
        { "no children: every parameter keeps its value", stateBlock ("<PARAMS preset=\"3\"/>"), { 1.0f, 1.0f, 4.0f, 70.0f, -1.0f, 0, 0, 3 } },
    };

    for (const auto& c : cases)
    {
        // A new instance per row, so no row sees what an earlier row restored.
        HalcyraAudioProcessor p;
        setPlain (p.bypassParam, before.bypass);
        setPlain (p.modeParam, before.mode);
        setPlain (p.driveParam, before.drive);
        setPlain (p.mixParam, before.mix);
        setPlain (p.outputParam, before.output);
        p.editorWidth = before.w;
        p.editorHeight = before.h;
        p.presetIndex = before.preset;

        restoreState (p, c.block);
        const auto got = snapshot (p);
        // Mix is checked with a tolerance because the stored float on a step such as 33.3 need not
        // equal the literal; the copy then takes the expected mix so the exact comparison covers
        // only the other fields.
        EXPECT_NEAR (got.mix, c.expected.mix, 1e-4f) << c.name;
        auto gotRounded = got;
        gotRounded.mix = c.expected.mix;
        EXPECT_TRUE (gotRounded == c.expected)
            << c.name << ": bypass " << got.bypass << " mode " << got.mode << " drive " << got.drive << " mix " << got.mix
            << " output " << got.output << " w " << got.w << " h " << got.h << " preset " << got.preset;
    }
}

TEST (SavedState, UnknownChildrenAndAttributesAreKeptAndSavedAgain)
{
    HalcyraAudioProcessor p;
    // The vendorNote attribute, the PARAM with an unknown id and the EXTRA element are all unknown
    // to the processor.
    restoreState (p, stateBlock ("<PARAMS vendorNote=\"keep me\" editorW=\"900\" editorH=\"417\" preset=\"2\">" + validParams
                                    + "<PARAM id=\"future\" value=\"3\"/><EXTRA a=\"1\"/></PARAMS>"));
    // Saving again must write each of them back unchanged, alongside the known settings.
    const auto text = stateText (saveState (p));
    EXPECT_TRUE (text.contains ("<PARAMS vendorNote=\"keep me\" editorW=\"900\" editorH=\"417\" preset=\"2\">")) << text;
    EXPECT_TRUE (text.contains ("<PARAM id=\"future\" value=\"3\"/>")) << text;
    EXPECT_TRUE (text.contains ("<EXTRA a=\"1\"/>")) << text;
}

TEST (SavedState, ParameterWithoutAChildKeepsItsValueAcrossSaves)
{
    HalcyraAudioProcessor p;
    setPlain (p.mixParam, 70.0f);
    // The block names only drive, so mix keeps 70 rather than falling to its default.
    restoreState (p, stateBlock ("<PARAMS><PARAM id=\"drive\" value=\"2\"/></PARAMS>"));
    EXPECT_FLOAT_EQ (plain (p.mixParam), 70.0f);
    EXPECT_FLOAT_EQ (plain (p.driveParam), 2.0f);

    HalcyraAudioProcessor fresh;
    // The save after that partial restore writes a mix child, so a fresh instance also gets 70.
    restoreState (fresh, saveState (p));
    EXPECT_FLOAT_EQ (plain (fresh.mixParam), 70.0f);

    // A parameter at its default keeps a value attribute in the saved child too.
    HalcyraAudioProcessor atDefault;
    // An empty PARAMS root leaves every parameter at its default, the case where a save could most
    // easily leave the value out.
    restoreState (atDefault, stateBlock ("<PARAMS/>"));
    auto xml = juce::parseXML (stateText (saveState (atDefault)));
    ASSERT_NE (xml, nullptr);
    for (auto* child : xml->getChildIterator())
        EXPECT_TRUE (child->hasAttribute ("value")) << child->getStringAttribute ("id");
}

// A corrupted project or a hand-edited preset with "nan" or an infinity as a
// value: that parameter takes its default, as for a child without a value,
// the rest is restored, the audio stays finite and the next save is clean.
TEST (SavedState, ValuesThatAreNotFiniteCountAsMissing)
{
    // The std::map walks the ids in sorted order, which fixes the order of the children in each
    // block built below.
    const std::map<juce::String, float> valid { { "bypass", 0.0f }, { "mode", 1.0f }, { "drive", 3.5f }, { "mix", 65.0f }, { "output", -2.0f } };

    // Every id in ParameterIds::all meets each of the three texts in turn, while the other
    // children keep valid values.
    for (const char* badId : ParameterIds::all)
        for (const char* badText : { "nan", "inf", "-inf" })
        {
            const auto label = juce::String (badId) + " = " + badText;
            juce::String children;
            for (const auto& [id, value] : valid)
                children << "<PARAM id=\"" << id << "\" value=\"" << (id == badId ? juce::String (badText) : juce::String (value)) << "\"/>";

            HalcyraAudioProcessor p;
            setPlain (p.driveParam, -6.0f); // not the default, not the restored value
            setPlain (p.outputParam, 5.0f);
            restoreState (p, stateBlock ("<PARAMS>" + children + "</PARAMS>"));

            for (const auto& [id, value] : valid)
            {
                auto* param = p.apvts.getParameter (id);
                // The bad parameter must read as its default, not the -6 or 5 set above, which
                // would mean it kept its old value.
                const float expected = id == badId ? param->convertFrom0to1 (param->getDefaultValue()) : value;
                EXPECT_NEAR (plain (param), expected, 1e-4f) << label << ": " << id;
            }

            // Prepared only after the restore, so the restored settings, including the default
            // taken, drive the audio checked below.
            p.prepareToPlay (48000.0, 512);
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            for (int block = 0; block < 4; ++block)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (ch, i, 0.3f * (float) std::sin (0.03 * (block * 512 + i) + ch));
                p.processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << label << ": block " << block << ", sample " << i;
            }

            const auto saved = stateText (saveState (p));
            // The saved text must not carry the bad value again, in any letter case.
            EXPECT_FALSE (saved.containsIgnoreCase ("nan") || saved.containsIgnoreCase ("inf")) << label << ": " << saved;
            HalcyraAudioProcessor reopened;
            restoreState (reopened, saveState (p));
            // Reopening the re-saved state gives the same snapshot, so the default taken for the
            // bad value survives a save.
            EXPECT_TRUE (snapshot (reopened) == snapshot (p)) << label;
        }
}

// The oversampling settings travel as attributes of the state block, only when
// they differ from the defaults; a state without them (every state saved
// before they existed) loads as Off, and values that are no factor read as
// the defaults.
TEST (SavedState, OversamplingRoundTripAndDefaults)
{
    HalcyraAudioProcessor a;
    a.setOversampling (4);
    a.setOfflineOversampling (8);
    const auto text = stateText (saveState (a));
    // Both attributes follow preset, in this order, because both differ from the defaults.
    EXPECT_TRUE (text.contains ("preset=\"1\" oversampling=\"4\" offlineOversampling=\"8\">")) << text;

    HalcyraAudioProcessor b;
    restoreState (b, saveState (a));
    EXPECT_EQ (b.getOversampling(), 4);
    EXPECT_EQ (b.getOfflineOversampling(), 8);
    // The latency reaches the host from the message thread after the restore, so pending messages
    // are run before checking it.
    pumpMessages (50);
    EXPECT_EQ (b.getLatencySamples(), Oversampler::latencyOf (4)) << "the host is told the latency after the restore";
    EXPECT_EQ (stateText (saveState (b)), text);

    struct Case { const char* attributes; int factor, offline; };
    // Rows: no attributes give factor 1 and offline 0 even though the instance was set to 2 and 4
    // beforehand; a factor of 3 or 16 and an offline value of x read as the defaults, and in the
    // row with factor 3 the offline 1 also ends up 0.
    const Case cases[] = {
        { "", 1, 0 },
        { " oversampling=\"8\" offlineOversampling=\"2\"", 8, 2 },
        { " oversampling=\"3\" offlineOversampling=\"1\"", 1, 0 },
        { " oversampling=\"16\" offlineOversampling=\"x\"", 1, 0 },
    };
    for (const auto& c : cases)
    {
        HalcyraAudioProcessor p;
        p.setOversampling (2);
        p.setOfflineOversampling (4);
        restoreState (p, stateBlock (juce::String ("<PARAMS editorW=\"0\" editorH=\"0\" preset=\"1\"") + c.attributes + ">"
                                     + validParams + "</PARAMS>"));
        EXPECT_EQ (p.getOversampling(), c.factor) << c.attributes;
        EXPECT_EQ (p.getOfflineOversampling(), c.offline) << c.attributes;

        // What is saved again restores to the same settings and the same bytes.
        const auto saved = saveState (p);
        HalcyraAudioProcessor fresh;
        restoreState (fresh, saved);
        EXPECT_EQ (fresh.getOversampling(), c.factor) << c.attributes;
        // The defaults are not written, so the fresh instance's save matches byte for byte.
        EXPECT_EQ (stateText (saveState (fresh)), stateText (saved)) << c.attributes;
    }
}

// Hosts may hold a lock of their own across a restore and take it again when
// the plug-in calls them (Ardour 7.3 does, loading a preset), so a restore
// never calls the host from inside itself: a new latency reaches the host
// afterwards, from the message thread. Settings that keep the latency tell the
// host nothing.
TEST (SavedState, RestoreTellsTheHostOfANewLatencyAfterwardsNeverFromInside)
{
    // Counts every callback made while restoring is set; outside it, counts only latency changes
    // and records the latency seen then.
    struct Host final : juce::AudioProcessorListener
    {
        bool restoring = false;
        int callsDuringRestore = 0, latencyChanges = 0, lastLatency = -1;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
        {
            if (restoring)
                ++callsDuringRestore;
            else if (details.latencyChanged)
                ++latencyChanges, lastLatency = p->getLatencySamples();
        }
    };

    HalcyraAudioProcessor fourTimes;
    fourTimes.setOversampling (4);
    setPlain (fourTimes.driveParam, 6.0f);
    HalcyraAudioProcessor off;
    setPlain (off.driveParam, 3.0f);

    HalcyraAudioProcessor p;
    // Prepared at the default factor, so the first restore, to 4x, changes the latency.
    p.prepareToPlay (48000.0, 512);
    Host host;
    p.addListener (&host);
    struct Case { HalcyraAudioProcessor* source; int latencyChanges, latency; };
    // Counts are cumulative: restoring the same 4x state a second time keeps the latency and adds
    // no change, and restoring the state at Off adds the second change, to latency 0.
    for (const auto& c : { Case { &fourTimes, 1, Oversampler::latencyOf (4) }, Case { &fourTimes, 1, Oversampler::latencyOf (4) },
                           Case { &off, 2, 0 } })
    {
        host.restoring = true;
        restoreState (p, saveState (*c.source));
        host.restoring = false;
        // Any callback while the flag was set came from inside the restore; none is allowed.
        EXPECT_EQ (host.callsDuringRestore, 0);
        // Runs the message thread so the deferred latency change reaches the listener.
        pumpMessages (50);
        EXPECT_EQ (host.latencyChanges, c.latencyChanges);
        EXPECT_EQ (host.lastLatency, c.latency);
        EXPECT_EQ (p.getLatencySamples(), c.latency);
    }
    p.removeListener (&host);
}

// Hosts restore a project before preparing playback or after it (Ardour:
// after). Either way the project sounds as saved from its first sample, to the
// bit, also when the restore changes the oversampling.
TEST (SavedState, RestoreAfterPrepareSoundsExactlyAsRestoreBeforePrepare)
{
    // Factor 4 means the restore after prepare must also switch the oversampler and its latency,
    // which factor 1 does not.
    for (const int factor : { 1, 4 })
    {
        HalcyraAudioProcessor source;
        setPlain (source.driveParam, 9.0f);
        setPlain (source.mixParam, 80.0f);
        setPlain (source.outputParam, -2.0f);
        setPlain (source.modeParam, 1.0f);
        source.setOversampling (factor);
        const auto state = saveState (source);

        HalcyraAudioProcessor restoredFirst, preparedFirst;
        // restoredFirst restores then prepares, preparedFirst does the opposite, with the same
        // state and settings.
        restoreState (restoredFirst, state);
        restoredFirst.prepareToPlay (48000.0, 512);
        preparedFirst.prepareToPlay (48000.0, 512);
        restoreState (preparedFirst, state);

        // A fixed seed, and b copies a each block, so both instances get identical input.
        juce::Random random (7);
        juce::AudioBuffer<float> a (2, 512), b (2, 512);
        juce::MidiBuffer midi;
        bool identical = true;
        for (int block = 0; block < 40; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    a.setSample (ch, i, (random.nextFloat() - 0.5f) * (block < 20 ? 0.02f : 0.5f));
            b.makeCopyOf (a);
            restoredFirst.processBlock (a, midi);
            preparedFirst.processBlock (b, midi);
            for (int ch = 0; ch < 2; ++ch)
                identical = identical && std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), 512 * sizeof (float)) == 0;
        }
        EXPECT_TRUE (identical) << "oversampling " << factor;
    }
}

// The state's bytes are a file format: projects saved by earlier versions
// open exactly as they were saved, and what this version saves opens in
// them. The text below is what the previous version writes for these
// settings. Monitoring aids (the delta listen, the loudness match, the meters,
// the window scale) are not settings of the sound and never enter it.
TEST (SavedState, BytesMatchThePreviousVersionBothWays)
{
    // The previous version writes each value with one decimal place and the children sorted by id,
    // which the current save must reproduce byte for byte.
    const juce::String previous = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS editorW=\"1000\" editorH=\"463\" preset=\"3\" "
                                    "oversampling=\"4\" offlineOversampling=\"8\"><PARAM id=\"bypass\" value=\"0.0\"/>"
                                    "<PARAM id=\"drive\" value=\"4.5\"/><PARAM id=\"mix\" value=\"65.0\"/>"
                                    "<PARAM id=\"mode\" value=\"1.0\"/><PARAM id=\"output\" value=\"-3.5\"/></PARAMS>";

    HalcyraAudioProcessor a;
    setPlain (a.modeParam, 1.0f);
    setPlain (a.driveParam, 4.5f);
    setPlain (a.mixParam, 65.0f);
    setPlain (a.outputParam, -3.5f);
    a.editorWidth = 1000;
    a.editorHeight = 463;
    a.presetIndex = 3;
    a.setOversampling (4);
    a.setOfflineOversampling (8);
    // Monitoring aids never appear here, so this text covers everything saved.
    EXPECT_EQ (stateText (saveState (a)), previous);

    HalcyraAudioProcessor b;
    // stateBlock adds the header and trailing zero around the old text, as the previous version
    // stored it.
    restoreState (b, stateBlock (previous));
    EXPECT_TRUE (snapshot (a) == snapshot (b));
    EXPECT_EQ (b.getOversampling(), 4);
    EXPECT_EQ (b.getOfflineOversampling(), 8);
    // Restoring the old bytes and saving again gives them back unchanged, so a project opened and
    // saved keeps its format.
    EXPECT_EQ (stateText (saveState (b)), previous);
}
