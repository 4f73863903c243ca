// KESTRILL Live as hosts see it: the built bundle loaded through lilv, the LV2
// host library, and compared with the plug-in's processor, which the renderer
// and the VST3 run.
#include "../processor/AllocationCounter.h"
#include "../processor/Smoothness.h"
#include "live/LivePlugin.h"
#include "processor/Presets.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>
// The system's lilv, by its full path: the framework's include directories
// carry a copy of their own.
#include <lilv-0/lilv/lilv.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The variant is told apart by comparing the URI's text with monoUri, so LiveHost and the tests
// treat every URI other than the mono one as the stereo variant.
constexpr const char* stereoUri = KESTRILL_LIVE_STEREO_URI;
constexpr const char* monoUri = KESTRILL_LIVE_MONO_URI;
// These feed control ports and sample rates with values that are not finite, which the plug-in has
// to reject.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The bundle as a host finds it: lilv reads its Turtle and loads its binary.
struct Bundle
{
    // The world is created in the member initializer, before the constructor body loads the bundle
    // into it. Every plug-in and instance the tests get from it belongs to it and is gone once the
    // destructor frees the world.
    LilvWorld* world = lilv_world_new();

    Bundle()
    {
        // The bundle is a directory, so its file URI has to end in a slash.
        LilvNode* dir = lilv_new_file_uri (world, nullptr, KESTRILL_LIVE_BUNDLE "/");
        lilv_world_load_bundle (world, dir);
        lilv_node_free (dir);
    }
    ~Bundle() { lilv_world_free (world); }

    const LilvPlugin* plugin (const char* uri) const
    {
        LilvNode* node = lilv_new_uri (world, uri);
        // The plug-in belongs to the world and stays usable while the Bundle lives; it is null
        // when the bundle holds no plug-in with this URI, which the tests check with ASSERT_NE or
        // valid().
        const LilvPlugin* p = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
        lilv_node_free (node);
        return p;
    }

    // The caller owns the returned node and has to free it, as the tests do at their end.
    LilvNode* uri (const char* text) const { return lilv_new_uri (world, text); }
};

// A function-local static builds one world on first use and shares it with every test in the
// process, so the bundle's Turtle is read and its binary loaded only once; it is destroyed at
// exit.
const Bundle& bundle()
{
    static const Bundle b;
    return b;
}

// The settings as plain values, the same for both sides.
struct Settings
{
    // A default Settings is what the tests call defaults: processing on, mode 0, drive 0 dB, mix
    // 50 %, output 0 dB, at 1x.
    bool bypass = false;
    float mode = 0.0f, drive = 0.0f, mix = 50.0f, output = 0.0f;
    // The factor reaches the LV2 as a float on its oversampling port and the processor through
    // setOversampling.
    int oversampling = 1;
};

// One instance of the LV2, driven through its descriptor as a host drives it.
class LiveHost
{
public:
    // Members are built in declaration order: oversampling, latency, channels, then instance, so
    // channels is already known when the body connects the channel-dependent ports. If
    // instantiation fails, for example for a rate that is not a finite positive number, instance
    // stays null and the body returns before connecting anything; valid() reports that.
    LiveHost (const char* uri, double rate)
        : channels (uri == std::string (monoUri) ? 1 : 2),
          instance (lilv_plugin_instantiate (bundle().plugin (uri), rate, nullptr))
    {
        if (instance == nullptr)
            return;
        // Control ports are 0 to numControls - 1, each tied to its slot in controls. The
        // oversampling and latency ports come after the audio ports, so their indices depend on
        // the channel count.
        for (uint32_t port = 0; port < LivePlugin::numControls; ++port)
            lilv_instance_connect_port (instance, port, &controls[port]);
        lilv_instance_connect_port (instance, LivePlugin::oversamplingPort (channels), &oversampling);
        lilv_instance_connect_port (instance, LivePlugin::latencyPort (channels), &latency);
        // Writing default Settings before activation means the first run reads defined values,
        // with enabled at 1.
        set ({});
        lilv_instance_activate (instance);
    }

    // Only an instance that was created is deactivated and freed, and deactivation comes before
    // freeing.
    ~LiveHost()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool valid() const { return instance != nullptr; }

    // This writes only the host-side memory the ports point at; the plug-in reads it on its next
    // run. lv2:enabled is 1 while processing, so bypass true writes 0.
    void set (const Settings& s)
    {
        controls[LivePlugin::enabled] = s.bypass ? 0.0f : 1.0f;
        controls[LivePlugin::mode] = s.mode;
        controls[LivePlugin::drive] = s.drive;
        controls[LivePlugin::mix] = s.mix;
        controls[LivePlugin::output] = s.output;
        oversampling = (float) s.oversampling;
    }

    // Returning a reference lets a test write values that set never writes, such as NaN, straight
    // into a port's memory.
    float& control (LivePlugin::Port port) { return controls[port]; }
    float oversampling = 1.0f;
    // Starts at -1, a value no latency in samples can take, so a comparison with a real latency
    // fails unless a run has written the port.
    float latency = -1.0f; // written by the plug-in

    // Runs one block; the host's buffers: separate, in place, or in place
    // crosswise (each output on the other channel's input buffer).
    enum class Buffers { separate, inPlace, crossed };
    // The inputs are copied into a and b first, so the plug-in always reads host-owned buffers,
    // and the in-place modes can overwrite them without touching the caller's input, which
    // renderBoth hands to the processor afterwards. In separate mode the plug-in writes straight
    // into out; in the other modes it writes into a or b, which are then copied to out.
    void run (const float* const* in, float* const* out, int n, Buffers buffers = Buffers::separate)
    {
        // For mono, b stays empty and its data() is never handed to a port.
        std::vector<float> a (in[0], in[0] + n), b (channels > 1 ? std::vector<float> (in[1], in[1] + n) : std::vector<float>());
        float* inputs[2] = { a.data(), b.data() };
        float* outputs[2] = { out[0], channels > 1 ? out[1] : nullptr };
        if (buffers == Buffers::inPlace)
            outputs[0] = a.data(), outputs[1] = b.data();
        if (buffers == Buffers::crossed)
            outputs[0] = b.data(), outputs[1] = a.data();
        // Mono has no other channel to cross into, so crossed falls back to in place.
        if (buffers == Buffers::crossed && channels == 1)
            outputs[0] = a.data();

        connectAudio (inputs, outputs);
        lilv_instance_run (instance, (uint32_t) n);
        // In separate mode outputs[ch] equals out[ch], so nothing is copied.
        for (int ch = 0; ch < channels; ++ch)
            if (outputs[ch] != out[ch])
                std::memcpy (out[ch], outputs[ch], sizeof (float) * (size_t) n);
    }

    // Inputs take ports firstAudioPort to firstAudioPort + c - 1 and outputs the next c ports, the
    // order PortsAreTheProcessorsParameters checks.
    void connectAudio (float* const* inputs, float* const* outputs)
    {
        const auto c = (uint32_t) channels;
        for (uint32_t ch = 0; ch < c; ++ch)
        {
            lilv_instance_connect_port (instance, LivePlugin::firstAudioPort + ch, inputs[ch]);
            lilv_instance_connect_port (instance, LivePlugin::firstAudioPort + c + ch, outputs[ch]);
        }
    }

    // Tests use this to drive lilv directly: runs of zero frames, deactivation and reactivation,
    // and the raw descriptor.
    LilvInstance* raw() { return instance; }

    const int channels;

private:
    LilvInstance* instance;
    float controls[LivePlugin::numControls] {};
};

// The processor with the same settings, set as the renderer sets them.
class ProcessorHost
{
public:
    // The bus layout matches the LV2 variant, mono or stereo, and setBusesLayout has to accept it.
    // The settings are applied before the rate is set and before prepareToPlay.
    ProcessorHost (int numChannels, double rate, const Settings& s) : channels (numChannels)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        EXPECT_TRUE (p.setBusesLayout (layout));
        apply (s);
        p.setRateAndBufferSizeDetails (rate, 512);
        p.prepareToPlay (rate, 512);
    }

    void apply (const Settings& s)
    {
        // JUCE's convertTo0to1 clamps its result to 0..1, so out-of-range settings such as drive
        // 30 reach the processor clamped; the LV2 has to clamp them the same way for the bit
        // comparisons to hold.
        const auto plain = [] (juce::RangedAudioParameter* param, float v) { param->setValueNotifyingHost (param->convertTo0to1 (v)); };
        // The processor's bypass parameter is 1 when bypassed, the reverse of lv2:enabled.
        plain (p.bypassParam, s.bypass ? 1.0f : 0.0f);
        plain (p.modeParam, s.mode);
        plain (p.driveParam, s.drive);
        plain (p.mixParam, s.mix);
        plain (p.outputParam, s.output);
        p.setOversampling (s.oversampling);
    }

    // Each block is copied into a buffer the size of the block, processed with an empty MIDI
    // buffer, and copied back out.
    void run (const float* const* in, float* const* out, int n)
    {
        juce::AudioBuffer<float> buffer (channels, n);
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, in[ch], n);
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < channels; ++ch)
            std::memcpy (out[ch], buffer.getReadPointer (ch), sizeof (float) * (size_t) n);
    }

    const int channels;
    HalcyraAudioProcessor p;
    juce::MidiBuffer midi;
};

// Speech-like test material: noise bursts and tones, quiet and loud, with
// silence between.
std::vector<float> material (int n, double rate, unsigned seed)
{
    // State and output depend only on n, rate and seed, so the same call always yields the same
    // samples.
    std::vector<float> x ((size_t) n);
    unsigned state = seed;
    for (int i = 0; i < n; ++i)
    {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits of a 32-bit linear congruential step, divided by 2^23, give 0 to just
        // under 2; subtracting 1 gives noise in [-1, 1).
        const double noise = (double) (state >> 8) / 8388608.0 - 1.0;
        const double t = i / rate;
        // Within each 0.4 s period the sound is on for 0.25 s and silent for 0.15 s; a 1.2 s cycle
        // makes the on phases quiet (0.03) for 0.6 s and loud (0.5) for 0.6 s. At t = 0.7 s,
        // fmod(t, 0.4) = 0.3 is past 0.25, so silence; at t = 0.85 s it is 0.05 and fmod(t, 1.2) =
        // 0.85, so loud.
        const double envelope = std::fmod (t, 0.4) < 0.25 ? (std::fmod (t, 1.2) < 0.6 ? 0.03 : 0.5) : 0.0;
        // A 180 Hz sine at 0.6 plus noise at 0.3 peaks below 0.9 times the envelope, under 0.45 in
        // loud parts.
        x[(size_t) i] = (float) (envelope * (0.6 * std::sin (2.0 * M_PI * 180.0 * t) + 0.3 * noise));
    }
    return x;
}

struct Signal
{
    std::vector<std::vector<float>> data;
    // Points at sample offset in channel ch, so each block hands a window of the whole signal to
    // the hosts.
    const float* ptr (int ch, int offset) const { return data[(size_t) ch].data() + offset; }
    float* ptr (int ch, int offset) { return data[(size_t) ch].data() + offset; }
};

// Channel ch uses seed 7 + ch, so the channels differ, and the same arguments always rebuild the
// same signal; SameBitsAsTheProcessor depends on that to compare the output with the input it was
// fed.
Signal input (int channels, int n, double rate)
{
    Signal s;
    for (int ch = 0; ch < channels; ++ch)
        s.data.push_back (material (n, rate, 7u + (unsigned) ch));
    return s;
}

Signal silence (int channels, int n)
{
    // Channels of n zero samples, which the renders then overwrite block by block.
    return { std::vector<std::vector<float>> ((size_t) channels, std::vector<float> ((size_t) n)) };
}

// memcmp compares bits, so 0 and -0 or two NaN patterns count as different. b needs at least as
// many channels and samples as a.
bool sameBits (const Signal& a, const Signal& b)
{
    for (size_t ch = 0; ch < a.data.size(); ++ch)
        if (std::memcmp (a.data[ch].data(), b.data[ch].data(), a.data[ch].size() * sizeof (float)) != 0)
            return false;
    return true;
}

// A settings change at the start of a block, as automation arrives.
struct Change
{
    // Applied before the first block that starts at or after this sample, so a change that falls
    // inside a block takes effect at the next block's start.
    int atSample;
    Settings settings;
};

struct Rendering
{
    const char* what;
    const char* uri;
    double rate;
    // The sizes repeat in a cycle. With {17, 500, 1, 1024, 64} and 48000 samples, 29 cycles of
    // 1606 reach 46574; then 17, 500 and 1 reach 47092, and the 1024 is cut to the 908 samples
    // that remain.
    std::vector<int> blocks; // block sizes, repeated
    Settings start;
    std::vector<Change> changes;
    LiveHost::Buffers buffers = LiveHost::Buffers::separate;
};

// Renders n samples through the LV2 and through the processor, block by block
// with the same block sizes and the same changes.
void renderBoth (const Rendering& r, int n, Signal& live, Signal& processor)
{
    // An ASSERT in a void function returns only from renderBoth, leaving live and processor as
    // they are for the caller's checks.
    LiveHost lv2 (r.uri, r.rate);
    ASSERT_TRUE (lv2.valid());
    const int channels = lv2.channels;
    // The processor is given the LV2 variant's channel count and the starting settings at
    // construction; the LV2, whose constructor wrote the defaults, gets them on the next line.
    ProcessorHost proc (channels, r.rate, r.start);
    lv2.set (r.start);

    const auto in = input (channels, n, r.rate);
    live = silence (channels, n);
    processor = silence (channels, n);

    size_t nextChange = 0, nextBlock = 0;
    for (int pos = 0; pos < n;)
    {
        const int size = std::min (r.blocks[nextBlock++ % r.blocks.size()], n - pos);
        // A while loop, so every change due by this block is applied in order and the last one
        // wins.
        while (nextChange < r.changes.size() && r.changes[nextChange].atSample <= pos)
        {
            lv2.set (r.changes[nextChange].settings);
            proc.apply (r.changes[nextChange].settings);
            ++nextChange;
        }
        // A mono render passes nullptr for the second channel, which neither host reads.
        const float* ins[2] = { in.ptr (0, pos), channels > 1 ? in.ptr (1, pos) : nullptr };
        float* liveOut[2] = { live.ptr (0, pos), channels > 1 ? live.ptr (1, pos) : nullptr };
        float* procOut[2] = { processor.ptr (0, pos), channels > 1 ? processor.ptr (1, pos) : nullptr };
        // Both hosts get the same input pointers. LiveHost copies its inputs, so even the in-place
        // modes leave them intact for the processor.
        lv2.run (ins, liveOut, size, r.buffers);
        proc.run (ins, procOut, size);
        pos += size;
    }
}
} // namespace

// The default-constructed processor supplies every parameter's ID, name, range, default and
// choices for comparison with the Turtle.
TEST (LiveLv2, PortsAreTheProcessorsParameters)
{
    const HalcyraAudioProcessor reference;
    const Bundle& b = bundle();
    // These nodes are owned here and freed after the loop.
    LilvNode* enabledDesignation = b.uri (LILV_NS_LV2 "enabled");
    LilvNode* enumeration = b.uri (LILV_NS_LV2 "enumeration");
    LilvNode* integer = b.uri (LILV_NS_LV2 "integer");
    LilvNode* toggled = b.uri (LILV_NS_LV2 "toggled");
    LilvNode* hardRt = b.uri (LILV_NS_LV2 "hardRTCapable");
    LilvNode* unitProperty = b.uri ("http://lv2plug.in/ns/extensions/units#unit");
    LilvNode* audioClass = b.uri (LILV_URI_AUDIO_PORT);
    LilvNode* inputClass = b.uri (LILV_URI_INPUT_PORT);

    for (const char* uri : { stereoUri, monoUri })
    {
        SCOPED_TRACE (uri);
        const LilvPlugin* plugin = b.plugin (uri);
        ASSERT_NE (plugin, nullptr);
        const int channels = uri == std::string (monoUri) ? 1 : 2;
        // The port count depends on the channel count, since there is one audio input and output
        // per channel.
        ASSERT_EQ (lilv_plugin_get_num_ports (plugin), LivePlugin::numPorts (channels));
        EXPECT_TRUE (lilv_plugin_has_feature (plugin, hardRt));
        LilvNodes* required = lilv_plugin_get_required_features (plugin);
        // With no required features, a host can instantiate with no features at all, as LiveHost
        // does by passing nullptr.
        EXPECT_EQ (lilv_nodes_size (required), 0u); // no host feature needed
        lilv_nodes_free (required);
        ASSERT_TRUE (lilv_plugin_has_latency (plugin));
        // The latency port is the one lilv reports as the plug-in's latency port.
        EXPECT_EQ (lilv_plugin_get_latency_port_index (plugin), LivePlugin::latencyPort (channels));

        const auto port = [&] (uint32_t index) { return lilv_plugin_get_port_by_index (plugin, index); };
        const auto symbol = [&] (uint32_t index) { return std::string (lilv_node_as_string (lilv_port_get_symbol (plugin, port (index)))); };
        // lilv hands back default, minimum and maximum as nodes the caller owns; they are read as
        // floats in that order and freed.
        const auto range = [&] (uint32_t index) {
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range (plugin, port (index), &def, &min, &max);
            std::array<float, 3> r { lilv_node_as_float (def), lilv_node_as_float (min), lilv_node_as_float (max) };
            lilv_node_free (def), lilv_node_free (min), lilv_node_free (max);
            return r;
        };
        const auto unit = [&] (uint32_t index) {
            LilvNodes* units = lilv_port_get_value (plugin, port (index), unitProperty);
            // A port without a unit gives an empty string.
            std::string u = units != nullptr ? lilv_node_as_uri (lilv_nodes_get_first (units)) : "";
            lilv_nodes_free (units);
            return u;
        };

        // Bypass: lv2:enabled, a toggle that starts processing.
        EXPECT_EQ (symbol (LivePlugin::enabled), "enabled");
        // A host finds its bypass control through this designation on an input port, and it has to
        // be the enabled port itself.
        EXPECT_EQ (lilv_plugin_get_port_by_designation (plugin, inputClass, enabledDesignation), port (LivePlugin::enabled));
        EXPECT_TRUE (lilv_port_has_property (plugin, port (LivePlugin::enabled), toggled));
        // Default 1 means the plug-in starts processing.
        EXPECT_EQ (range (LivePlugin::enabled), (std::array<float, 3> { 1.0f, 0.0f, 1.0f }));

        // Mode: an integer enumeration of the processor's choices.
        EXPECT_EQ (symbol (LivePlugin::mode), reference.modeParam->paramID.toStdString());
        EXPECT_TRUE (lilv_port_has_property (plugin, port (LivePlugin::mode), enumeration));
        EXPECT_TRUE (lilv_port_has_property (plugin, port (LivePlugin::mode), integer));
        EXPECT_EQ (range (LivePlugin::mode), (std::array<float, 3> { 0.0f, 0.0f, 1.0f }));
        LilvScalePoints* points = lilv_port_get_scale_points (plugin, port (LivePlugin::mode));
        ASSERT_EQ (lilv_scale_points_size (points), 2u);
        // Each scale point's value is taken as an index into the processor's choices, and its
        // label has to match that choice's text.
        LILV_FOREACH (scale_points, i, points)
        {
            const LilvScalePoint* point = lilv_scale_points_get (points, i);
            const int value = (int) lilv_node_as_float (lilv_scale_point_get_value (point));
            EXPECT_EQ (juce::String (lilv_node_as_string (lilv_scale_point_get_label (point))), reference.modeParam->choices[value]);
        }
        lilv_scale_points_free (points);

        // Lift, Blend and Output: names, ranges, defaults and units.
        struct Expected { LivePlugin::Port index; juce::AudioParameterFloat* param; const char* unit; };
        for (const auto& e : { Expected { LivePlugin::drive, reference.driveParam, "http://lv2plug.in/ns/extensions/units#db" },
                               Expected { LivePlugin::mix, reference.mixParam, "http://lv2plug.in/ns/extensions/units#pc" },
                               Expected { LivePlugin::output, reference.outputParam, "http://lv2plug.in/ns/extensions/units#db" } })
        {
            SCOPED_TRACE (e.param->paramID);
            EXPECT_EQ (symbol (e.index), e.param->paramID.toStdString());
            LilvNode* name = lilv_port_get_name (plugin, port (e.index));
            // getName(64) gives the parameter's name cut to at most 64 characters.
            EXPECT_EQ (juce::String (lilv_node_as_string (name)), e.param->getName (64));
            lilv_node_free (name);
            const auto& r = e.param->getNormalisableRange();
            // The default is compared in plain units: the normalised default, fetched through the
            // base class, is converted back with the parameter's own range. The comparison is
            // exact, so the Turtle's numbers have to give the same floats.
            EXPECT_EQ (range (e.index), (std::array<float, 3> { e.param->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (e.param)->getDefaultValue()), r.start, r.end }));
            EXPECT_EQ (unit (e.index), e.unit);
        }

        // Then the audio ports, inputs before outputs.
        for (uint32_t i = LivePlugin::firstAudioPort; i < LivePlugin::oversamplingPort (channels); ++i)
        {
            EXPECT_TRUE (lilv_port_is_a (plugin, port (i), audioClass)) << i;
            EXPECT_EQ (lilv_port_is_a (plugin, port (i), inputClass), i < LivePlugin::firstAudioPort + (uint32_t) channels) << i;
        }

        // Then oversampling: an integer enumeration of the oversampler's
        // factors, off by default; the latency port follows it.
        const auto oversampling = LivePlugin::oversamplingPort (channels);
        EXPECT_EQ (symbol (oversampling), "oversampling");
        EXPECT_TRUE (lilv_port_is_a (plugin, port (oversampling), inputClass));
        EXPECT_TRUE (lilv_port_has_property (plugin, port (oversampling), enumeration));
        // Default and minimum 1, maximum the largest factor.
        EXPECT_EQ (range (oversampling), (std::array<float, 3> { 1.0f, 1.0f, (float) Oversampler::factors.back() }));
        LilvScalePoints* factors = lilv_port_get_scale_points (plugin, port (oversampling));
        std::vector<int> values;
        LILV_FOREACH (scale_points, i, factors)
            values.push_back ((int) lilv_node_as_float (lilv_scale_point_get_value (lilv_scale_points_get (factors, i))));
        lilv_scale_points_free (factors);
        // The values are sorted and compared with Oversampler::factors as it stands, so that list
        // must be in ascending order for this to pass.
        std::sort (values.begin(), values.end());
        EXPECT_EQ (values, std::vector<int> (Oversampler::factors.begin(), Oversampler::factors.end()));
        EXPECT_EQ (symbol (LivePlugin::latencyPort (channels)), "latency");
    }

    for (LilvNode* n : { enabledDesignation, enumeration, integer, toggled, hardRt, unitProperty, audioClass, inputClass })
        lilv_node_free (n);
}

TEST (LiveLv2, SameBitsAsTheProcessor)
{
    // Takes Settings by value, so it returns a copy with only the factor changed.
    const auto withFactor = [] (Settings s, int factor) { s.oversampling = factor; return s; };
    const Settings defaults;
    const Settings liftedMod { false, 1.0f, 9.0f, 80.0f, -2.0f };
    const Settings oddValues { false, 0.7f, 3.14159f, 33.33f, 0.05f };
    // Every value lies outside its range, so only clamping on both sides keeps the outputs equal.
    const Settings outOfRange { false, 3.0f, 30.0f, 150.0f, -40.0f };
    const Settings bypassed { true, 1.0f, 4.0f, 65.0f, 0.0f };
    const Settings dry { false, 0.0f, 2.0f, 0.0f, 3.0f };

    // Each run gives its block sizes, starting settings, changes and buffer mode; the last run
    // expects the LV2 at 96 kHz, asked for 8x, to match the processor given the same request.
    const Rendering runs[] = {
        { "defaults, 512", stereoUri, 48000.0, { 512 }, defaults, {} },
        { "lv2apply's one frame at a time", stereoUri, 48000.0, { 1 }, liftedMod, {} },
        { "mono, one frame at a time", monoUri, 48000.0, { 1 }, liftedMod, {} },
        { "automation at odd block sizes", stereoUri, 44100.0, { 17, 500, 1, 1024, 64 }, defaults,
          { { 3000, liftedMod }, { 9000, oddValues }, { 20000, bypassed }, { 26000, liftedMod }, { 30000, dry }, { 40000, defaults } } },
        { "mono automation", monoUri, 96000.0, { 256, 33 }, oddValues, { { 10000, liftedMod }, { 25000, outOfRange } } },
        { "out of range, clamped", stereoUri, 48000.0, { 128 }, outOfRange, {} },
        { "a low rate", stereoUri, 22050.0, { 200 }, liftedMod, {} },
        { "in-place buffers", stereoUri, 48000.0, { 480 }, liftedMod, { { 20000, oddValues } }, LiveHost::Buffers::inPlace },
        { "crossed in-place buffers", stereoUri, 48000.0, { 480 }, liftedMod, {}, LiveHost::Buffers::crossed },
        { "mono in place", monoUri, 48000.0, { 480 }, liftedMod, {}, LiveHost::Buffers::inPlace },
        { "4x, one frame at a time", stereoUri, 48000.0, { 1 }, withFactor (liftedMod, 4), {} },
        { "mono 2x in place", monoUri, 44100.0, { 480 }, withFactor (oddValues, 2), {}, LiveHost::Buffers::inPlace },
        { "factors and bypass changing at odd block sizes", stereoUri, 48000.0, { 17, 500, 1, 1024, 64 }, withFactor (liftedMod, 2),
          { { 6000, withFactor (liftedMod, 8) }, { 15000, withFactor (bypassed, 8) }, { 22000, withFactor (oddValues, 4) },
            { 30000, liftedMod }, { 38000, withFactor (dry, 2) } } },
        { "8x at 96 kHz runs as 4x", stereoUri, 96000.0, { 256 }, withFactor (liftedMod, 8), {} },
    };

    for (const auto& r : runs)
    {
        SCOPED_TRACE (r.what);
        Signal live, processor;
        // Every run renders 48000 samples, whatever its rate.
        renderBoth (r, 48000, live, processor);
        EXPECT_TRUE (sameBits (live, processor));
        // input rebuilds exactly what renderBoth fed in, so this check fails if the LV2 passed the
        // signal through untouched.
        EXPECT_FALSE (sameBits (live, input ((int) live.data.size(), 48000, r.rate))) << "the effect did nothing";
    }
}

TEST (LiveLv2, EveryFactoryPresetSoundsAsInThePlugin)
{
    const Bundle& b = bundle();
    LilvNode* presetClass = b.uri ("http://lv2plug.in/ns/ext/presets#Preset");
    LilvNode* portProperty = b.uri (LILV_NS_LV2 "port");
    LilvNode* symbolProperty = b.uri (LILV_NS_LV2 "symbol");
    LilvNode* valueProperty = b.uri ("http://lv2plug.in/ns/ext/presets#value");
    LilvNode* labelProperty = b.uri (LILV_NS_RDFS "label");

    for (const char* uri : { stereoUri, monoUri })
    {
        const LilvPlugin* plugin = b.plugin (uri);
        // Presets are the resources related to the plug-in with the preset class.
        LilvNodes* presets = lilv_plugin_get_related (plugin, presetClass);
        std::vector<int> found;
        LILV_FOREACH (nodes, i, presets)
        {
            const LilvNode* preset = lilv_nodes_get (presets, i);
            // Loads the files that describe this preset, so its label and port values are in the
            // world before they are queried.
            lilv_world_load_resource (b.world, preset);
            LilvNode* label = lilv_world_get (b.world, preset, labelProperty, nullptr);
            ASSERT_NE (label, nullptr);
            // indexOf gives -1 for an unknown label and 0 for the first name, so number is 0 or 1
            // in those cases and fails the check below; preset numbers count from 1.
            const int number = getPresetNames().indexOf (lilv_node_as_string (label)) + 1;
            SCOPED_TRACE (std::string (uri) + ": " + lilv_node_as_string (label));
            lilv_node_free (label);
            ASSERT_GE (number, 2); // a factory preset, not "Custom"
            found.push_back (number);

            // The preset's port values, as a host applies them.
            Settings s;
            int ports = 0;
            // Each lv2:port entry of the preset carries a port symbol and a value.
            LilvNodes* values = lilv_world_find_nodes (b.world, preset, portProperty, nullptr);
            LILV_FOREACH (nodes, j, values)
            {
                const LilvNode* port = lilv_nodes_get (values, j);
                LilvNode* symbol = lilv_world_get (b.world, port, symbolProperty, nullptr);
                LilvNode* value = lilv_world_get (b.world, port, valueProperty, nullptr);
                const std::string sym = lilv_node_as_string (symbol);
                const float v = lilv_node_as_float (value);
                (sym == "drive" ? s.drive : sym == "mix" ? s.mix : sym == "output" ? s.output : s.mode) = v;
                EXPECT_TRUE (sym == "drive" || sym == "mix" || sym == "output" || sym == "mode") << sym;
                ++ports;
                lilv_node_free (symbol);
                lilv_node_free (value);
            }
            lilv_nodes_free (values);
            // Exactly four values: presets leave enabled and oversampling alone, so the LV2 keeps
            // processing on at 1x, as Settings s does.
            EXPECT_EQ (ports, 4);

            // Rendered against the processor with the preset chosen as the
            // editor and the renderer choose it.
            const int channels = uri == std::string (monoUri) ? 1 : 2;
            LiveHost lv2 (uri, 48000.0);
            lv2.set (s);
            // The processor starts from default settings, and the preset is then written into its
            // parameter state.
            ProcessorHost proc (channels, 48000.0, {});
            writePresetParameters (proc.p.apvts, number);
            // A second prepareToPlay comes after the preset is written, so preparation sees the
            // preset's values.
            proc.p.prepareToPlay (48000.0, 512);

            const int n = 24000;
            const auto in = input (channels, n, 48000.0);
            auto live = silence (channels, n), processed = silence (channels, n);
            for (int pos = 0; pos < n; pos += 480)
            {
                const float* ins[2] = { in.ptr (0, pos), channels > 1 ? in.ptr (1, pos) : nullptr };
                float* a[2] = { live.ptr (0, pos), channels > 1 ? live.ptr (1, pos) : nullptr };
                float* p[2] = { processed.ptr (0, pos), channels > 1 ? processed.ptr (1, pos) : nullptr };
                lv2.run (ins, a, 480);
                proc.run (ins, p, 480);
            }
            EXPECT_TRUE (sameBits (live, processed));
        }
        lilv_nodes_free (presets);
        std::sort (found.begin(), found.end());
        // Each variant has to offer presets 2 to 8, each exactly once.
        EXPECT_EQ (found, (std::vector<int> { 2, 3, 4, 5, 6, 7, 8 })) << uri;
    }

    for (LilvNode* n : { presetClass, portProperty, symbolProperty, valueProperty, labelProperty })
        lilv_node_free (n);
}

// A control value that is not finite leaves the last good value in place, as
// if the host had not touched it.
TEST (LiveLv2, NonFiniteControlsKeepTheLastGoodValue)
{
    // 40 blocks of 480; from block index 4, at sample 1920, disturbed's port holds the bad value.
    const Settings good { false, 1.0f, 6.0f, 70.0f, -3.0f };
    const int n = 19200, block = 480;
    const auto in = input (2, n, 48000.0);

    // Five ports times three bad values give 15 cases, each with a fresh pair of instances.
    for (auto port : { LivePlugin::enabled, LivePlugin::mode, LivePlugin::drive, LivePlugin::mix, LivePlugin::output })
        for (float bad : { notANumber, inf, -inf })
        {
            SCOPED_TRACE (std::to_string (port) + " " + std::to_string (bad));
            // steady never sees the bad value, so equal bits mean the disturbed instance kept
            // using the good value from before.
            LiveHost steady (stereoUri, 48000.0), disturbed (stereoUri, 48000.0);
            steady.set (good);
            disturbed.set (good);
            auto a = silence (2, n), b = silence (2, n);
            for (int pos = 0; pos < n; pos += block)
            {
                // From the fifth block on, the value turns bad and stays so.
                if (pos == 4 * block)
                    disturbed.control (port) = bad;
                const float* ins[2] = { in.ptr (0, pos), in.ptr (1, pos) };
                float* outA[2] = { a.ptr (0, pos), a.ptr (1, pos) };
                float* outB[2] = { b.ptr (0, pos), b.ptr (1, pos) };
                steady.run (ins, outA, block);
                disturbed.run (ins, outB, block);
            }
            EXPECT_TRUE (sameBits (a, b));
        }

    // Bad from the very first block: the defaults stand in.
    LiveHost fresh (monoUri, 48000.0), defaults (monoUri, 48000.0);
    for (auto port : { LivePlugin::mode, LivePlugin::drive, LivePlugin::mix, LivePlugin::output })
        fresh.control (port) = notANumber;
    auto a = silence (1, n), b = silence (1, n);
    const float* ins[1] = { in.ptr (0, 0) };
    float* outA[1] = { a.ptr (0, 0) };
    float* outB[1] = { b.ptr (0, 0) };
    // Both render all 19200 frames in one run.
    fresh.run (ins, outA, n);
    defaults.run (ins, outB, n);
    EXPECT_TRUE (sameBits (a, b));
}

TEST (LiveLv2, SampleRates)
{
    // Rates that are not a finite positive number give no instance.
    for (double rate : { 0.0, -48000.0, (double) notANumber, (double) inf })
        EXPECT_FALSE (LiveHost (stereoUri, rate).valid()) << rate;

    // Every other rate runs, the low ones with the corners held below Nyquist,
    // and the output stays finite and bounded.
    for (double rate : { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 192000.0, 384000.0 })
    {
        SCOPED_TRACE (rate);
        LiveHost lv2 (stereoUri, rate);
        ASSERT_TRUE (lv2.valid());
        // Mode 1, drive 12 dB, mix 100 % and output +12 dB push the signal hardest of any test.
        lv2.set ({ false, 1.0f, 12.0f, 100.0f, 12.0f });
        const int n = 16384;
        auto in = input (2, n, rate);
        auto out = silence (2, n);
        for (int pos = 0; pos < n; pos += 256)
        {
            const float* ins[2] = { in.ptr (0, pos), in.ptr (1, pos) };
            float* outs[2] = { out.ptr (0, pos), out.ptr (1, pos) };
            lv2.run (ins, outs, 256);
        }
        float peak = 0.0f;
        for (const auto& ch : out.data)
            for (float v : ch)
            {
                ASSERT_TRUE (std::isfinite (v));
                peak = std::max (peak, std::abs (v));
            }
        // Above 0.01 shows the signal got through; below 16 shows it stayed bounded even with +12
        // dB of output.
        EXPECT_GT (peak, 0.01f);
        EXPECT_LT (peak, 16.0f);
    }
}

// The latency port gives the latency of the factor that runs, already after a
// run of no frames (hosts ask for it that way), and the output is the input
// delayed by exactly as much when bypassed.
TEST (LiveLv2, LatencyPortFollowsTheFactorThatRuns)
{
    // value is what the host writes to the oversampling port and runs the factor expected to run.
    // In the table, rate times the running factor never exceeds 384 kHz; values that are not
    // factors map to the largest factor not above them, and 0 maps to 1.
    struct Case { double rate; float value; int runs; };
    const Case cases[] = {
        { 48000.0, 1.0f, 1 }, { 48000.0, 2.0f, 2 }, { 48000.0, 4.0f, 4 }, { 48000.0, 8.0f, 8 },
        { 96000.0, 8.0f, 4 }, { 192000.0, 4.0f, 2 }, { 384000.0, 2.0f, 1 },
        { 48000.0, 0.0f, 1 }, { 48000.0, 2.9f, 2 }, { 48000.0, 5.0f, 4 }, { 48000.0, 100.0f, 8 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, " + std::to_string (c.value));
        LiveHost lv2 (monoUri, c.rate);
        ASSERT_TRUE (lv2.valid());
        // Bypassed, so the output should be the input delayed, with no processing.
        lv2.set ({ true, 1.0f, 12.0f, 100.0f, 0.0f });
        lv2.oversampling = c.value;
        // A run of zero frames before any audio is connected: the port values are read and the
        // latency written.
        lilv_instance_run (lv2.raw(), 0);
        const int latency = Oversampler::latencyOf (c.runs);
        EXPECT_EQ (lv2.latency, (float) latency);

        // Bypassed: a click comes out delayed by the latency, unchanged.
        const int n = 512;
        auto click = silence (1, n), out = silence (1, n);
        click.data[0][10] = 0.5f;
        const float* ins[1] = { click.ptr (0, 0) };
        float* outs[1] = { out.ptr (0, 0) };
        lv2.run (ins, outs, n);
        // The click at sample 10 must come out at 10 + latency with its value unchanged, and all
        // other 511 samples must be zero, so the latency has to stay below 502 samples.
        EXPECT_EQ (out.data[0][(size_t) (10 + latency)], 0.5f);
        EXPECT_EQ (std::count (out.data[0].begin(), out.data[0].end(), 0.0f), n - 1);
    }

    // A value that is not finite keeps the last good choice.
    LiveHost lv2 (stereoUri, 48000.0);
    // A valid choice of 4 comes first, so the NaN afterwards has a last good choice to keep.
    lv2.oversampling = 4.0f;
    lilv_instance_run (lv2.raw(), 0);
    lv2.oversampling = notANumber;
    lilv_instance_run (lv2.raw(), 0);
    EXPECT_EQ (lv2.latency, (float) Oversampler::latencyOf (4));
}

// Changing the factor while a tone plays fades the output out and back in, as
// in the processor: no step larger than the tone's own (give or take the
// fade's slope), no gap as long as the fade. The latency port gives each factor's latency at once.
TEST (LiveLv2, ChangingFactorWhileATonePlaysMakesNoClick)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    // 96256 is 376 blocks of 256 and 4864 is 19 blocks; the changes at 24064, 48128 and 72192 fall
    // on block starts 94, 188 and 282, so each lands exactly where the loop checks it.
    constexpr size_t length = 96256, settled = 4864;
    struct Change { size_t atSample; float value; };
    const Change changes[] = { { 24064, 2.0f }, { 48128, 8.0f }, { 72192, 1.0f } };

    for (const char* uri : { stereoUri, monoUri })
    {
        SCOPED_TRACE (uri);
        LiveHost lv2 (uri, rate);
        ASSERT_TRUE (lv2.valid());
        // The same 440 Hz tone goes to both inputs in stereo; mono reads only the first.
        const auto tone = Smoothness::sine (length, 440.0, rate, 0.5f);
        std::vector<float> output (length), scratch (block);
        size_t next = 0;
        for (size_t start = 0; start < length; start += block)
        {
            if (next < std::size (changes) && changes[next].atSample <= start)
                lv2.oversampling = changes[next++].value;
            const float* ins[2] = { tone.data() + start, tone.data() + start };
            // The second output goes to scratch and is discarded; a mono host never touches it.
            float* outs[2] = { output.data() + start, scratch.data() };
            lv2.run (ins, outs, block);
            // next was already advanced in a block where a change landed, so the new factor's
            // latency is expected from that very block.
            EXPECT_EQ (lv2.latency, (float) Oversampler::latencyOf (next == 0 ? 1 : (int) changes[next - 1].value));
        }

        // steady ends at the first change, so it shows the tone's own largest step at 1x; whole
        // takes in every change.
        const auto steady = Smoothness::of (output, settled, changes[0].atSample);
        const auto whole = Smoothness::of (output, settled, length);
        EXPECT_GT (steady.largestStep, 0.02f) << "the tone comes through";
        // The 1.25 factor leaves room for the fade's slope.
        EXPECT_LE (whole.largestStep, 1.25f * steady.largestStep);
        EXPECT_LT (whole.longestSilence, (size_t) Oversampler::fadeLengthAt (rate));
    }
}

TEST (LiveLv2, ActivatingAgainStartsAfresh)
{
    const Settings s { false, 1.0f, 4.0f, 65.0f, -1.0f };
    const int n = 9600;
    const auto in = input (2, n, 48000.0);
    const float* ins[2] = { in.ptr (0, 0), in.ptr (1, 0) };

    // used runs n frames with other settings so it holds state from them; fresh never runs before
    // the comparison.
    LiveHost used (stereoUri, 48000.0), fresh (stereoUri, 48000.0);
    used.set ({ false, 0.0f, -6.0f, 20.0f, 6.0f });
    auto scratch = silence (2, n);
    float* s0[2] = { scratch.ptr (0, 0), scratch.ptr (1, 0) };
    used.run (ins, s0, n);

    // The controls change while deactivated, as a host may; equal bits after activate show no
    // state from the earlier run survives.
    lilv_instance_deactivate (used.raw());
    used.set (s);
    lilv_instance_activate (used.raw());
    fresh.set (s);

    auto a = silence (2, n), b = silence (2, n);
    float* outA[2] = { a.ptr (0, 0), a.ptr (1, 0) };
    float* outB[2] = { b.ptr (0, 0), b.ptr (1, 0) };
    used.run (ins, outA, n);
    fresh.run (ins, outB, n);
    EXPECT_TRUE (sameBits (a, b));
}

#if KESTRILL_COUNTS_ALLOCATIONS
TEST (LiveLv2, RunNeitherAllocatesNorLocks)
{
    for (const char* uri : { stereoUri, monoUri })
    {
        SCOPED_TRACE (uri);
        auto host = std::make_unique<LiveHost> (uri, 48000.0);
        ASSERT_TRUE (host->valid());

        // The counter sees the module's own allocations: its instantiate()
        // makes one.
        const LV2_Descriptor* descriptor = lilv_instance_get_descriptor (host->raw());
        // A feature list holding only the null terminator.
        const LV2_Feature* const noFeatures[] = { nullptr };
        long instantiating = 0;
        {
            AllocationCounter::ScopedCount count;
            // Instantiating through the descriptor, without lilv, keeps the count to the module's
            // own code. At least one allocation shows the counter sees inside the module, so the
            // zero counts below mean something.
            LV2_Handle other = descriptor->instantiate (descriptor, 48000.0, KESTRILL_LIVE_BUNDLE "/", noFeatures);
            instantiating = count.counts().allocations;
            descriptor->cleanup (other);
        }
        EXPECT_GE (instantiating, 1);

        const int channels = host->channels, block = 256;
        auto in = input (channels, block, 48000.0);
        auto out = silence (channels, block);
        float* inputs[2] = { in.ptr (0, 0), channels > 1 ? in.ptr (1, 0) : nullptr };
        float* outputs[2] = { out.ptr (0, 0), channels > 1 ? out.ptr (1, 0) : nullptr };
        // Audio is connected once and the same buffers serve all 60 runs.
        host->connectAudio (inputs, outputs);

        long allocations = 0, locks = 0;
        // Across 60 runs: processing off at i = 12, 25, 38 and 51; drive NaN at i = 10, 21, 32, 43
        // and 54; mix infinite whenever i % 7 is 6; the factor steps every 4 runs through
        // Oversampler::factors and wraps round.
        for (int i = 0; i < 60; ++i)
        {
            // Controls move between blocks as automation does; some are bad.
            host->control (LivePlugin::enabled) = i % 13 == 12 ? 0.0f : 1.0f;
            host->control (LivePlugin::mode) = (float) ((i / 5) % 2);
            host->control (LivePlugin::drive) = i % 11 == 10 ? notANumber : (float) (i % 25) - 12.0f;
            host->control (LivePlugin::mix) = i % 7 == 6 ? inf : (float) (i * 7 % 101);
            host->control (LivePlugin::output) = (float) (i % 9) - 4.0f;
            host->oversampling = (float) Oversampler::factors[(size_t) (i / 4) % Oversampler::factors.size()];

            AllocationCounter::ScopedCount count;
            // The deactivation and reactivation at i = 30 fall inside the counted scope, so they
            // may not allocate or lock either.
            if (i == 30)
            {
                lilv_instance_deactivate (host->raw());
                lilv_instance_activate (host->raw());
            }
            // Runs of zero frames at i = 9, 19, 29, 39, 49 and 59, the kind hosts make to read the
            // latency.
            lilv_instance_run (host->raw(), i % 10 == 9 ? 0u : (uint32_t) block);
            allocations += count.counts().allocations;
            locks += count.counts().locks;
        }
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (locks, 0);
    }
}
#endif
