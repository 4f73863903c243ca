// kestrill-render: runs audio files through KESTRILL from the command line.
// The processing is the plug-in's own processor (the code the module is built
// from), driven through its parameters block by block as a host drives it; with
// --plugin, a built KESTRILL.vst3 loaded through VST3 hosting instead.
#include "RenderOptions.h"
#include "FrequencyPlot.h"

#include "processor/Presets.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <unistd.h>

namespace
{
struct Failure
{
    juce::String reason;
};

struct Level
{
    float peak = 0.0f;
    double sumSquares = 0.0;
    juce::int64 samples = 0;

    void add (const juce::AudioBuffer<float>& b, int n)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
        {
            peak = juce::jmax (peak, b.getMagnitude (ch, 0, n));
            for (int i = 0; i < n; ++i)
                sumSquares += (double) b.getSample (ch, i) * b.getSample (ch, i);
            samples += n;
        }
    }

    static juce::String db (double v) { return v > 0.0 ? juce::String (20.0 * std::log10 (v), 1) : juce::String ("-inf"); }
    juce::String peakDb() const { return db (peak); }
    juce::String rmsDb() const { return db (samples > 0 ? std::sqrt (sumSquares / (double) samples) : 0.0); }
};

void setPlain (juce::RangedAudioParameter* p, float value)
{
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// The settings, applied to the linked processor: state, then preset, then flags.
std::optional<Failure> applySettings (HalcyraAudioProcessor& p, const RenderOptions& o)
{
    if (o.stateFile)
    {
        juce::MemoryBlock state;
        if (! o.stateFile->loadFileAsData (state))
            return Failure { "cannot read the state file " + o.stateFile->getFullPathName() };
        p.setStateInformation (state.getData(), (int) state.getSize());
    }
    if (o.preset)
    {
        p.presetIndex = *o.preset;
        writePresetParameters (p.apvts, *o.preset);
    }
    if (o.lift) setPlain (p.driveParam, *o.lift);
    if (o.blend) setPlain (p.mixParam, *o.blend);
    if (o.output) setPlain (p.outputParam, *o.output);
    if (o.mode) setPlain (p.modeParam, (float) *o.mode);
    if (o.bypass) setPlain (p.bypassParam, 1.0f);
    return {};
}

juce::String describeSettings (HalcyraAudioProcessor& p)
{
    return "Lift " + p.driveParam->getCurrentValueAsText() + " dB, Blend " + p.mixParam->getCurrentValueAsText()
         + " %, Output " + p.outputParam->getCurrentValueAsText() + " dB, Mode " + p.modeParam->getCurrentValueAsText()
         + ", Bypass " + p.bypassParam->getCurrentValueAsText();
}

class Renderer
{
public:
    explicit Renderer (const RenderOptions& options) : o (options)
    {
        formats.registerBasicFormats();
    }

    // Loads --plugin, when given; false with a message when it cannot.
    bool loadPlugin (juce::String& error)
    {
        if (o.plugin == juce::File())
            return true;
        juce::OwnedArray<juce::PluginDescription> types;
        vst3.findAllTypesForFile (types, o.plugin.getFullPathName());
        if (types.isEmpty())
        {
            error = o.plugin.getFullPathName() + ": not a loadable VST3 plug-in";
            return false;
        }
        description = *types[0];
        return true;
    }

    std::optional<Failure> renderFile (const juce::File& input, const juce::File& output);

private:
    std::unique_ptr<juce::AudioProcessor> makeProcessor (double rate, int channels, juce::String& error);
    std::unique_ptr<juce::AudioFormatWriter> makeWriter (juce::AudioFormatReader& reader, juce::OutputStream* stream);
    void progress (const juce::String& name, double fraction);

    const RenderOptions& o;
    juce::AudioFormatManager formats;
    juce::VST3PluginFormat vst3;
    juce::PluginDescription description;
    const bool terminal = isatty (STDERR_FILENO) != 0;
};

std::unique_ptr<juce::AudioProcessor> Renderer::makeProcessor (double rate, int channels, juce::String& error)
{
    auto linked = std::make_unique<HalcyraAudioProcessor>();
    if (auto failure = applySettings (*linked, o))
    {
        error = failure->reason;
        return nullptr;
    }

    std::unique_ptr<juce::AudioProcessor> processor;
    if (o.plugin == juce::File())
    {
        processor = std::move (linked);
    }
    else
    {
        auto hosted = vst3.createInstanceFromDescription (description, rate, o.blockSize, error);
        if (hosted == nullptr)
            return nullptr;
        // The same values, through the hosted parameters (which list the
        // plug-in's own in the same order, the host's bypass after them).
        const auto& own = linked->getParameters();
        for (int i = 0; i < own.size(); ++i)
            hosted->getParameters()[i]->setValueNotifyingHost (own[i]->getValue());
        processor = std::move (hosted);
    }

    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor->setBusesLayout (layout))
    {
        error = "the plug-in refused a " + juce::String (channels == 1 ? "mono" : "stereo") + " layout";
        return nullptr;
    }
    processor->setRateAndBufferSizeDetails (rate, o.blockSize);
    processor->prepareToPlay (rate, o.blockSize);
    return processor;
}

std::unique_ptr<juce::AudioFormatWriter> Renderer::makeWriter (juce::AudioFormatReader& reader, juce::OutputStream* stream)
{
    std::unique_ptr<juce::AudioFormat> format;
    int bits = (int) reader.bitsPerSample;

    if (o.floatOutput || reader.getFormatName() == juce::WavAudioFormat().getFormatName())
        format = std::make_unique<juce::WavAudioFormat>();
    else if (reader.getFormatName() == juce::AiffAudioFormat().getFormatName())
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        format = std::make_unique<juce::FlacAudioFormat>();

    if (o.floatOutput || reader.usesFloatingPointData)
        bits = 32;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream, reader.sampleRate, reader.numChannels, bits, {}, 0));
    return writer;
}

void Renderer::progress (const juce::String& name, double fraction)
{
    if (! terminal)
        return;
    const int width = 30, filled = juce::roundToInt (fraction * width);
    std::cerr << "\r  [" << juce::String::repeatedString ("#", filled) << juce::String::repeatedString (".", width - filled)
              << "] " << juce::String (juce::roundToInt (fraction * 100.0)).paddedLeft (' ', 3) << "%  " << name << std::flush;
}

std::optional<Failure> Renderer::renderFile (const juce::File& input, const juce::File& output)
{
    const auto name = input.getFileName();

    if (! input.existsAsFile())
        return Failure { "no such file" };
    if (output == input)
        return Failure { "the output would overwrite the input" };
    if (output.exists() && ! o.force)
        return Failure { "the output " + output.getFullPathName() + " exists (use --force to replace it)" };

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
    if (reader == nullptr)
        return Failure { input.hasReadAccess() ? "not a WAV, AIFF or FLAC file, or damaged" : "cannot be read" };
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return Failure { "has " + juce::String (reader->numChannels) + " channels; only mono and stereo are supported" };
    if (reader->lengthInSamples <= 0)
        return Failure { "is empty (no samples)" };
    if (! (reader->sampleRate > 0.0))
        return Failure { "has no valid sample rate" };

    const int channels = (int) reader->numChannels;
    const double rate = reader->sampleRate;

    juce::String error;
    auto processor = makeProcessor (rate, channels, error);
    if (processor == nullptr)
        return Failure { error };

    if (! output.getParentDirectory().isDirectory() && ! output.getParentDirectory().createDirectory())
        return Failure { "cannot create the folder " + output.getParentDirectory().getFullPathName() };

    // Written beside the target and renamed at the end, so a failure never
    // leaves a partial file behind.
    juce::TemporaryFile temp (output, juce::TemporaryFile::useHiddenFile);
    auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
    if (! stream->openedOk())
        return Failure { "cannot write to " + output.getParentDirectory().getFullPathName() };
    auto writer = makeWriter (*reader, stream.get());
    if (writer == nullptr)
        return Failure { "cannot write this format at " + juce::String (reader->bitsPerSample) + " bits" };
    stream.release(); // the writer owns it now

    if (! terminal)
        std::cerr << "processing " << name << std::endl;

    Level before, after;
    LongTermSpectrum spectrumBefore, spectrumAfter;
    const bool plotting = o.plotFile != juce::File();
    juce::AudioBuffer<float> buffer (channels, o.blockSize);
    juce::MidiBuffer midi;
    const auto total = reader->lengthInSamples;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (juce::int64 pos = 0; pos < total;)
    {
        const int n = (int) juce::jmin ((juce::int64) o.blockSize, total - pos);
        buffer.setSize (channels, n, false, false, true);
        if (! reader->read (&buffer, 0, n, pos, true, channels > 1))
            return Failure { "is damaged: reading failed at sample " + juce::String (pos) };

        before.add (buffer, n);
        if (plotting) spectrumBefore.add (buffer, n);
        processor->processBlock (buffer, midi);
        after.add (buffer, n);
        if (plotting) spectrumAfter.add (buffer, n);

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
            return Failure { "writing the output failed (disk full?)" };
        pos += n;
        progress (name, (double) pos / (double) total);
    }
    processor->releaseResources();

    writer.reset(); // flushes and closes the temporary file
    if (! temp.overwriteTargetFileWithTemporary())
        return Failure { "cannot move the output into place at " + output.getFullPathName() };

    const double seconds = (double) total / rate;
    const double took = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    if (terminal)
        std::cerr << "\r" << juce::String::repeatedString (" ", 60 + name.length()) << "\r" << std::flush;

    if (plotting)
    {
        spectrumBefore.finish();
        spectrumAfter.finish();
        const auto image = drawSpectrumPlot (spectrumBefore.powerDb(), spectrumAfter.powerDb(), rate,
                                             "KESTRILL: " + name + ", long-term average spectrum");
        juce::TemporaryFile plotTemp (o.plotFile, juce::TemporaryFile::useHiddenFile);
        {
            juce::FileOutputStream out (plotTemp.getFile());
            if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
                return Failure { "cannot write the plot " + o.plotFile.getFullPathName() };
        }
        if (! plotTemp.overwriteTargetFileWithTemporary())
            return Failure { "cannot write the plot " + o.plotFile.getFullPathName() };
    }

    std::cout << name << ": " << juce::String (seconds, 2) << " s, peak " << before.peakDb() << " -> " << after.peakDb()
              << " dBFS, RMS " << before.rmsDb() << " -> " << after.rmsDb() << " dBFS, took " << juce::String (took, 2)
              << " s, " << juce::String (took > 0.0 ? seconds / took : 0.0, 1) << "x real time -> "
              << output.getFullPathName() << std::endl;
    return {};
}

juce::File outputFor (const RenderOptions& o, const juce::File& input)
{
    if (o.outputFile != juce::File())
        return o.outputFile;
    auto name = input.getFileName();
    if (o.floatOutput)
        name = input.getFileNameWithoutExtension() + ".wav";
    return o.outputDir.getChildFile (name);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.contains ("-h") || args.contains ("--help"))
    {
        std::cout << renderUsage() << std::endl;
        return 0;
    }

    juce::String error;
    const auto options = parseRenderOptions (args, error);
    if (! options)
    {
        std::cerr << "kestrill-render: " << error << "\n" << renderUsage() << std::endl;
        return 2;
    }

    if (options->stateFile && ! options->stateFile->existsAsFile())
    {
        std::cerr << "kestrill-render: " << options->stateFile->getFullPathName() << ": no such state file" << std::endl;
        return 2;
    }

    Renderer renderer (*options);
    if (! renderer.loadPlugin (error))
    {
        std::cerr << "kestrill-render: " << error << std::endl;
        return 2;
    }

    {
        HalcyraAudioProcessor settingsView;
        applySettings (settingsView, *options);
        std::cerr << "settings: " << describeSettings (settingsView)
                  << (options->plugin != juce::File() ? ", through " + options->plugin.getFullPathName() : juce::String())
                  << std::endl;
    }

    int failed = 0;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (const auto& path : options->inputs)
    {
        const auto input = cwd.getChildFile (path);
        if (auto failure = renderer.renderFile (input, outputFor (*options, input)))
        {
            std::cerr << "kestrill-render: " << input.getFullPathName() << ": " << failure->reason << std::endl;
            ++failed;
        }
    }

    if (options->inputs.size() > 1)
        std::cerr << (options->inputs.size() - failed) << " of " << options->inputs.size() << " files rendered" << std::endl;
    return failed == 0 ? 0 : 1;
}
