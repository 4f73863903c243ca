// Loads the built KESTRILL.vst3 through JUCE's VST3 hosting, as a DAW does, and
// checks what a host sees of it.
//   kestrill-testhost PATH/TO/KESTRILL.vst3              run the checks
//   kestrill-testhost --describe PATH/TO/KESTRILL.vst3   print what a host sees
//   kestrill-testhost --editor PATH/TO/KESTRILL.vst3     open, resize and close the
//                                                         editor while audio runs
//                                                         (needs an X display)
//   kestrill-testhost --installed                        find KESTRILL where hosts look
//                                                         for VST3s, say where, and run
//                                                         the checks on it
#include <juce_audio_processors/juce_audio_processors.h>

#if JUCE_LINUX
 #include <X11/Xlib.h>
#endif

#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

namespace
{
int passed = 0, failed = 0;

void check (bool ok, const juce::String& what)
{
    (ok ? passed : failed)++;
    std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
}

void fillSine (juce::AudioBuffer<float>& buffer, float amplitude, double step, int offset)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (step * (offset + i)));
}

template <typename A, typename B>
void checkEqual (const A& got, const B& expected, const juce::String& what)
{
    const bool ok = got == expected;
    check (ok, what + (ok ? juce::String() : " (got " + juce::String (got) + ", expected " + juce::String (expected) + ")"));
}

std::unique_ptr<juce::AudioPluginInstance> createInstance (juce::AudioPluginFormat& format,
                                                           const juce::PluginDescription& description)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);
    if (instance == nullptr)
        std::cout << "cannot create an instance: " << error << std::endl;
    return instance;
}

juce::String vst3Id (juce::AudioProcessorParameter* p)
{
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
        return hosted->getParameterID();
    return {};
}

void checkDescription (const juce::PluginDescription& d)
{
    checkEqual (d.name, juce::String ("KESTRILL"), "plug-in name");
    checkEqual (d.manufacturerName, juce::String ("Ostrelle"), "vendor");
    checkEqual (d.version, juce::String (KESTRILL_PROJECT_VERSION), "version");
    checkEqual (d.category, juce::String ("Fx"), "category");
    check (! d.isInstrument, "not an instrument");
    checkEqual (d.numInputChannels, 2, "two input channels by default");
    checkEqual (d.numOutputChannels, 2, "two output channels by default");
}

void checkParameters (juce::AudioPluginInstance& instance)
{
    struct Expected { const char* name; const char* id; };
    const Expected expected[] = { { "Bypass", "773352680" }, { "Mode", "3357091" }, { "Lift", "95852938" },
                                  { "Blend", "108124" },     { "Output", "1141971201" }, { "Bypass", "1652125811" } };

    const auto& params = instance.getParameters();
    checkEqual (params.size(), 6, "six parameters: five and the host bypass");
    for (int i = 0; i < juce::jmin (6, params.size()); ++i)
    {
        checkEqual (params[i]->getName (64), juce::String (expected[i].name), "parameter " + juce::String (i) + " name");
        checkEqual (vst3Id (params[i]), juce::String (expected[i].id), "parameter " + juce::String (i) + " VST3 id");
    }

    if (params.size() == 6)
    {
        checkEqual (params[0]->getCurrentValueAsText(), juce::String ("Off"), "Bypass starts off");
        checkEqual (params[1]->getCurrentValueAsText(), juce::String ("Rec"), "Mode starts at Rec");
        checkEqual (params[2]->getCurrentValueAsText(), juce::String ("0.0"), "Lift starts at 0.0");
        checkEqual (params[3]->getCurrentValueAsText(), juce::String ("50.0"), "Blend starts at 50.0");
        checkEqual (params[4]->getCurrentValueAsText(), juce::String ("0.0"), "Output starts at 0.0");
        check (params[5]->getValue() < 0.5f, "host bypass starts off");
        check (instance.getBypassParameter() == params[5], "the host bypass is the plug-in's bypass parameter for the host");
    }
}

void checkLayoutsAndTiming (juce::AudioPluginInstance& instance)
{
    using Set = juce::AudioChannelSet;
    auto layout = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    check (instance.checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())), "stereo to stereo accepted");
    check (instance.checkBusesLayoutSupported (layout (Set::mono(), Set::mono())), "mono to mono accepted");
    check (! instance.checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())), "mono to stereo refused");
    check (! instance.checkBusesLayoutSupported (layout (Set::create5point1(), Set::create5point1())), "5.1 refused");

    checkEqual (instance.getLatencySamples(), 0, "latency 0 samples");
    checkEqual (instance.getTailLengthSeconds(), 0.0, "tail 0 seconds");
    check (! instance.acceptsMidi() && ! instance.producesMidi(), "no MIDI");
    check (instance.hasEditor(), "has an editor");
}

void checkStateRoundTrip (juce::AudioPluginFormat& format, const juce::PluginDescription& description,
                          juce::AudioPluginInstance& instance)
{
    const auto& params = instance.getParameters();
    if (params.size() != 6)
        return;

    const float values[] = { 1.0f, 1.0f, 2.0f / 3.0f, 0.65f, 0.25f, 1.0f };
    for (int i = 0; i < 6; ++i)
        params[i]->setValueNotifyingHost (values[i]);

    juce::MemoryBlock state;
    instance.getStateInformation (state);
    check (state.getSize() > 9 && memcmp (state.getData(), "VC2!", 4) == 0, "state block starts with VC2!");

    auto restored = createInstance (format, description);
    if (restored == nullptr)
        return check (false, "second instance");

    restored->setStateInformation (state.getData(), (int) state.getSize());
    for (int i = 0; i < 6; ++i)
        check (std::abs (restored->getParameters()[i]->getValue() - values[i]) < 1e-4f,
               "state restores parameter " + juce::String (i) + " (" + params[i]->getName (32) + ")");

    juce::MemoryBlock again;
    restored->getStateInformation (again);
    check (again == state, "the restored instance saves the same bytes");

    for (int i = 0; i < 6; ++i)
        params[i]->setValueNotifyingHost (params[i]->getDefaultValue());
}

void checkAudio (juce::AudioPluginInstance& instance)
{
    const int n = 512;
    instance.setPlayConfigDetails (2, 2, 48000.0, n);
    instance.prepareToPlay (48000.0, n);

    juce::AudioBuffer<float> buffer (2, n);
    juce::MidiBuffer midi;
    bool finite = true, changed = false;

    for (int block = 0; block < 40; ++block)
    {
        fillSine (buffer, 0.05f, 0.07, block * n);
        juce::AudioBuffer<float> input (buffer);
        instance.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                finite = finite && std::isfinite (buffer.getSample (ch, i));
                changed = changed || buffer.getSample (ch, i) != input.getSample (ch, i);
            }
    }
    check (finite, "processed audio is finite");
    check (changed, "processing changes the audio");

    // The plug-in's own bypass passes the input bit for bit.
    instance.getParameters()[0]->setValueNotifyingHost (1.0f);
    bool identical = true;
    for (int block = 0; block < 4; ++block)
    {
        fillSine (buffer, 0.5f, 0.03, block * n);
        juce::AudioBuffer<float> input (buffer);
        instance.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            identical = identical && memcmp (buffer.getReadPointer (ch), input.getReadPointer (ch), sizeof (float) * n) == 0;
    }
    check (identical, "Bypass passes audio bit for bit");
    instance.getParameters()[0]->setValueNotifyingHost (0.0f);

    // As validators run it: new rates without releaseResources in between,
    // blocks of 64 to 1024 samples, random settings, loud and silent input.
    juce::Random random (42);
    bool clean = true;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int size : { 64, 128, 256, 512, 1024 })
        {
            instance.prepareToPlay (rate, size);
            for (int p = 1; p < 5; ++p)
                instance.getParameters()[p]->setValueNotifyingHost (random.nextFloat());

            juce::AudioBuffer<float> block (2, size);
            for (int b = 0; b < 8; ++b)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < size; ++i)
                        block.setSample (ch, i, b < 4 ? random.nextFloat() * 2.0f - 1.0f : 0.0f);
                instance.processBlock (block, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < size; ++i)
                    {
                        const float v = block.getSample (ch, i);
                        clean = clean && std::isfinite (v) && std::fpclassify (v) != FP_SUBNORMAL;
                    }
            }
        }
    check (clean, "no NaN, infinity or subnormal output at 44.1/48/96 kHz, blocks of 64 to 1024");
    instance.releaseResources();
}
#if JUCE_LINUX
// The host's JUCE and the plug-in's JUCE each install (and later restore) the
// process-wide X error handler; during the close of an embedded window the
// restored one can be Xlib's default, which ends the process on the harmless
// BadWindow that JUCE's own embedding code provokes while the plug-in's window
// goes away. A host keeps such errors to itself, as this one does.
int ignoreXError (Display*, XErrorEvent*) { return 0; }
void keepXErrorsQuiet() { XSetErrorHandler (ignoreXError); }
#else
void keepXErrorsQuiet() {}
#endif

void pump (int milliseconds)
{
    keepXErrorsQuiet();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    keepXErrorsQuiet();
}

// A state block of the plug-in's own, handed to the hosted instance as its
// component state, the way a host restores a project.
void restorePluginState (juce::AudioPluginInstance& instance, const juce::String& pluginXml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (pluginXml), block);
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (block.toBase64Encoding());
    juce::MemoryBlock hosted;
    juce::AudioProcessor::copyXmlToBinary (state, hosted);
    instance.setStateInformation (hosted.getData(), (int) hosted.getSize());
}

// At every oversampling factor, restored from a state: the latency the host
// is told equals the delay of a click through the plug-in at Blend 0, and the
// host's bypass delays the click by exactly as much, so that switching it
// never moves the audio.
void checkOversamplingLatency (juce::AudioPluginInstance& instance)
{
    const int n = 512, clickAt = 10;
    auto* hostBypass = instance.getParameters()[5];

    // The click's delay, and whether it came out as the very same sample.
    auto clickDelay = [&] (bool& exact)
    {
        juce::AudioBuffer<float> buffer (2, n);
        juce::MidiBuffer midi;
        int peakAt = -1;
        float peak = 0.0f;
        for (int block = 0; block < 4; ++block)
        {
            buffer.clear();
            if (block == 0)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, clickAt, 1.0f);
            instance.processBlock (buffer, midi);
            for (int i = 0; i < n; ++i)
                if (std::abs (buffer.getSample (1, i)) > peak)
                {
                    peak = std::abs (buffer.getSample (1, i));
                    peakAt = block * n + i;
                }
        }
        exact = peak == 1.0f;
        return peakAt - clickAt;
    };

    for (int factor : { 1, 2, 4, 8 })
    {
        restorePluginState (instance, "<PARAMS oversampling=\"" + juce::String (factor)
                                          + "\"><PARAM id=\"mix\" value=\"0\"/><PARAM id=\"bypass\" value=\"0\"/></PARAMS>");
        instance.setPlayConfigDetails (2, 2, 48000.0, n);
        instance.prepareToPlay (48000.0, n);
        pump (50); // the plug-in's latency change reaches the host on the message thread
        const int latency = instance.getLatencySamples();
        const auto what = juce::String (factor) + "x oversampling: ";
        check (factor == 1 ? latency == 0 : latency > 0, what + "latency " + juce::String (latency) + " samples");

        bool exact = false;
        checkEqual (clickDelay (exact), latency, what + "a click comes out delayed by the reported latency");
        hostBypass->setValueNotifyingHost (1.0f);
        checkEqual (clickDelay (exact), latency, what + "the host's bypass delays it by the same");
        check (exact, what + "the host's bypass passes it unchanged");
        hostBypass->setValueNotifyingHost (0.0f);
        instance.releaseResources();
    }
    restorePluginState (instance, "<PARAMS><PARAM id=\"mix\" value=\"50\"/></PARAMS>");
}

// Opens the editor 20 times in a window while another thread processes audio
// and moves a parameter, resizing it from the host side each time.
void checkEditorWhileProcessing (juce::AudioPluginInstance& instance)
{
    const int n = 256;
    instance.setPlayConfigDetails (2, 2, 48000.0, n);
    instance.prepareToPlay (48000.0, n);

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, n);
        juce::MidiBuffer midi;
        auto* mode = instance.getParameters()[1];
        while (running)
        {
            fillSine (buffer, 0.2f, 0.05, 0);
            mode->setValue ((blocks / 20) % 2 == 0 ? 0.0f : 1.0f); // automation from the audio thread
            instance.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    bool allOpened = true, allResized = true;
    for (int round = 0; round < 20; ++round)
    {
        auto* editor = instance.createEditorIfNeeded();
        if (editor == nullptr)
        {
            allOpened = false;
            break;
        }

        juce::DocumentWindow window ("KESTRILL", juce::Colours::black, 0);
        window.setUsingNativeTitleBar (false);
        window.setContentOwned (editor, true);
        window.setVisible (true);
        pump (40);

        editor->setSize (1000, 463); // the host resizes its window
        pump (40);
        allResized = allResized && editor->getWidth() == 1000 && editor->getHeight() == 463;
        editor->setSize (697, 323);
        pump (20);

        // Close as a host does: hide first and let the X events of the embedded
        // window settle (JUCE's hosting side posts calls back to the embedding
        // component for them), then delete the editor.
        window.setVisible (false);
        pump (80);
        window.clearContentComponent();
        pump (20);
    }

    running = false;
    audio.join();
    instance.releaseResources();

    check (allOpened, "the editor opens 20 times while audio runs");
    check (allResized, "the host resizes the editor");
    check (blocks > 100, "audio kept running meanwhile (" + juce::String (blocks.load()) + " blocks)");
}
} // namespace

int describe (juce::AudioPluginFormat& format, const juce::PluginDescription& d)
{
    std::cout << d.name << " by " << d.manufacturerName << ", version " << d.version << ", " << d.pluginFormatName
              << " " << d.category << ", " << d.numInputChannels << " in / " << d.numOutputChannels << " out\n"
              << "  file: " << d.fileOrIdentifier << "\n";

    auto instance = createInstance (format, d);
    if (instance == nullptr)
        return 1;

    std::cout << "  parameters:\n";
    for (auto* p : instance->getParameters())
        std::cout << "    " << vst3Id (p).paddedLeft (' ', 10) << "  " << p->getName (32).paddedRight (' ', 8)
                  << " " << p->getCurrentValueAsText() << " " << p->getLabel() << "\n";
    std::cout << "  latency " << instance->getLatencySamples() << " samples, tail " << instance->getTailLengthSeconds()
              << " s, editor: " << (instance->hasEditor() ? "yes" : "no") << std::endl;
    return 0;
}

// Searches the folders a host searches for VST3s by default (on Linux ~/.vst3,
// /usr/lib/vst3 and /usr/local/lib/vst3) and returns the first module offering
// KESTRILL, or an empty path; every module found is listed.
juce::String findInstalled (juce::VST3PluginFormat& format)
{
    juce::String first;
    for (const auto& file : format.searchPathsForPlugins (format.getDefaultLocationsToSearch(), true, false))
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, file);
        for (auto* t : types)
            if (t->name == "KESTRILL")
            {
                std::cout << "found KESTRILL in " << file << std::endl;
                if (first.isEmpty())
                    first = file;
            }
    }
    return first;
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    const juce::String option = argc == 3 ? juce::String (argv[1]) : juce::String();
    const bool describeOnly = option == "--describe";
    const bool editorOnly = option == "--editor";
    const bool installed = argc == 2 && juce::String (argv[1]) == "--installed";
    if (argc != 2 && ! describeOnly && ! editorOnly)
    {
        std::cerr << "usage: kestrill-testhost [--describe | --editor] PATH/TO/KESTRILL.vst3\n"
                     "       kestrill-testhost --installed" << std::endl;
        return 2;
    }

    juce::VST3PluginFormat format;
    const juce::String path = installed ? findInstalled (format) : juce::String (argv[argc - 1]);
    if (path.isEmpty())
    {
        std::cerr << "KESTRILL is not installed where hosts look for VST3s" << std::endl;
        return 1;
    }
    const juce::File module (juce::File::getCurrentWorkingDirectory().getChildFile (path));
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, module.getFullPathName());

    if (describeOnly)
    {
        if (types.isEmpty())
        {
            std::cerr << "no VST3 plug-in found in " << module.getFullPathName() << std::endl;
            return 1;
        }
        return describe (format, *types[0]);
    }

    checkEqual (types.size(), 1, "the module offers one plug-in");
    if (types.isEmpty())
    {
        std::cout << passed << " passed, " << failed << " failed" << std::endl;
        return 1;
    }

    checkDescription (*types[0]);

    if (editorOnly)
    {
        if (auto instance = createInstance (format, *types[0]))
            checkEditorWhileProcessing (*instance);
        else
            check (false, "instance created");

        std::cout << passed << " passed, " << failed << " failed" << std::endl;
        return failed == 0 ? 0 : 1;
    }

    if (auto instance = createInstance (format, *types[0]))
    {
        checkParameters (*instance);
        checkLayoutsAndTiming (*instance);
        checkStateRoundTrip (format, *types[0], *instance);
        checkAudio (*instance);
        checkOversamplingLatency (*instance);
    }
    else
    {
        check (false, "instance created");
    }

    std::cout << passed << " passed, " << failed << " failed" << std::endl;
    return failed == 0 ? 0 : 1;
}
