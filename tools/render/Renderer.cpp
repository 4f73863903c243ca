#include "Renderer.h"

#include "FrequencyPlot.h"
#include "Loudness.h"
#include "OutputFile.h"
#include "WavChunks.h"

#include "processor/Presets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <mutex>

namespace
{
juce::String db (double v)
{
    return std::isfinite (v) ? juce::String (v, 1) : juce::String ("-inf");
}

juce::String seconds (juce::int64 frames, double rate) { return juce::String ((double) frames / rate, 2) + " s"; }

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

ProcessorPtr makeProcessor (const RenderOptions& o, const juce::MemoryBlock& state, double rate, int channels, juce::String& error)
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

bool isWav (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == juce::WavAudioFormat().getFormatName();
}

// Broadcast WAV fields, cue points and their labels (WAV), markers (AIFF):
// the reader lists them in the terms the writer of the same format takes.
//
// Markers, labels, notes, regions and loops are numbered entries, and the
// numbers of them are the file's own claims: a damaged count can turn a few
// bytes into hundreds of thousands of entries, which the AIFF writer looks up
// one by one (its time grows with the cube of their number). So the first
// maxCarriedMarkers of each kind are carried over, and each count is held to
// the entries actually read.
constexpr int maxCarriedMarkers = 256;

struct Carried
{
    juce::StringPairArray metadata;
    juce::int64 markersLeftOut = 0; // markers the file holds past the first maxCarriedMarkers
};

Carried carriedMetadata (const juce::AudioFormatReader& reader)
{
    // Each kind: its count's key, and the prefix of its numbered entries
    // (longest prefix first, so that "CueLabel3Text" is not taken for a cue).
    struct Kind { const char* count; const char* prefix; };
    static constexpr Kind kinds[] = { { "NumCueLabels", "CueLabel" }, { "NumCueNotes", "CueNote" }, { "NumCueRegions", "CueRegion" },
                                      { "NumCuePoints", "Cue" }, { "NumSampleLoops", "Loop" } };

    const auto& source = reader.metadataValues;
    const auto& keys = source.getAllKeys();
    const auto& values = source.getAllValues();
    std::unordered_map<juce::String, juce::String> kept;
    std::map<const char*, std::vector<bool>> present; // per kind: which numbers have an entry
    Carried result;
    for (int i = 0; i < keys.size(); ++i)
    {
        const auto& key = keys[i];
        bool numbered = false;
        for (const auto& kind : kinds)
        {
            if (! key.startsWith (kind.prefix))
                continue;
            const auto rest = key.substring ((int) std::strlen (kind.prefix));
            const auto digits = rest.initialSectionContainingOnly ("0123456789");
            if (digits.isEmpty() || digits.length() > 9)
                continue;
            numbered = true;
            const int n = digits.getIntValue();
            if (n < maxCarriedMarkers)
            {
                auto& seen = present[kind.prefix];
                seen.resize ((size_t) maxCarriedMarkers);
                seen[(size_t) n] = true;
                kept[key] = values[i];
            }
            break;
        }
        if (! numbered)
            kept[key] = values[i];
    }

    // A count says how many entries there are from number 0 on: held to
    // those that were read, and to the bound.
    for (const auto& kind : kinds)
    {
        const auto it = kept.find (kind.count);
        if (it == kept.end())
            continue;
        const auto claimed = it->second.getLargeIntValue();
        const auto& seen = present[kind.prefix];
        int read = 0;
        while (read < (int) seen.size() && seen[(size_t) read])
            ++read;
        if (claimed > maxCarriedMarkers && read == maxCarriedMarkers && std::strcmp (kind.count, "NumCuePoints") == 0)
            result.markersLeftOut = claimed - maxCarriedMarkers;
        it->second = juce::String (juce::jlimit ((juce::int64) 0, (juce::int64) read, claimed));
    }
    result.metadata.addUnorderedMap (kept);
    return result;
}

// The format and sample size a render writes: 32-bit float WAV with --float,
// otherwise the input's format and sample size, or the next larger size its
// writer takes (an 8 or 20-bit FLAC is written as 16 or 24 bits, which hold
// every sample as it was). A refusal, with the way out, when the writer takes
// none that keeps the samples.
struct OutputChoice
{
    std::unique_ptr<juce::AudioFormat> format;
    int bits = 0;
};

std::optional<juce::String> chooseOutput (const RenderOptions& o, const juce::AudioFormatReader& reader, OutputChoice& choice)
{
    const int bits = (int) reader.bitsPerSample;
    if (o.floatOutput || isWav (reader))
    {
        choice.format = std::make_unique<juce::WavAudioFormat>();
        choice.bits = o.floatOutput || reader.usesFloatingPointData ? 32 : bits;
        return {};
    }

    const bool aiff = reader.getFormatName() == juce::AiffAudioFormat().getFormatName();
    if (aiff)
        choice.format = std::make_unique<juce::AiffAudioFormat>();
    else
        choice.format = std::make_unique<juce::FlacAudioFormat>();
    const auto depths = choice.format->getPossibleBitDepths();
    if (! reader.usesFloatingPointData)
        for (const int depth : depths)
            if (depth >= bits)
            {
                choice.bits = depth;
                return {};
            }

    juce::String possible;
    for (int i = 0; i < depths.size(); ++i)
        possible << (i == 0 ? "" : i + 1 == depths.size() ? " or " : ", ") << depths[i];
    return "has " + juce::String (bits) + "-bit " + (reader.usesFloatingPointData ? "float " : "") + "samples, which an "
         + (aiff ? "AIFF" : "FLAC") + " output cannot hold (it takes " + possible
         + "-bit integers); --float writes them to a 32-bit float WAV file";
}

std::unique_ptr<juce::AudioFormatWriter> makeWriter (OutputChoice& choice, juce::AudioFormatReader& reader, RenderOutput& output,
                                                     juce::int64& markersLeftOut)
{
    // The iXML chunk is copied whole afterwards.
    Carried carried;
    if (choice.format->getFormatName() == reader.getFormatName())
        carried = carriedMetadata (reader);
    markersLeftOut = carried.markersLeftOut;
    const auto& metadata = carried.metadata;

    auto stream = std::make_unique<LentOutput> (output);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        choice.format->createWriterFor (stream.get(), reader.sampleRate, reader.numChannels, choice.bits, metadata, 0));
    if (writer != nullptr)
        stream.release(); // the writer owns it now
    return writer;
}

// The oversampling factor a render asks for: a render is offline.
int oversamplingAsked (const HalcyraAudioProcessor& p)
{
    return p.getOversamplingChoice().asked (true);
}

juce::String describeOversampling (int factor)
{
    return factor > 1 ? juce::String (factor) + "x" : juce::String ("Off");
}

juce::String signedDb (double v)
{
    const auto text = db (v);
    return text.startsWith ("-") ? text : "+" + text;
}

// --match-loudness never takes the true peak above this (dBTP), and a gain
// held there aims this much under it (dB): the rounding of the gained samples
// to float, and the meter's own, then keep the peak measured in the written
// audio at or under the ceiling.
constexpr double matchedPeakCeiling = -1.0;
constexpr double matchedPeakMargin = 0.001;

// The gain --match-loudness puts after the plug-in: the input's integrated
// loudness less the processed audio's. A boost that would take the true peak
// above the ceiling is held where it puts the peak there (or at 0 dB, when the
// processed audio peaks above it already), with a warning. A cut is never
// held: it only lowers the peak. When there is no loudness to match, no gain
// at all, with a warning.
struct MatchingGain
{
    double db = 0.0;
    juce::String summary; // for the loudness figures
    juce::String warning;
};

MatchingGain matchingGain (double inputLufs, double processedLufs, double processedPeakDb)
{
    auto unmeasurable = [] (const juce::String& whose)
    {
        return MatchingGain { 0.0, "not matched", "--match-loudness applied no gain: " + whose
                                       + " loudness cannot be measured (silence, or under 400 ms of sound above the gate)" };
    };
    if (! std::isfinite (inputLufs))
        return unmeasurable ("its");
    if (! std::isfinite (processedLufs))
        return unmeasurable ("the processed audio's");

    const double wanted = inputLufs - processedLufs;
    if (wanted <= 0.0 || processedPeakDb + wanted <= matchedPeakCeiling - matchedPeakMargin)
        return { wanted, "matched with " + signedDb (wanted) + " dB", {} };
    const double held = std::max (0.0, matchedPeakCeiling - matchedPeakMargin - processedPeakDb);
    return { held, "gain held at " + signedDb (held) + " dB",
             "--match-loudness held the gain at " + signedDb (held) + " dB, which puts the true peak at "
                 + db (processedPeakDb + held) + " dBTP: the " + signedDb (wanted)
                 + " dB that matches the loudness would put it at " + db (processedPeakDb + wanted)
                 + " dBTP; the output is " + juce::String (wanted - held, 1) + " LU quieter than the input" };
}
} // namespace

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


juce::String describeSettings (HalcyraAudioProcessor& p)
{
    return "Lift " + p.driveParam->getCurrentValueAsText() + " dB, Blend " + p.mixParam->getCurrentValueAsText()
         + " %, Output " + p.outputParam->getCurrentValueAsText() + " dB, Mode " + p.modeParam->getCurrentValueAsText()
         + ", Bypass " + p.bypassParam->getCurrentValueAsText() + ", Oversampling "
         + describeOversampling (oversamplingAsked (p));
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

    if (! input.existsAsFile())
        return Failure { "no such file" };
    auto stream = std::make_unique<juce::FileInputStream> (input);
    if (stream->failedToOpen())
        return Failure { "cannot be read (" + stream->getStatus().getErrorMessage() + ")" };

    AudioInput audio;
    if (const auto refusal = openAudioInput (std::move (stream), audio))
        return Failure { *refusal };
    // Before any file is made for it.
    if (OutputChoice choice; const auto refusal = chooseOutput (o, *audio.reader, choice))
        return Failure { *refusal };

    // Other jobs may be making the same folders at the same moment: a folder
    // that exists by the time it is made counts as made.
    const auto folder = output.getParentDirectory();
    std::error_code folderError;
    std::filesystem::create_directories (folder.getFullPathName().toStdString(), folderError);
    if (! folder.isDirectory())
        return Failure { "cannot create the folder " + folder.getFullPathName() };

    // Written beside the target and moved there when complete, so that a
    // failure (or a kill) never leaves a partial file behind.
    juce::String error;
    auto file = OutputFile::createBeside (output, error);
    if (file == nullptr)
        return Failure { error };

    // --match-loudness sets the processed audio aside in a temporary file of
    // its own, beside the output and removed as its temporary file is.
    std::unique_ptr<OutputFile> aside;
    if (o.matchLoudness)
    {
        aside = OutputFile::createBeside (output, error);
        if (aside == nullptr)
            return Failure { error };
        aside->describeAs ("the processed audio set aside for --match-loudness");
    }

    auto failure = renderTo (audio, *file, input.getFileName(), output.getFullPathName(), progress, outcome, aside.get());
    const bool asideFailed = aside != nullptr && aside->getError().isNotEmpty();
    aside.reset(); // its space is free before the output goes to disk
    if (! failure && ! file->finishAndPlace (item.replaceable))
        failure = Failure { file->getError() };
    // A failed write names what it left alone (the refusals to replace a file
    // name it themselves).
    if (failure && (file->getError().isNotEmpty() || asideFailed) && ! failure->reason.contains (output.getFullPathName()))
        failure->reason << "; " << output.getFullPathName() << " is left as it was";
    return failure;
}

std::optional<Failure> Renderer::renderTo (AudioInput& audio, RenderOutput& output, const juce::String& name,
                                           const juce::String& outputName, std::atomic<float>& progress, Outcome& outcome,
                                           RenderOutput* aside) const
{
    auto& reader = *audio.reader;
    if (! (reader.sampleRate > 0.0))
        return Failure { "has no valid sample rate" };

    OutputChoice choice;
    if (const auto refusal = chooseOutput (o, reader, choice))
        return Failure { *refusal };

    const int channels = (int) reader.numChannels;
    const double rate = reader.sampleRate;

    // First, as the loudness meter takes fewer sample rates than the processor
    // or the output's header do (openAudioInput refuses the others).
    LoudnessMeter loudnessBefore (channels, rate, o.blockSize), loudnessAfter (channels, rate, o.blockSize);

    // --match-loudness: the gain is known only once the whole file has been
    // processed and measured. The processed audio is set aside (its float
    // samples, interleaved) as it comes out of the plug-in, then read back,
    // scaled and written: the plug-in runs once, and long files are not held
    // in memory.
    const bool matching = o.matchLoudness;
    MemoryRenderOutput inMemory;
    if (matching && aside == nullptr)
        aside = &inMemory;
    std::optional<LoudnessMeter> loudnessProcessed;
    if (matching)
        loudnessProcessed.emplace (channels, rate, o.blockSize);
    std::vector<float> frames (matching ? (size_t) (channels * o.blockSize) : 0);

    juce::String error;
    auto processor = makeProcessor (o, state, rate, channels, error);
    if (processor == nullptr)
        return Failure { error };

    juce::int64 markersLeftOut = 0;
    auto writer = makeWriter (choice, reader, output, markersLeftOut);
    if (writer == nullptr)
        return Failure { "cannot write this format at " + juce::String (choice.bits) + " bits" };
    const bool integerOutput = ! writer->isFloatingPoint();
    auto writeFailed = [&output, aside]
    {
        if (aside != nullptr && aside->getError().isNotEmpty())
            return Failure { aside->getError() };
        return Failure { output.getError().isNotEmpty() ? output.getError() : juce::String ("writing the output failed") };
    };

    Peak before, after;
    LongTermSpectrum spectrumBefore, spectrumAfter;
    const bool plotting = o.plotFile != juce::File();
    juce::AudioBuffer<float> buffer (channels, o.blockSize);
    juce::MidiBuffer midi;
    const auto total = reader.lengthInSamples;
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
    // What is written is what is measured: after any matching gain.
    auto measureAndWrite = [&] (int n)
    {
        after.add (buffer, n);
        loudnessAfter.add (buffer, n);
        if (plotting) spectrumAfter.add (buffer, n);
        return writer->writeFromAudioSampleBuffer (buffer, 0, n);
    };
    auto setAside = [&] (int n)
    {
        loudnessProcessed->add (buffer, n);
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* x = buffer.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
                frames[(size_t) (i * channels + ch)] = x[i];
        }
        return aside->write (frames.data(), sizeof (float) * (size_t) (n * channels));
    };
    auto processAndWrite = [&] (int n)
    {
        processor->processBlock (buffer, midi);
        const int dropped = juce::jmin (toDrop, n);
        toDrop -= dropped;
        n -= dropped;
        if (dropped > 0)
            for (int ch = 0; ch < channels; ++ch)
                std::memmove (buffer.getWritePointer (ch), buffer.getReadPointer (ch) + dropped, sizeof (float) * (size_t) n);
        return matching ? setAside (n) : measureAndWrite (n);
    };
    // Processing is most of the work; with matching, reading back and writing
    // the rest.
    const float processingShare = matching ? 0.7f : 1.0f;

    for (juce::int64 pos = 0; pos < total;)
    {
        const int n = (int) juce::jmin ((juce::int64) o.blockSize, total - pos);
        buffer.setSize (channels, n, false, false, true);
        if (! reader.read (&buffer, 0, n, pos, true, channels > 1))
            return Failure { "is damaged: reading failed at sample " + juce::String (pos) };

        before.add (buffer, n);
        loudnessBefore.add (buffer, n);
        if (plotting) spectrumBefore.add (buffer, n);
        if (! processAndWrite (n))
            return writeFailed();
        pos += n;
        progress = processingShare * (float) ((double) pos / (double) total);
    }
    for (int left = latency; left > 0;)
    {
        const int n = juce::jmin (o.blockSize, left);
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();
        if (! processAndWrite (n))
            return writeFailed();
        left -= n;
    }
    processor->releaseResources();

    std::optional<MatchingGain> gain;
    if (matching)
    {
        gain = matchingGain (loudnessBefore.integratedLufs(), loudnessProcessed->integratedLufs(), loudnessProcessed->truePeakDb());
        // In double, then rounded once to the float that is written: the same
        // bits on every run. No gain leaves every sample as it was.
        const double factor = std::pow (10.0, gain->db / 20.0);
        const auto bytesPerFrame = sizeof (float) * (size_t) channels;
        for (juce::int64 pos = 0; pos < total;)
        {
            const int n = (int) juce::jmin ((juce::int64) o.blockSize, total - pos);
            if (! aside->readAt (pos * (juce::int64) bytesPerFrame, frames.data(), bytesPerFrame * (size_t) n))
                return aside->getError().isNotEmpty() ? writeFailed()
                                                      : Failure { "reading back the processed audio set aside for --match-loudness failed" };
            buffer.setSize (channels, n, false, false, true);
            for (int ch = 0; ch < channels; ++ch)
            {
                auto* y = buffer.getWritePointer (ch);
                for (int i = 0; i < n; ++i)
                    y[i] = (float) ((double) frames[(size_t) (i * channels + ch)] * factor);
            }
            if (! measureAndWrite (n))
                return writeFailed();
            pos += n;
            progress = processingShare + (1.0f - processingShare) * (float) ((double) pos / (double) total);
        }
    }

    writer.reset(); // writes the final header
    if (output.getError().isNotEmpty())
        return writeFailed();
    // Only a WAV input has one, and its output is a WAV file too.
    if (! audio.ixml.isEmpty() && ! WavChunks::replaceIxml (output, audio.ixml))
    {
        if (output.getError().isNotEmpty())
            return writeFailed();
        outcome.warnings.add ("its iXML chunk could not be copied (an output over 4 GiB)");
    }

    const double took = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    const double duration = (double) total / rate;

    if (plotting)
    {
        spectrumBefore.finish();
        spectrumAfter.finish();
        outcome.spectrumBefore = spectrumBefore.powerDb();
        outcome.spectrumAfter = spectrumAfter.powerDb();
        outcome.sampleRate = rate;
    }
    outcome.frames = total;

    outcome.summary << name << ": " << juce::String (duration, 2) << " s, loudness "
                    << db (loudnessBefore.integratedLufs()) << " -> " << db (loudnessAfter.integratedLufs()) << " LUFS"
                    << (gain ? " (" + gain->summary + ")" : juce::String()) << ", true peak " << db (loudnessBefore.truePeakDb())
                    << " -> " << db (loudnessAfter.truePeakDb())
                    << " dBTP, peak " << before.peakDb() << " -> " << after.peakDb() << " dBFS, took "
                    << juce::String (took, 2) << " s, " << juce::String (took > 0.0 ? duration / took : 0.0, 1)
                    << "x real time -> " << outputName;

    if (audio.framesMissing > 0)
        outcome.warnings.add ("is cut short: its header claims " + juce::String (total + audio.framesMissing) + " frames ("
                              + seconds (total + audio.framesMissing, rate) + "), the file holds " + juce::String (total) + " ("
                              + seconds (total, rate) + "); the " + juce::String (audio.framesMissing) + " missing frames ("
                              + seconds (audio.framesMissing, rate) + ") were not rendered");
    outcome.warnings.addArray (audio.warnings);
    if (markersLeftOut > 0)
        outcome.warnings.add ("it has " + juce::String (markersLeftOut + maxCarriedMarkers) + " markers; the first "
                              + juce::String (maxCarriedMarkers) + " were carried over, the other " + juce::String (markersLeftOut)
                              + " left out");
    if (gain && gain->warning.isNotEmpty())
        outcome.warnings.add (gain->warning);
    if (integerOutput && after.overFullScale > 0)
        outcome.warnings.add (juce::String (after.overFullScale) + " samples exceeded full scale and were clipped in the "
                              + juce::String (choice.bits) + "-bit output (lower --output, or use --float)");
    return {};
}
