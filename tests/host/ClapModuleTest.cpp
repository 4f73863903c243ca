// The built KESTRILL.clap as CLAP hosts see it, through the small test host
// (ClapHost.h), and compared with the processor it wraps.
#include "../processor/AllocationCounter.h"
#include "ClapHost.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Loads the built plug-in module through the small test host, checks its descriptor, audio ports
// and parameter metadata, and compares its value texts, saved state and rendered audio with a
// directly built HalcyraAudioProcessor. Each test makes a fresh Clap, which creates the plug-in in
// its own host. Audio tests then call activate before render, and state tests feed bytes from
// stateOf or blockOf to loadState in small chunks. The host keeps a reentrant-call count, with the
// names in reentrantCallNames, and several tests require it to stay at zero. It also counts
// restart requests and rescans, and the allocation test counts heap allocations and locks around
// process.
constexpr double rate = 48000.0;

// The ids the module reports for its parameters; the first test also requires get_info to list
// them in this order, indices 0 to 4.
enum : clap_id
{
    bypassId = 1,
    modeId = 2,
    driveId = 3,
    mixId = 4,
    outputId = 5
};

// A created plug-in in its own host.
struct Clap
{
    // Member initialisation loads the module before the constructor body runs, so error() can be
    // checked first; both checks are EXPECTs, so a failed load or create does not stop the test
    // here.
    ClapHost host { KESTRILL_CLAP_PATH };
    Clap()
    {
        EXPECT_EQ (host.error(), "");
        EXPECT_TRUE (host.create());
    }
    const clap_plugin_t* plugin() const { return host.plugin(); }
};

// Builds a fresh processor, applies edit and returns exactly the bytes getStateInformation writes,
// as reference states to load into the module or to compare with what it saves.
std::vector<uint8_t> stateOf (const std::function<void (HalcyraAudioProcessor&)>& edit)
{
    HalcyraAudioProcessor p;
    edit (p);
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

// Takes a value in the parameter's own units, such as 65 for Blend on 0..100, and passes its
// normalised 0..1 equivalent, which is what setValueNotifyingHost expects.
void setPlain (juce::RangedAudioParameter* p, float value)
{
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// The processor's binary state wrapping for any XML text, as a damaged or
// hostile file would carry it.
std::vector<uint8_t> blockOf (const std::string& xml)
{
    // Four marker bytes, then the length of the text plus its terminating zero as a little-endian
    // 32-bit count, then the text and the zero; a 10-character text gives the count 11, written as
    // 11, 0, 0, 0.
    std::vector<uint8_t> block { 'V', 'C', '2', '!' };
    const uint32_t size = (uint32_t) xml.size() + 1;
    for (int i = 0; i < 4; ++i)
        block.push_back ((uint8_t) (size >> (8 * i)));
    block.insert (block.end(), xml.begin(), xml.end());
    block.push_back (0);
    return block;
}

// Both channels have the same length; every helper below uses left.size() as the frame count for
// both.
struct Stereo
{
    std::vector<float> left, right;
};

// Deterministic input: the left channel sums a slow sine and a faster, quieter one, and the right
// is a single phase-shifted sine, so the channels differ and neither exceeds 0.4 in magnitude.
Stereo testSignal (size_t frames)
{
    Stereo s { std::vector<float> (frames), std::vector<float> (frames) };
    for (size_t i = 0; i < frames; ++i)
    {
        s.left[i] = 0.3f * (float) std::sin (0.031 * (double) i) + 0.1f * (float) std::sin (0.77 * (double) i);
        s.right[i] = 0.25f * (float) std::sin (0.017 * (double) i + 1.0);
    }
    return s;
}

// Processes `in` in blocks of `block` frames, each event delivered at its
// frame inside the block it falls in.
Stereo render (ClapHost& host, const Stereo& in, uint32_t block, const std::vector<ClapHost::ParamEvent>& events = {})
{
    const size_t frames = in.left.size();
    Stereo out { std::vector<float> (frames), std::vector<float> (frames) };
    for (size_t pos = 0; pos < frames; pos += block)
    {
        // The last block is shorter when frames is not a multiple of block; 8192 frames in blocks
        // of 100 end with a 92-frame block.
        const uint32_t n = (uint32_t) std::min<size_t> (block, frames - pos);
        std::vector<ClapHost::ParamEvent> inBlock;
        // Each event goes only to the block that contains its frame, rebased to that block; frame
        // 2345 with 512-frame blocks lands in the block starting at 2048, at offset 297. Events
        // past the end of the input are dropped.
        for (const auto& e : events)
            if (e.frame >= pos && e.frame < pos + n)
                inBlock.push_back ({ (uint32_t) (e.frame - pos), e.id, e.value });
        // The output pointers advance together with the input ones, so each block writes its own
        // slice of out.
        EXPECT_EQ (host.process (in.left.data() + pos, in.right.data() + pos, out.left.data() + pos, out.right.data() + pos, n,
                                 inBlock),
                   CLAP_PROCESS_CONTINUE);
    }
    return out;
}

// Largest absolute sample difference over both channels; b must be at least as long as a.
double largestDifference (const Stereo& a, const Stereo& b)
{
    double d = 0.0;
    for (size_t i = 0; i < a.left.size(); ++i)
        d = std::max ({ d, std::abs ((double) a.left[i] - b.left[i]), std::abs ((double) a.right[i] - b.right[i]) });
    return d;
}

// Formats a plain-unit value through the plug-in's value_to_text; a refusal marks the test failed,
// and the zero-filled buffer keeps the returned text terminated.
std::string text (ClapHost& host, clap_id id, double value)
{
    char buffer[128] = {};
    EXPECT_TRUE (host.params->value_to_text (host.plugin(), id, value, buffer, sizeof (buffer)));
    return buffer;
}
} // namespace

TEST (ClapModule, DescribesOneStereoEffectWithTheFiveParameters)
{
    Clap clap;
    ASSERT_EQ (clap.host.pluginCount(), 1u);
    const auto* d = clap.host.descriptor (0);
    EXPECT_STREQ (d->id, "example.ostrelle.kestrill");
    EXPECT_STREQ (d->name, "KESTRILL");
    EXPECT_STREQ (d->vendor, "Ostrelle");
    EXPECT_STREQ (d->version, KESTRILL_PROJECT_VERSION);
    EXPECT_STREQ (d->url, "https://ostrelle.example");
    EXPECT_GT (std::strlen (d->description), 0u);
    std::vector<std::string> features;
    // The feature list ends at a nullptr entry.
    for (auto** f = d->features; *f != nullptr; ++f)
        features.emplace_back (*f);
    EXPECT_EQ (features, (std::vector<std::string> { "audio-effect", "stereo" }));

    ASSERT_NE (clap.host.audioPorts, nullptr);
    // Input and output must each have exactly one port, and it must be a main stereo port with two
    // channels.
    for (bool input : { true, false })
    {
        ASSERT_EQ (clap.host.audioPorts->count (clap.plugin(), input), 1u);
        clap_audio_port_info_t port {};
        ASSERT_TRUE (clap.host.audioPorts->get (clap.plugin(), 0, input, &port));
        EXPECT_EQ (port.channel_count, 2u);
        EXPECT_STREQ (port.port_type, CLAP_PORT_STEREO);
        EXPECT_NE (port.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
    }

    struct Expected
    {
        clap_id id;
        const char* name;
        double min, max, defaultValue;
        uint32_t flags;
    };
    // Ranges and defaults are in plain units, the same units min_value, max_value and
    // default_value are compared in.
    const Expected expected[] = {
        { bypassId, "Bypass", 0, 1, 0, CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_AUTOMATABLE },
        { modeId, "Mode", 0, 1, 0, CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE },
        { driveId, "Lift", -12, 12, 0, CLAP_PARAM_IS_AUTOMATABLE },
        { mixId, "Blend", 0, 100, 50, CLAP_PARAM_IS_AUTOMATABLE },
        { outputId, "Output", -12, 12, 0, CLAP_PARAM_IS_AUTOMATABLE },
    };
    ASSERT_EQ (clap.host.params->count (clap.plugin()), std::size (expected));
    for (uint32_t i = 0; i < std::size (expected); ++i)
    {
        clap_param_info_t info {};
        ASSERT_TRUE (clap.host.params->get_info (clap.plugin(), i, &info));
        const auto& e = expected[i];
        EXPECT_EQ (info.id, e.id);
        EXPECT_STREQ (info.name, e.name);
        EXPECT_EQ (info.min_value, e.min) << e.name;
        EXPECT_EQ (info.max_value, e.max) << e.name;
        EXPECT_EQ (info.default_value, e.defaultValue) << e.name;
        EXPECT_EQ (info.flags, e.flags) << e.name;
        // A fresh instance must hold each parameter at its default.
        EXPECT_EQ (clap.host.value (e.id), e.defaultValue) << e.name;
    }
}

TEST (ClapModule, ValueTextsAreTheVst3DisplayAndTypedTextReadsBack)
{
    Clap clap;
    HalcyraAudioProcessor reference;
    const std::pair<clap_id, juce::RangedAudioParameter*> parameters[] = {
        { bypassId, reference.bypassParam }, { modeId, reference.modeParam },     { driveId, reference.driveParam },
        { mixId, reference.mixParam },       { outputId, reference.outputParam },
    };
    // The VST3 shows the parameter's text with its unit beside it.
    for (const auto& [id, parameter] : parameters)
        for (double fraction : { 0.0, 0.25, 0.5, 0.731, 1.0 })
        {
            const auto& range = parameter->getNormalisableRange();
            // The processor's own mapping from the normalised fraction to plain units gives the
            // value the module must format and then read back.
            const double plain = parameter->convertFrom0to1 ((float) fraction);
            // getText takes the normalised value; the unit label is appended below to give the
            // full text shown by the VST3.
            auto shown = parameter->getText ((float) fraction, 128);
            if (parameter->getLabel().isNotEmpty())
                shown << " " << parameter->getLabel();
            EXPECT_EQ (text (clap.host, id, plain), shown.toStdString()) << parameter->getName (64) << " " << plain;

            double back = -99.0;
            // The displayed text must parse back exactly to plain, not just close to it, at every
            // tested fraction.
            ASSERT_TRUE (clap.host.params->text_to_value (clap.plugin(), id, shown.toRawUTF8(), &back)) << shown;
            EXPECT_EQ (back, plain) << shown << " in " << range.start << ".." << range.end;
        }

    struct Typed
    {
        clap_id id;
        const char* text;
        bool taken;
        double value;
    };
    // Accepted inputs include padding and a unit suffix, and " -4.04 dB " reads back as -4.0, so
    // the parsed value is not taken verbatim; "99" comes back as Lift's maximum of 12. Unknown
    // words, empty text, "nan" and the unknown id 99 must all be refused.
    const Typed typed[] = {
        { driveId, "3", true, 3.0 },       { driveId, " -4.04 dB ", true, -4.0 }, { driveId, "99", true, 12.0 },
        { mixId, "40 %", true, 40.0 },     { modeId, "mod", true, 1.0 },          { modeId, "0", true, 0.0 },
        { bypassId, "ON", true, 1.0 },     { driveId, "loud", false, 0.0 },       { driveId, "", false, 0.0 },
        { modeId, "Tape", false, 0.0 },    { mixId, "nan", false, 0.0 },          { 99, "1", false, 0.0 },
    };
    for (const auto& t : typed)
    {
        double value = -99.0;
        // The value is compared only for accepted text; a refusal just has to return false.
        EXPECT_EQ (clap.host.params->text_to_value (clap.plugin(), t.id, t.text, &value), t.taken) << "\"" << t.text << "\"";
        if (t.taken)
            EXPECT_EQ (value, t.value) << "\"" << t.text << "\"";
    }
}

TEST (ClapModule, FlushWhileInactiveSetsTheValuesAndTheStateIsTheProcessorsBlock)
{
    Clap clap;
    // No activate has been called, so flush applies these values without any audio being
    // processed.
    clap.host.flush ({ { 0, driveId, 4.0 }, { 0, mixId, 65.0 }, { 0, modeId, 1.0 }, { 0, outputId, -1.5 } });
    EXPECT_EQ (clap.host.value (driveId), 4.0);
    EXPECT_EQ (clap.host.value (mixId), 65.0);
    EXPECT_EQ (clap.host.value (modeId), 1.0);
    EXPECT_EQ (clap.host.value (outputId), -1.5);

    // The same bytes as the VST3 saves for the same settings.
    const auto expected = stateOf ([] (HalcyraAudioProcessor& p) {
        setPlain (p.driveParam, 4.0f);
        setPlain (p.mixParam, 65.0f);
        setPlain (p.modeParam, 1.0f);
        setPlain (p.outputParam, -1.5f);
    });
    // The module's saved state must be byte-identical to the processor's state after the same four
    // edits.
    EXPECT_EQ (clap.host.saveState(), expected);
    EXPECT_EQ (clap.host.reentrantCalls.load(), 0) << clap.host.reentrantCallNames;
}

TEST (ClapModule, AStateRoundTripsThroughAStreamReadAFewBytesAtATime)
{
    const auto saved = stateOf ([] (HalcyraAudioProcessor& p) {
        setPlain (p.driveParam, -2.5f);
        setPlain (p.mixParam, 35.0f);
        setPlain (p.modeParam, 1.0f);
        // The preset index and oversampling factor are not among the module's parameters, but they
        // are in the state, so comparing the re-saved bytes checks that they survive too.
        p.presetIndex = 6;
        p.setOversampling (2);
    });
    // Chunks of 1 and 3 bytes force the reader to build the block from many short reads, splitting
    // the header and the text at odd points.
    for (size_t chunk : { (size_t) 1, (size_t) 3, (size_t) 4096 })
    {
        Clap clap;
        ASSERT_TRUE (clap.host.loadState (saved, chunk)) << chunk;
        EXPECT_EQ (clap.host.value (driveId), -2.5);
        EXPECT_EQ (clap.host.value (mixId), 35.0);
        EXPECT_EQ (clap.host.value (modeId), 1.0);
        EXPECT_EQ (clap.host.saveState(), saved) << chunk;
        EXPECT_EQ (clap.host.reentrantCalls.load(), 0) << clap.host.reentrantCallNames;
    }
}

TEST (ClapModule, AutomationInsideABlockTakesEffectAtItsFrameAtEveryBlockSize)
{
    const auto in = testSignal (8192);
    // Blend, Output, Mode and Bypass settle sample by sample, whatever the
    // blocks: the same sound at every block size.
    const std::vector<ClapHost::ParamEvent> automation = {
        { 1000, mixId, 90.0 }, { 2345, outputId, -3.0 }, { 3001, modeId, 1.0 }, { 5555, bypassId, 1.0 }, { 6789, bypassId, 0.0 }
    };
    // Lift moves the air shelf too, whose gain follows at each block's start
    // (by design, in every face): its change is held to its frame only.
    const std::vector<ClapHost::ParamEvent> lift = { { 1000, driveId, 6.0 } };

    // The reference is rendered without events in whole 4096-frame blocks.
    Stereo unautomated, first;
    {
        Clap clap;
        ASSERT_TRUE (clap.host.activate (rate, 4096));
        unautomated = render (clap.host, in, 4096);
    }
    for (uint32_t block : { 4096u, 512u, 100u, 32u, 1u })
    {
        for (const auto* events : { &automation, &lift })
        {
            Clap clap;
            ASSERT_TRUE (clap.host.activate (rate, 4096));
            const auto out = render (clap.host, in, block, *events);
            // Before the first change the sound is untouched by it, although
            // the change arrives in the event list of a block that starts earlier.
            for (size_t i = 0; i < 1000; ++i)
                ASSERT_EQ (out.left[i], unautomated.left[i]) << "block " << block << ", frame " << i;
            // Each event list must change the output audibly somewhere after frame 1000.
            EXPECT_GT (largestDifference (out, unautomated), 1.0e-3) << "block " << block;
            if (events == &automation)
            {
                // The first automated render, at 4096-frame blocks, becomes the reference that
                // every smaller block size must match to within 1e-6.
                if (first.left.empty())
                    first = out;
                EXPECT_LE (largestDifference (out, first), 1.0e-6) << "block " << block;
                // The last Blend event leaves the parameter at 90 once processing ends.
                EXPECT_EQ (clap.host.value (mixId), 90.0);
            }
        }
    }
}

TEST (ClapModule, LatencyFollowsTheFactorAndTheBypassDelaysAClickByExactlyThat)
{
    // Each oversampling factor paired with the latency in samples the module must report for it.
    const std::pair<int, uint32_t> factors[] = { { 1, 0u }, { 2, 63u }, { 4, 70u }, { 8, 72u } };
    for (const auto& [factor, latency] : factors)
    {
        Clap clap;
        const auto state = stateOf ([f = factor] (HalcyraAudioProcessor& p) {
            p.setOversampling (f);
            // With bypass on, the click must come out at its original amplitude, only delayed by
            // the reported latency.
            p.bypassParam->setValueNotifyingHost (1.0f);
        });
        ASSERT_TRUE (clap.host.loadState (state, 7));
        ASSERT_TRUE (clap.host.activate (rate, 256));
        EXPECT_EQ (clap.host.latency->get (clap.plugin()), latency) << "x" << factor;

        Stereo click { std::vector<float> (2048), std::vector<float> (2048) };
        click.left[100] = click.right[100] = 0.5f;
        const auto out = render (clap.host, click, 256);
        size_t at = 0;
        // Finds the first non-zero left sample; with a latency of 63 the click at frame 100 should
        // appear at frame 163.
        while (at < out.left.size() && out.left[at] == 0.0f)
            ++at;
        EXPECT_EQ (at, 100 + latency) << "x" << factor;
        if (at < out.left.size())
            EXPECT_EQ (out.left[at], 0.5f) << "x" << factor;
        EXPECT_EQ (clap.host.reentrantCalls.load(), 0) << clap.host.reentrantCallNames;
    }
}

TEST (ClapModule, ARestoreWhileActiveAsksForARestartAfterwardsNeverDuringIt)
{
    Clap clap;
    ASSERT_TRUE (clap.host.activate (rate, 512));
    EXPECT_EQ (clap.host.latency->get (clap.plugin()), 0u);
    const auto x4 = stateOf ([] (HalcyraAudioProcessor& p) {
        p.setOversampling (4);
        setPlain (p.driveParam, 3.0f);
    });
    // The state with factor 4 is loaded while the plug-in is active, so the new latency cannot
    // take effect until a restart.
    ASSERT_TRUE (clap.host.loadState (x4, 5));
    EXPECT_EQ (clap.host.reentrantCalls.load(), 0) << clap.host.reentrantCallNames;

    // The news comes from the plug-in's message thread, then from the host's
    // main thread when the host calls back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    // Polls idle for up to ten seconds until both a restart request and a rescan have been
    // counted.
    while ((clap.host.restartRequests.load() == 0 || clap.host.rescans.load() == 0)
           && std::chrono::steady_clock::now() < deadline)
    {
        clap.host.idle();
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    EXPECT_GE (clap.host.restartRequests.load(), 1);
    EXPECT_GE (clap.host.rescans.load(), 1);
    EXPECT_EQ (clap.host.reentrantCalls.load(), 0) << clap.host.reentrantCallNames;

    // The host restarts the plug-in: the new latency holds from then.
    clap.host.deactivate();
    ASSERT_TRUE (clap.host.activate (rate, 512));
    // Matches the latency expected for factor 4 in the table of the latency test.
    EXPECT_EQ (clap.host.latency->get (clap.plugin()), 70u);
}

TEST (ClapModule, HostileStatesAreRefusedAndChangeNothing)
{
    const auto valid = stateOf ([] (HalcyraAudioProcessor& p) { setPlain (p.driveParam, 5.0f); });
    std::string deep;
    // 100000 opening tags that are never closed.
    for (int i = 0; i < 100000; ++i)
        deep += "<PARAMS>";
    std::vector<uint8_t> noise (3000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = (uint8_t) ((i * 2654435761u) >> 13);

    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        { "nothing", {} },
        { "noise", noise },
        { "half a state", std::vector<uint8_t> (valid.begin(), valid.begin() + (long) valid.size() / 2) },
        { "nested 100000 deep", blockOf (deep) },
        { "another root", blockOf ("<OTHER><PARAM id=\"drive\" value=\"9\"/></OTHER>") },
        { "a repeated attribute", blockOf ("<PARAMS><PARAM id=\"drive\" value=\"1\" value=\"9\"/></PARAMS>") },
        { "larger than any state", blockOf ("<PARAMS>" + std::string (3 << 20, ' ') + "</PARAMS>") },
    };

    Clap clap;
    // Lift is moved away from its default first, so a state that was even partly applied would
    // show in its value.
    clap.host.flush ({ { 0, driveId, -7.0 } });
    ASSERT_TRUE (clap.host.activate (rate, 256));
    for (const auto& c : cases)
    {
        // Each case is read three bytes at a time and must be refused with Lift left at -7.
        EXPECT_FALSE (clap.host.loadState (c.bytes, 3)) << c.what;
        EXPECT_EQ (clap.host.value (driveId), -7.0) << c.what;
    }
    // A valid state from a stream that fails partway must also be refused and change nothing.
    EXPECT_FALSE (clap.host.loadFailingState (valid, 10)) << "a stream that fails midway";
    EXPECT_EQ (clap.host.value (driveId), -7.0);

    // Still playing, and finite.
    const auto out = render (clap.host, testSignal (1024), 256);
    for (float v : out.left)
        ASSERT_TRUE (std::isfinite (v));
}

#if KESTRILL_COUNTS_ALLOCATIONS
TEST (ClapModule, ProcessNeitherAllocatesNorLocks)
{
    for (int factor : { 1, 2, 4, 8 })
    {
        Clap clap;
        // loadState is called without a chunk size here, so the host's default read size is used.
        ASSERT_TRUE (clap.host.loadState (stateOf ([factor] (HalcyraAudioProcessor& p) { p.setOversampling (factor); })));
        ASSERT_TRUE (clap.host.activate (rate, 512));
        const auto in = testSignal (512);
        std::vector<float> outL (512), outR (512);
        long allocations = 0, locks = 0;
        for (int block = 0; block < 40; ++block)
        {
            // Automation inside the block, the bypass toggled now and then.
            const std::vector<ClapHost::ParamEvent> events = {
                { 17, driveId, (double) (block % 13) - 6.0 },
                { 200, mixId, (double) (block * 7 % 100) },
                { 400, bypassId, block % 8 == 5 ? 1.0 : 0.0 },
            };
            // Counting covers only this scope, so building the event list above is not counted,
            // only the process call.
            AllocationCounter::ScopedCount count;
            clap.host.process (in.left.data(), in.right.data(), outL.data(), outR.data(), 512, events);
            allocations += count.counts().allocations;
            locks += count.counts().locks;
        }
        EXPECT_EQ (allocations, 0) << "x" << factor;
        EXPECT_EQ (locks, 0) << "x" << factor;
    }
}
#endif
