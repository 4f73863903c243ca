// kestrill-render: runs audio files through KESTRILL from the command line.
// The processing is the plug-in's own processor (the code the module is built
// from), driven through its parameters block by block as a host drives it.
// The files of a batch are rendered in parallel, one processor each.
#include "FrequencyPlot.h"
#include "OutputFile.h"
#include "RenderOptions.h"
#include "Renderer.h"
#include "WritePlan.h"

#include "processor/PluginProcessor.h"
#include "processor/StateGuard.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace
{
// Saved states are well under a kilobyte; the plug-in refuses text over 1 MiB.
constexpr juce::int64 maxStateBytes = StateGuard::maxTextBytes + 64;

// Reads a --state file and checks that the plug-in takes it, as its restore
// does; a reason when it does not.
std::optional<juce::String> readState (const juce::File& file, juce::MemoryBlock& block)
{
    // Each reason is worded to follow the file's path, which main puts in front of it.
    if (file.isDirectory())
        return juce::String ("is a folder, not a state file");
    if (! file.exists())
        return juce::String ("no such state file");

    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return "cannot be read (" + in.getStatus().getErrorMessage() + ")";
    // Reading one byte past the limit is enough to tell that a file is too large, without reading
    // the whole of it.
    in.readIntoMemoryBlock (block, (ssize_t) maxStateBytes + 1);
    if ((juce::int64) block.getSize() > maxStateBytes)
        return "is larger than any saved state of the plug-in (the plug-in takes at most 1 MiB)";
    if (block.isEmpty())
        return juce::String ("is empty");

    // Whether it is taken is the plug-in's own decision; the rest only says why not.
    const int size = (int) block.getSize();
    // A default processor serves as the reference: a non-null result from its readStateXml is the
    // plug-in accepting the state.
    const HalcyraAudioProcessor reference;
    if (reference.readStateXml (block.getData(), size) != nullptr)
        return {};
    // Reached only when the plug-in refused the state; these checks only pick the reason, and a
    // state that passes all of them is put down to a repeated attribute.
    if (! StateGuard::isSafeToParse (block.getData(), size))
        return juce::String ("is refused by the plug-in (nested too deep, not UTF-8, or with a document type declaration)");
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), size);
    if (xml == nullptr)
        return juce::String ("is not a saved state of KESTRILL (no state block could be read from it)");
    // The root element is compared case-insensitively against the type of the processor's own
    // state tree.
    if (! xml->getTagName().equalsIgnoreCase (reference.apvts.state.getType().toString()))
        return "is not a saved state of KESTRILL (its root element is <" + xml->getTagName() + ">)";
    return juce::String ("is refused by the plug-in (an attribute is given twice)");
}

// What a state the plug-in takes may still hold that is worth a word: values
// that are not finite numbers, which the plug-in replaces by defaults.
juce::StringArray stateWarnings (const juce::MemoryBlock& block)
{
    const HalcyraAudioProcessor reference;
    // A state the plug-in refuses yields no warnings at all.
    const auto xml = reference.readStateXml (block.getData(), (int) block.getSize());
    juce::StringArray warnings;
    if (xml == nullptr)
        return warnings;
    for (const auto& id : HalcyraAudioProcessor::parametersWithoutAFiniteValue (*xml))
        warnings.add ("the value of \"" + id + "\" is not a finite number; "
                      + reference.apvts.getParameter (id)->getName (64) + " takes its default");
    return warnings;
}

// The PNG is encoded into the file that createBeside returns for plotFile, and finishAndPlace is
// called only if encoding succeeded. Either failure becomes a Failure carrying the file's error
// or, when that is empty, the encoding message.
std::optional<Failure> writePlot (const RenderOptions& o, bool replaceable, const juce::String& name, const Outcome& outcome)
{
    const auto image = drawSpectrumPlot (outcome.spectrumBefore, outcome.spectrumAfter, outcome.sampleRate,
                                         "KESTRILL: " + name + ", long-term average spectrum");
    juce::String error;
    auto file = OutputFile::createBeside (o.plotFile, error);
    if (file == nullptr)
        return Failure { "cannot write the plot " + o.plotFile.getFullPathName() + ": " + error };
    if (! juce::PNGImageFormat().writeImageToStream (image, *file) || ! file->finishAndPlace (replaceable))
        return Failure { "cannot write the plot " + o.plotFile.getFullPathName() + ": "
                         + (file->getError().isNotEmpty() ? file->getError() : juce::String ("the image could not be encoded")) };
    return {};
}

// Whether anything is at the path, a dangling symbolic link too.
bool existsAsEntry (const juce::File& file)
{
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as an
    // entry.
    return std::filesystem::symlink_status (file.getFullPathName().toStdString(), error).type() != std::filesystem::file_type::not_found;
}

juce::File outputFor (const RenderOptions& o, const juce::File& input)
{
    // When an output file is set, every input maps to it. With float output the extension becomes
    // .wav, so song.flac gives song.wav in outputDir.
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
        : o (options), renderer (r), items (std::move (batchItems)), slots (items.size()),
          plotReplaceable (o.force && existsAsEntry (o.plotFile))
    {
    }

    // The number of files that failed.
    int run()
    {
        std::vector<std::thread> workers;
        // Never more workers than files.
        const auto jobs = juce::jmin ((size_t) o.jobs, items.size());
        for (size_t j = 0; j < jobs; ++j)
            workers.emplace_back ([this] { work(); });

        int failed = 0;
        // Results are printed strictly in input order: the loop waits on slot printed even when
        // later slots are already done.
        for (size_t printed = 0; printed < items.size(); ++printed)
        {
            {
                std::unique_lock lock (mutex);
                while (! slots[printed].done)
                {
                    // The wait wakes at least every 100 ms so the progress bar keeps moving. The
                    // lock is released while drawing so that workers can post results in the
                    // meantime.
                    finished.wait_for (lock, std::chrono::milliseconds (100));
                    lock.unlock();
                    showProgress (printed);
                    lock.lock();
                }
            }
            // The slot is read here without the lock: done was seen true under it, and no worker
            // touches this slot again.
            failed += report (printed) ? 0 : 1;
        }
        clearProgress();
        // Every worker has returned by now or soon will, since next has passed the last index.
        for (auto& w : workers)
            w.join();
        return failed;
    }

private:
    struct Slot
    {
        // Written during the render and read by showProgress without the mutex, hence atomic.
        std::atomic<float> progress { 0.0f };
        bool done = false; // guarded by mutex
        Outcome outcome;
    };

    void work()
    {
        for (;;)
        {
            // The atomic increment hands each index to exactly one worker; any index past the end
            // sends the worker home.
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
        // A failed plot turns a successful render into a failure for this file.
        if (! outcome.failure && o.plotFile != juce::File())
            outcome.failure = writePlot (o, plotReplaceable, input.getFileName(), outcome);

        // The bar is wiped first so that result lines do not land in the middle of it.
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
        // The average over every slot, finished ones included: three files at 1.0, 0.5 and 0 read
        // 50%, drawn as 15 of 30 marks.
        const double fraction = sum / (double) slots.size();
        const int width = 30, filled = juce::roundToInt (fraction * width);
        const auto line = "  [" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (".", width - filled)
                        + "] " + juce::String (juce::roundToInt (fraction * 100.0)).paddedLeft (' ', 3) + "%  "
                        + items[printed].input.getFileName();
        std::cerr << "\r" << line << std::flush;
        // The longest line drawn is remembered so that clearProgress blanks all of it.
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
    const bool plotReplaceable; // see RenderItem::replaceable
    std::atomic<size_t> next { 0 };
    std::mutex mutex;
    std::condition_variable finished;
    // The progress bar is drawn only when stderr is a terminal, so redirected output holds no
    // carriage returns.
    const bool terminal = isatty (STDERR_FILENO) != 0;
    int progressWidth = 0;
};
} // namespace

int main (int argc, char** argv)
{
    // Kept for all of main, as JUCE's graphics classes used for the plot expect an initialised
    // JUCE.
    juce::ScopedJuceInitialiser_GUI juce;
    removeTemporariesOnSignals();

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    juce::String error;
    const auto options = parseRenderOptions (args, error);
    if (! options)
    {
        std::cerr << "kestrill-render: " << error << "\n(kestrill-render --help lists the options)" << std::endl;
        // Usage errors exit with 2; a run where any file failed exits with 1.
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
    {
        // A refused state is a usage error, reported before anything is rendered.
        if (const auto reason = readState (*options->stateFile, state))
            return usageError (options->stateFile->getFullPathName() + ": " + *reason);
        for (const auto& warning : stateWarnings (state))
            std::cerr << "kestrill-render: warning: " << options->stateFile->getFullPathName() << ": " << warning << std::endl;
    }

    std::vector<RenderItem> items;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (const auto& path : options->inputs)
    {
        // Relative input paths are resolved against the working directory.
        const auto input = cwd.getChildFile (path);
        items.push_back ({ input, outputFor (*options, input) });
    }
    // Every write is checked before the first render, so a refusal leaves no file written.
    if (const auto refusal = checkWrites (items, options->plotFile, options->stateFile, options->force))
        return usageError (*refusal + "; nothing was rendered");
    for (auto& item : items)
        item.replaceable = options->force && existsAsEntry (item.output);

    {
        // A throwaway processor receives the same settings so the settings line describes them. It
        // goes out of scope before rendering starts.
        HalcyraAudioProcessor settingsView;
        applySettings (settingsView, *options, state);
        std::cerr << "settings: " << describeSettings (settingsView)
                  << (options->matchLoudness ? ", then a gain to each input's loudness" : "") << std::endl;
    }

    const Renderer renderer (*options, state);
    const int failed = Batch (*options, renderer, items).run();

    // The count line appears only for a batch of more than one file.
    if (options->inputs.size() > 1)
        std::cerr << (options->inputs.size() - failed) << " of " << options->inputs.size() << " files rendered" << std::endl;
    return failed == 0 ? 0 : 1;
}
