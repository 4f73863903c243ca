// kestrill-render: runs audio files through KESTRILL from the command line.
// The processing is the plug-in's own processor (the code the module is built
// from), driven through its parameters block by block as a host drives it.
// The files of a batch are rendered in parallel, one processor each.
#include "FrequencyPlot.h"
#include "Loudness.h"
#include "RenderOptions.h"
#include "WavChunks.h"
#include "WritePlan.h"

#include "processor/Presets.h"
#include "processor/PluginProcessor.h"
#include "processor/StateGuard.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace
{
struct Failure
{
    juce::String reason;
};

juce::String db (double v)
{
    return std::isfinite (v) ? juce::String (v, 1) : juce::String ("-inf");
}

// Sample peak, and (when the output stores integers) the samples that the
// output format clips at full scale.
struct Peak
{
    float peak = 0.0f;
    juce::int64 overFullScale = 0;

    void add (const juce::AudioBuffer<float>& b, int n)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
        {
            const auto* x = b.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
            {
                const float magnitude = std::abs (x[i]);
                peak = juce::jmax (peak, magnitude);
                overFullScale += magnitude > 1.0f ? 1 : 0;
            }
        }
    }

    juce::String peakDb() const { return peak > 0.0f ? db (20.0 * std::log10 ((double) peak)) : juce::String ("-inf"); }
};

void setPlain (juce::RangedAudioParameter* p, float value)
{
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// Saved states are well under a kilobyte; the plug-in refuses text over 1 MiB.
constexpr juce::int64 maxStateBytes = StateGuard::maxTextBytes + 64;

// Reads a --state file and checks that the plug-in takes it, as its restore
// does; a reason when it does not.
std::optional<juce::String> readState (const juce::File& file, juce::MemoryBlock& block)
{
    if (file.isDirectory())
        return juce::String ("is a folder, not a state file");
    if (! file.exists())
        return juce::String ("no such state file");

    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return "cannot be read (" + in.getStatus().getErrorMessage() + ")";
    in.readIntoMemoryBlock (block, (ssize_t) maxStateBytes + 1);
    if ((juce::int64) block.getSize() > maxStateBytes)
        return "is larger than any saved state of the plug-in (the plug-in takes at most 1 MiB)";
    if (block.isEmpty())
        return juce::String ("is empty");

    // Whether it is taken is the plug-in's own decision; the rest only says why not.
    const int size = (int) block.getSize();
    const HalcyraAudioProcessor reference;
    if (reference.readStateXml (block.getData(), size) != nullptr)
        return {};
    if (! StateGuard::isSafeToParse (block.getData(), size))
        return juce::String ("is refused by the plug-in (nested too deep, not UTF-8, or with a document type declaration)");
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), size);
    if (xml == nullptr)
        return juce::String ("is not a saved state of KESTRILL (no state block could be read from it)");
    if (! xml->getTagName().equalsIgnoreCase (reference.apvts.state.getType().toString()))
        return "is not a saved state of KESTRILL (its root element is <" + xml->getTagName() + ">)";
    return juce::String ("is refused by the plug-in (an attribute is given twice)");
}

// The settings, applied to a processor: state, then preset, then flags.
void applySettings (HalcyraAudioProcessor& p, const RenderOptions& o, const juce::MemoryBlock& state)
{
    if (! state.isEmpty())
        p.setStateInformation (state.getData(), (int) state.getSize());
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
    if (o.oversampling)
    {
        p.setOversampling (*o.oversampling);
        p.setOfflineOversampling (0);
    }
}

// The factor a render asks for: the offline choice when there is one.
int oversamplingAsked (const HalcyraAudioProcessor& p)
{
    return p.getOfflineOversampling() != 0 ? p.getOfflineOversampling() : p.getOversampling();
}

juce::String describeOversampling (int factor)
{
    return factor > 1 ? juce::String (factor) + "x" : juce::String ("Off");
}

juce::String describeSettings (HalcyraAudioProcessor& p)
{
    return "Lift " + p.driveParam->getCurrentValueAsText() + " dB, Blend " + p.mixParam->getCurrentValueAsText()
         + " %, Output " + p.outputParam->getCurrentValueAsText() + " dB, Mode " + p.modeParam->getCurrentValueAsText()
         + ", Bypass " + p.bypassParam->getCurrentValueAsText() + ", Oversampling "
         + describeOversampling (oversamplingAsked (p));
}

// What one file's rendering leaves to print, in input order.
struct Outcome
{
    std::optional<Failure> failure;
    juce::String summary;       // stdout
    juce::StringArray warnings; // stderr
    std::vector<double> spectrumBefore, spectrumAfter; // for --plot
    double sampleRate = 0.0;
};

// The parameter objects of the framework are built and torn down one at a
// time: the jobs share nothing else.
std::mutex processorLifetime;

struct ProcessorDeleter
{
    void operator() (HalcyraAudioProcessor* p) const
    {
        const std::scoped_lock lock (processorLifetime);
        delete p;
    }
};
using ProcessorPtr = std::unique_ptr<HalcyraAudioProcessor, ProcessorDeleter>;

class Renderer
{
public:
    Renderer (const RenderOptions& options, const juce::MemoryBlock& stateBlock) : o (options), state (stateBlock) {}

    // Renders one file; progress (0..1) is published for the progress bar.
    Outcome render (const RenderItem& item, std::atomic<float>& progress) const;

private:
    ProcessorPtr makeProcessor (double rate, int channels, juce::String& error) const;
    std::unique_ptr<juce::AudioFormatWriter> makeWriter (juce::AudioFormatReader& reader, juce::OutputStream* stream) const;
    std::optional<Failure> process (const RenderItem& item, std::atomic<float>& progress, Outcome& outcome) const;

    const RenderOptions& o;
    const juce::MemoryBlock& state;
};

ProcessorPtr Renderer::makeProcessor (double rate, int channels, juce::String& error) const
{
    ProcessorPtr processor;
    {
        const std::scoped_lock lock (processorLifetime);
        processor.reset (new HalcyraAudioProcessor());
        applySettings (*processor, o, state);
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
    // A render is offline: the state's offline oversampling choice applies.
    processor->setNonRealtime (true);
    processor->setRateAndBufferSizeDetails (rate, o.blockSize);
    processor->prepareToPlay (rate, o.blockSize);
    return processor;
}

// A hidden file beside target for writing it. Named without the framework's
// shared random generator, which is not meant for several threads.
juce::File hiddenSibling (const juce::File& target)
{
    static std::atomic<int> serial { 0 };
    const auto file = target.getSiblingFile ("." + target.getFileName() + ".part-" + juce::String (getpid()) + "-"
                                             + juce::String (serial++));
    file.deleteFile(); // a leftover of an earlier run would be appended to
    return file;
}

bool isWav (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == juce::WavAudioFormat().getFormatName();
}

std::unique_ptr<juce::AudioFormatWriter> Renderer::makeWriter (juce::AudioFormatReader& reader, juce::OutputStream* stream) const
{
    std::unique_ptr<juce::AudioFormat> format;
    int bits = (int) reader.bitsPerSample;

    if (o.floatOutput || isWav (reader))
        format = std::make_unique<juce::WavAudioFormat>();
    else if (reader.getFormatName() == juce::AiffAudioFormat().getFormatName())
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        format = std::make_unique<juce::FlacAudioFormat>();

    if (o.floatOutput || reader.usesFloatingPointData)
        bits = 32;

    // Broadcast WAV fields, cue points and their labels (WAV), markers (AIFF):
    // the reader lists them in the terms the writer of the same format takes.
    // The iXML chunk is copied whole afterwards.
    const auto metadata = format->getFormatName() == reader.getFormatName() ? reader.metadataValues : juce::StringPairArray();

    return std::unique_ptr<juce::AudioFormatWriter> (
        format->createWriterFor (stream, reader.sampleRate, reader.numChannels, bits, metadata, 0));
}

Outcome Renderer::render (const RenderItem& item, std::atomic<float>& progress) const
{
    Outcome outcome;
    try
    {
        outcome.failure = process (item, progress, outcome);
    }
    catch (const std::exception& e)
    {
        outcome.failure = Failure { e.what() };
    }
    progress = 1.0f;
    return outcome;
}

std::optional<Failure> Renderer::process (const RenderItem& item, std::atomic<float>& progress, Outcome& outcome) const
{
    const auto& input = item.input;
    const auto& output = item.output;
    const auto name = input.getFileName();

    if (! input.existsAsFile())
        return Failure { "no such file" };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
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

    // Other jobs may be making the same folders at the same moment: a folder
    // that exists by the time it is made counts as made.
    const auto folder = output.getParentDirectory();
    std::error_code folderError;
    std::filesystem::create_directories (folder.getFullPathName().toStdString(), folderError);
    if (! folder.isDirectory())
        return Failure { "cannot create the folder " + folder.getFullPathName() };

    // Written beside the target and renamed at the end, so a failure never
    // leaves a partial file behind.
    juce::TemporaryFile temp (output, hiddenSibling (output));
    auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
    if (! stream->openedOk())
        return Failure { "cannot write to " + output.getParentDirectory().getFullPathName() };
    auto writer = makeWriter (*reader, stream.get());
    if (writer == nullptr)
        return Failure { "cannot write this format at " + juce::String (reader->bitsPerSample) + " bits" };
    stream.release(); // the writer owns it now
    const bool integerOutput = ! writer->isFloatingPoint();

    Peak before, after;
    LoudnessMeter loudnessBefore (channels, rate, o.blockSize), loudnessAfter (channels, rate, o.blockSize);
    LongTermSpectrum spectrumBefore, spectrumAfter;
    const bool plotting = o.plotFile != juce::File();
    juce::AudioBuffer<float> buffer (channels, o.blockSize);
    juce::MidiBuffer midi;
    const auto total = reader->lengthInSamples;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    const int asked = oversamplingAsked (*processor), running = processor->getOversamplingInEffect();
    if (running != asked)
        outcome.warnings.add ((running > 1 ? "ran at " + juce::String (running) + "x oversampling: " : juce::String ("ran without oversampling: "))
                              + juce::String (asked)
                              + "x would take the engine above " + juce::String (Oversampler::maxEngineRate / 1000.0, 0)
                              + " kHz at " + juce::String (rate, 0) + " Hz");

    // Oversampling delays the processed audio by a whole number of samples:
    // that many are dropped at the start and flushed out after the input, so
    // the output lines up with the input and is as long.
    const int latency = processor->getLatencySamples();
    int toDrop = latency;
    auto processAndWrite = [&] (int n)
    {
        processor->processBlock (buffer, midi);
        const int dropped = juce::jmin (toDrop, n);
        toDrop -= dropped;
        n -= dropped;
        if (dropped > 0)
            for (int ch = 0; ch < channels; ++ch)
                std::memmove (buffer.getWritePointer (ch), buffer.getReadPointer (ch) + dropped, sizeof (float) * (size_t) n);

        after.add (buffer, n);
        loudnessAfter.add (buffer, n);
        if (plotting) spectrumAfter.add (buffer, n);
        return writer->writeFromAudioSampleBuffer (buffer, 0, n);
    };

    for (juce::int64 pos = 0; pos < total;)
    {
        const int n = (int) juce::jmin ((juce::int64) o.blockSize, total - pos);
        buffer.setSize (channels, n, false, false, true);
        if (! reader->read (&buffer, 0, n, pos, true, channels > 1))
            return Failure { "is damaged: reading failed at sample " + juce::String (pos) };

        before.add (buffer, n);
        loudnessBefore.add (buffer, n);
        if (plotting) spectrumBefore.add (buffer, n);
        if (! processAndWrite (n))
            return Failure { "writing the output failed (disk full?)" };
        pos += n;
        progress = (float) ((double) pos / (double) total);
    }
    for (int left = latency; left > 0;)
    {
        const int n = juce::jmin (o.blockSize, left);
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();
        if (! processAndWrite (n))
            return Failure { "writing the output failed (disk full?)" };
        left -= n;
    }
    processor->releaseResources();

    writer.reset(); // flushes and closes the temporary file
    if (isWav (*reader)) // and so the output
        if (const auto ixml = WavChunks::readIxml (input); ! ixml.isEmpty() && ! WavChunks::replaceIxml (temp.getFile(), ixml))
            outcome.warnings.add ("its iXML chunk could not be copied (an output over 4 GiB, or it could not be written)");
    if (! temp.overwriteTargetFileWithTemporary())
        return Failure { "cannot move the output into place at " + output.getFullPathName() };

    const double seconds = (double) total / rate;
    const double took = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

    if (plotting)
    {
        spectrumBefore.finish();
        spectrumAfter.finish();
        outcome.spectrumBefore = spectrumBefore.powerDb();
        outcome.spectrumAfter = spectrumAfter.powerDb();
        outcome.sampleRate = rate;
    }

    outcome.summary << name << ": " << juce::String (seconds, 2) << " s, loudness "
                    << db (loudnessBefore.integratedLufs()) << " -> " << db (loudnessAfter.integratedLufs())
                    << " LUFS, true peak " << db (loudnessBefore.truePeakDb()) << " -> " << db (loudnessAfter.truePeakDb())
                    << " dBTP, peak " << before.peakDb() << " -> " << after.peakDb() << " dBFS, took "
                    << juce::String (took, 2) << " s, " << juce::String (took > 0.0 ? seconds / took : 0.0, 1)
                    << "x real time -> " << output.getFullPathName();

    if (integerOutput && after.overFullScale > 0)
        outcome.warnings.add (juce::String (after.overFullScale) + " samples exceeded full scale and were clipped in the "
                              + juce::String (reader->bitsPerSample) + "-bit output (lower --output, or use --float)");
    return {};
}

std::optional<Failure> writePlot (const RenderOptions& o, const juce::String& name, const Outcome& outcome)
{
    const auto image = drawSpectrumPlot (outcome.spectrumBefore, outcome.spectrumAfter, outcome.sampleRate,
                                         "KESTRILL: " + name + ", long-term average spectrum");
    juce::TemporaryFile plotTemp (o.plotFile, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (plotTemp.getFile());
        if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
            return Failure { "cannot write the plot " + o.plotFile.getFullPathName() };
    }
    if (! plotTemp.overwriteTargetFileWithTemporary())
        return Failure { "cannot write the plot " + o.plotFile.getFullPathName() };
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

// The files of a batch, rendered by a pool of jobs; the results are printed
// in input order as soon as each one and all before it are done.
class Batch
{
public:
    Batch (const RenderOptions& options, const Renderer& r, std::vector<RenderItem> batchItems)
        : o (options), renderer (r), items (std::move (batchItems)), slots (items.size())
    {
    }

    // The number of files that failed.
    int run()
    {
        std::vector<std::thread> workers;
        const auto jobs = juce::jmin ((size_t) o.jobs, items.size());
        for (size_t j = 0; j < jobs; ++j)
            workers.emplace_back ([this] { work(); });

        int failed = 0;
        for (size_t printed = 0; printed < items.size(); ++printed)
        {
            {
                std::unique_lock lock (mutex);
                while (! slots[printed].done)
                {
                    finished.wait_for (lock, std::chrono::milliseconds (100));
                    lock.unlock();
                    showProgress (printed);
                    lock.lock();
                }
            }
            failed += report (printed) ? 0 : 1;
        }
        clearProgress();
        for (auto& w : workers)
            w.join();
        return failed;
    }

private:
    struct Slot
    {
        std::atomic<float> progress { 0.0f };
        bool done = false; // guarded by mutex
        Outcome outcome;
    };

    void work()
    {
        for (;;)
        {
            const auto index = next++;
            if (index >= items.size())
                return;
            auto outcome = renderer.render (items[index], slots[index].progress);
            {
                const std::scoped_lock lock (mutex);
                slots[index].outcome = std::move (outcome);
                slots[index].done = true;
            }
            finished.notify_all();
        }
    }

    // Prints one file's line; false when it failed.
    bool report (size_t index)
    {
        auto& outcome = slots[index].outcome;
        const auto& input = items[index].input;
        if (! outcome.failure && o.plotFile != juce::File())
            outcome.failure = writePlot (o, input.getFileName(), outcome);

        clearProgress();
        if (outcome.failure)
        {
            std::cerr << "kestrill-render: " << input.getFullPathName() << ": " << outcome.failure->reason << std::endl;
            return false;
        }
        std::cout << outcome.summary << std::endl;
        for (const auto& warning : outcome.warnings)
            std::cerr << "kestrill-render: warning: " << input.getFullPathName() << ": " << warning << std::endl;
        return true;
    }

    void showProgress (size_t printed)
    {
        if (! terminal)
            return;
        float sum = 0.0f;
        for (const auto& slot : slots)
            sum += slot.progress;
        const double fraction = sum / (double) slots.size();
        const int width = 30, filled = juce::roundToInt (fraction * width);
        const auto line = "  [" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (".", width - filled)
                        + "] " + juce::String (juce::roundToInt (fraction * 100.0)).paddedLeft (' ', 3) + "%  "
                        + items[printed].input.getFileName();
        std::cerr << "\r" << line << std::flush;
        progressWidth = juce::jmax (progressWidth, line.length());
    }

    void clearProgress()
    {
        if (terminal && progressWidth > 0)
            std::cerr << "\r" << juce::String::repeatedString (" ", progressWidth) << "\r" << std::flush;
        progressWidth = 0;
    }

    const RenderOptions& o;
    const Renderer& renderer;
    const std::vector<RenderItem> items;
    std::vector<Slot> slots;
    std::atomic<size_t> next { 0 };
    std::mutex mutex;
    std::condition_variable finished;
    const bool terminal = isatty (STDERR_FILENO) != 0;
    int progressWidth = 0;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    juce::String error;
    const auto options = parseRenderOptions (args, error);
    if (! options)
    {
        std::cerr << "kestrill-render: " << error << "\n(kestrill-render --help lists the options)" << std::endl;
        return 2;
    }
    if (options->help)
    {
        std::cout << renderUsage() << std::endl;
        return 0;
    }
    if (options->version)
    {
        std::cout << "kestrill-render " << JucePlugin_VersionString << std::endl;
        return 0;
    }

    auto usageError = [] (const juce::String& message)
    {
        std::cerr << "kestrill-render: " << message << std::endl;
        return 2;
    };

    juce::MemoryBlock state;
    if (options->stateFile)
        if (const auto reason = readState (*options->stateFile, state))
            return usageError (options->stateFile->getFullPathName() + ": " + *reason);

    std::vector<RenderItem> items;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (const auto& path : options->inputs)
    {
        const auto input = cwd.getChildFile (path);
        items.push_back ({ input, outputFor (*options, input) });
    }
    if (const auto refusal = checkWrites (items, options->plotFile, options->stateFile, options->force))
        return usageError (*refusal + "; nothing was rendered");

    {
        HalcyraAudioProcessor settingsView;
        applySettings (settingsView, *options, state);
        std::cerr << "settings: " << describeSettings (settingsView) << std::endl;
    }

    const Renderer renderer (*options, state);
    const int failed = Batch (*options, renderer, items).run();

    if (options->inputs.size() > 1)
        std::cerr << (options->inputs.size() - failed) << " of " << options->inputs.size() << " files rendered" << std::endl;
    return failed == 0 ? 0 : 1;
}
