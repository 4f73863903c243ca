// kestrill-render end to end, through the executable.
#include "AudioFixtures.h"
#include "Loudness.h"
#include "processor/Presets.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct Run
{
    int exitCode;
    juce::String output; // stdout and stderr
};

// A program started in cwd with exactly these arguments (empty ones too), its
// stdout and stderr together in a pipe; with a file size limit (RLIMIT_FSIZE)
// when one is given. In a cross build the program runs through the emulator
// this test itself runs under.
struct Started
{
    pid_t pid;
    int output;
};

// Builds the child's argument vector and starts it with fork and execv. When the launcher macro
// holds a non-empty string, it is put first, so it becomes argv[0] and runs the rest of the
// command. Every argument is passed through as it stands, including empty ones, which the tests of
// values such as "" depend on.
Started start (const juce::StringArray& command, const juce::File& cwd, std::optional<rlim_t> fileSizeLimit = {})
{
    // The strings live here for as long as argv points into them. argv is built only after this
    // vector is complete, because a push_back that reallocates could move the strings and leave
    // earlier pointers dangling.
    std::vector<std::string> storage;
    if (const std::string launcher = KESTRILL_PROGRAM_LAUNCHER; ! launcher.empty())
        storage.push_back (launcher);
    for (const auto& a : command)
        storage.push_back (a.toStdString());
    // The non-const data() of std::string gives the char* that execv's signature asks for.
    std::vector<char*> argv;
    for (auto& a : storage)
        argv.push_back (a.data());
    // execv needs the vector to end in a null pointer.
    argv.push_back (nullptr);
    // The folder is converted before the fork, so the child only has to pass a finished string to
    // chdir.
    const auto folder = cwd.getFullPathName().toStdString();

    int fds[2];
    // Without a pipe nothing is started, and a pid of -1 makes finish report "no pipe" instead of
    // waiting.
    if (pipe (fds) != 0)
        return { -1, -1 };
    const pid_t pid = fork();
    if (pid == 0)
    {
        // As started from a terminal, whatever this test runs under (a
        // background job ignores SIGINT, nohup SIGHUP).
        for (const int s : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
            signal (s, SIG_DFL);
        // The soft and hard limits are set to the same value. With no limit given, this struct is
        // never used, because the check below short-circuits before setrlimit.
        const rlimit limit { fileSizeLimit.value_or (RLIM_INFINITY), fileSizeLimit.value_or (RLIM_INFINITY) };
        // chdir comes first so that the relative file names in the arguments resolve in the test
        // folder. RLIMIT_FSIZE caps the size of any file the child writes, and the tests use it in
        // place of a full disk.
        if (chdir (folder.c_str()) == 0 && (! fileSizeLimit || setrlimit (RLIMIT_FSIZE, &limit) == 0))
        {
            // stdout and stderr go into the same pipe, so the text keeps the order in which the
            // child wrote it across both streams.
            dup2 (fds[1], STDOUT_FILENO);
            dup2 (fds[1], STDERR_FILENO);
            // The original descriptors are closed so that the child holds only its duplicated
            // write ends. The parent's read then sees end of file as soon as the child exits.
            close (fds[0]);
            close (fds[1]);
            // execv does not search PATH, so argv[0] must be a path: the launcher, the renderer's
            // path macro, or /bin/sh.
            execv (argv[0], argv.data());
        }
        // This is reached only when chdir, setrlimit or execv fails, and exit code 127 then tells
        // the test so. _exit skips the exit handlers and stdio buffers copied from the test
        // process.
        _exit (127);
    }
    // The parent must close its copy of the write end. Otherwise read would never return 0, and
    // finish would block forever.
    close (fds[1]);
    return { pid, fds[0] };
}

// Waits for a started program; a signal shows as 128 + its number.
Run finish (Started started)
{
    // A negative pid means start could not set up the child, so there is nothing to wait for.
    if (started.pid < 0)
        return { -1, "no pipe" };
    std::string text;
    char buffer[4096];
    // Reads until end of file or an error. All output is drained before waitpid, because a child
    // that fills the pipe buffer would otherwise block while the test waits for it.
    for (ssize_t n; (n = read (started.output, buffer, sizeof (buffer))) > 0;)
        text.append (buffer, (size_t) n);
    close (started.output);
    int status = 0;
    waitpid (started.pid, &status, 0);
    // A child killed by SIGTERM (15) reports 143, following the shell's 128 + signal rule that the
    // stop-signal test checks.
    return { WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status), juce::String::fromUTF8 (text.c_str()) };
}

// Runs a command to completion, blocking until it exits.
Run run (const juce::StringArray& command, const juce::File& cwd, std::optional<rlim_t> fileSizeLimit = {})
{
    return finish (start (command, cwd, fileSizeLimit));
}

// Runs the renderer executable with the given arguments in cwd.
Run render (const juce::StringArray& args, const juce::File& cwd, std::optional<rlim_t> fileSizeLimit = {})
{
    juce::StringArray command { KESTRILL_RENDER_PATH };
    command.addArray (args);
    return run (command, cwd, fileSizeLimit);
}

// Starts the renderer without waiting for it, so a test can send signals or create files while it
// runs. finish then collects the result.
Started startRender (const juce::StringArray& args, const juce::File& cwd)
{
    juce::StringArray command { KESTRILL_RENDER_PATH };
    command.addArray (args);
    return start (command, cwd);
}

// The hidden files in a folder: the renderer's temporary files.
juce::Array<juce::File> hiddenFiles (const juce::File& folder)
{
    juce::Array<juce::File> hidden;
    // The pattern ".*" matches names that begin with a dot, and the false keeps the search to this
    // folder only. This is how the tests tell the renderer's temporary files from its outputs.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, ".*"))
        hidden.add (f);
    return hidden;
}

// Waits until `count` temporary files are in the folder: a render in progress.
bool waitForTemporaries (const juce::File& folder, int count)
{
    // Polls every 5 ms for up to 6000 rounds, which is about 30 seconds.
    for (int i = 0; i < 6000 && hiddenFiles (folder).size() < count; ++i)
        usleep (5000);
    // Checks once more after the loop, so a timeout returns false and the caller can fail with the
    // render's output.
    return hiddenFiles (folder).size() >= count;
}

juce::AudioBuffer<float> voiceLike (int channels, int samples, double rate, float amplitude)
{
    juce::AudioBuffer<float> b (channels, samples);
    // The fixed seed makes every call with the same arguments give the same samples, which the
    // bit-for-bit comparisons between renders depend on.
    juce::Random random (7);
    double phase = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / rate;
        // The phase adds up the instantaneous frequency sample by sample, so the pitch glide has
        // no jumps.
        phase += 2.0 * M_PI * (140.0 + 30.0 * std::sin (2.0 * M_PI * 1.3 * t)) / rate;
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin (h * phase) / h;
        for (int ch = 0; ch < channels; ++ch)
            b.setSample (ch, i, amplitude * (float) (v * 0.4 * (0.5 + 0.5 * std::sin (2.0 * M_PI * 4.0 * t)) + 0.02 * (random.nextFloat() - 0.5f)));
    }
    return b;
}

// Pink noise (-3 dB per octave, within 0.5 dB above 10 Hz): white noise through
// a sum of three one-pole filters.
juce::AudioBuffer<float> pinkNoise (int channels, int samples, float amplitude)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
    {
        // Each channel has its own seed, so the channels are uncorrelated but the same on every
        // run.
        juce::Random random (11 + ch);
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
        for (int i = 0; i < samples; ++i)
        {
            // Uniform white noise in [-1, 1), which feeds all three filters.
            const double white = 2.0 * random.nextDouble() - 1.0;
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            // The sum of the three filter states and a direct share of the white input, scaled by
            // the caller's amplitude.
            b.setSample (ch, i, amplitude * (float) (0.25 * (b0 + b1 + b2 + white * 0.1848)));
        }
    }
    return b;
}

// An exponential sine sweep from 20 Hz to 20 kHz (or just under half the rate).
juce::AudioBuffer<float> sweep (int channels, int samples, double rate, float amplitude)
{
    juce::AudioBuffer<float> b (channels, samples);
    // The top frequency is kept below 0.45 of the rate. At 44100 Hz this gives min(20000, 19845) =
    // 19845 Hz, while at 96000 Hz it stays at 20000 Hz. k is the log of the frequency ratio.
    const double from = 20.0, to = juce::jmin (20000.0, 0.45 * rate), seconds = samples / rate, k = std::log (to / from);
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / rate;
        // The closed-form phase of an exponential sweep: its frequency is from at t = 0 and rises
        // by the factor e^k to reach to at t = seconds.
        const double phase = 2.0 * M_PI * from * seconds / k * (std::exp (t * k / seconds) - 1.0);
        for (int ch = 0; ch < channels; ++ch)
            b.setSample (ch, i, amplitude * (float) std::sin (phase));
    }
    return b;
}

// Integrated loudness in LUFS and true peak in dBTP, as read by the same meter class the renderer
// uses.
struct Loudness
{
    double lufs, truePeak;
};

// As the renderer measures it.
Loudness measure (const juce::AudioBuffer<float>& audio, double rate)
{
    // The meter is sized for the whole buffer and fed it in one call, so the figures cover the
    // entire file.
    LoudnessMeter meter (audio.getNumChannels(), rate, audio.getNumSamples());
    meter.add (audio, audio.getNumSamples());
    return { meter.integratedLufs(), meter.truePeakDb() };
}

// The number after `before` in text ("+1.5" after "held at ").
double numberAfter (const juce::String& text, const juce::String& before)
{
    // The number is read from the text right after the first occurrence of before. For example,
    // "+1.5 dB, which puts" gives 1.5.
    return text.fromFirstOccurrenceOf (before, false, false).getDoubleValue();
}

// Whether b is a times one gain, to the rounding of floats; the gain (b / a).
std::optional<double> gainBetween (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Buffers of different shapes cannot be one gain apart.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return {};
    int at = 0;
    for (int i = 0; i < a.getNumSamples(); ++i)
        at = std::abs (a.getSample (0, i)) > std::abs (a.getSample (0, at)) ? i : at;
    const double gain = (double) b.getSample (0, at) / (double) a.getSample (0, at);
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const double expected = gain * a.getSample (ch, i);
            // The relative term is a few float roundings wide. The small absolute term lets
            // samples that are zero in both buffers pass.
            if (std::abs (b.getSample (ch, i) - expected) > 3.0e-7 * std::abs (expected) + 1.0e-12)
                return {};
        }
    return gain;
}

void writeAudio (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate, int bits,
                 const juce::StringPairArray& metadata = {})
{
    // The file is deleted first, because JUCE's FileOutputStream writes after any bytes an
    // existing file already holds.
    file.deleteFile();
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, rate, (unsigned) audio.getNumChannels(), bits, metadata, 0));
    // A fatal gtest assertion returns only from this helper. The calling test goes on, and any
    // later reads of the file fail there.
    ASSERT_NE (writer, nullptr);
    // The writer is destroyed when the function returns, which finishes the file's header. The
    // file is complete only once this helper has returned.
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

std::unique_ptr<juce::AudioFormatReader> openAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    // WAV, AIFF and FLAC are all registered, so the reader is chosen by the file itself. When no
    // format can open the file, null comes back, which the tests check with ASSERT_NE.
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

juce::AudioBuffer<float> readAll (const juce::File& file)
{
    // Reads every channel from frame 0 into a float buffer as long as the file.
    auto reader = openAudio (file);
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Buffers of different shapes are never identical.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// Raw float32, interleaved stereo: the bare host's audio files.
void writeRaw (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    // Always two channels: the left and right samples of each frame sit next to each other, in
    // native byte order.
    std::vector<float> interleaved ((size_t) audio.getNumSamples() * 2);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            interleaved[(size_t) (i * 2 + ch)] = audio.getSample (ch, i);
    // The size is frames × 2 × 4 bytes; for example, 30000 frames take 240000 bytes.
    file.replaceWithData (interleaved.data(), interleaved.size() * sizeof (float));
}

juce::AudioBuffer<float> readRaw (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* samples = static_cast<const float*> (bytes.getData());
    // Integer division drops a trailing partial frame. For example, 20 bytes give 2 frames and the
    // last 4 bytes are ignored.
    const int frames = (int) (bytes.getSize() / (2 * sizeof (float)));
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, samples[i * 2 + ch]);
    return b;
}

// Appends a chunk to a RIFF WAVE file, as recorders add iXML after the audio.
void appendChunk (const juce::File& wav, const char* id, const std::string& body)
{
    juce::MemoryBlock bytes;
    wav.loadFileAsData (bytes);
    {
        // Appending to the loaded bytes puts the new chunk after everything already in the file.
        // The inner scope ends the stream before the block's size is read below.
        juce::MemoryOutputStream out (bytes, true);
        out.write (id, 4);
        // JUCE writes the chunk size little-endian, as RIFF requires. The size counts the body
        // only, not the pad byte.
        out.writeInt ((int) body.size());
        out.write (body.data(), body.size());
        // RIFF chunks start on even offsets. An odd body, such as the iXML with its trailing "!",
        // gets one zero byte after it.
        if (body.size() % 2 != 0)
            out.writeByte (0);
    }
    // The RIFF size at offset 4 counts everything after the 8-byte "RIFF"-and-size header. It is
    // stored little-endian and swapped only on big-endian hosts.
    const auto riffSize = juce::ByteOrder::swapIfBigEndian ((juce::uint32) bytes.getSize() - 8);
    bytes.copyFrom (&riffSize, 4, 4);
    wav.replaceWithData (bytes.getData(), bytes.getSize());
}

// How often `needle` occurs in the file's bytes.
int countInFile (const juce::File& file, const std::string& needle)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    int count = 0;
    // The search restarts one byte past each match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (auto at = text.find (needle); at != std::string::npos; at = text.find (needle, at + 1))
        ++count;
    return count;
}

// A saved state block of the plug-in, set up by `edit`.
void saveState (const juce::File& file, const std::function<void (HalcyraAudioProcessor&)>& edit)
{
    // A fresh processor with its defaults, changed only by edit. The bytes getStateInformation
    // produces are what --state and the hosts' --restore read.
    HalcyraAudioProcessor p;
    edit (p);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    file.replaceWithData (state.getData(), state.getSize());
}

// Each test gets a new folder of its own. The renderer runs with that folder as its working
// directory, and the whole folder is removed afterwards.
class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile gives a unique name in the system's temporary folder, and createDirectory
        // turns it into the folder.
        dir = juce::File::createTempFile ("kestrill-render-test");
        dir.createDirectory();
    }
    void TearDown() override { dir.deleteRecursively(); }

    // A voiceLike file at amplitude 0.05. By default it is stereo, 48 kHz, 32-bit and 24000
    // samples (half a second). The name may include a subfolder that already exists.
    juce::File makeWav (const juce::String& name, int channels = 2, double rate = 48000.0, int bits = 32, int samples = 24000)
    {
        const auto f = dir.getChildFile (name);
        juce::WavAudioFormat wav;
        writeAudio (f, wav, voiceLike (channels, samples, rate, 0.05f), rate, bits);
        return f;
    }

    juce::File dir;
};
} // namespace

// Each bad command line must end with exit code 2, a usage error, and a message that names the
// problem.
TEST_F (RenderTest, ArgumentErrorsNameTheProblem)
{
    makeWav ("in.wav");
    struct Case { juce::StringArray args; const char* message; };
    // Partial numbers such as "e", "-", "1-2", "4dB" and " 5" are refused outright, not read up to
    // the first bad character. "-1" for --jobs counts as not a whole number at all, while
    // 99999999999 counts as a whole number out of range.
    const Case cases[] = {
        { {}, "no input files" },
        { { "in.wav" }, "give an output" },
        { { "in.wav", "in.wav", "-o", "x.wav" }, "-o takes one input" },
        { { "in.wav", "-o", "x.wav", "--lift", "15" }, "--lift 15 is out of range: -12 to 12 dB" },
        { { "in.wav", "-o", "x.wav", "--blend", "101" }, "--blend 101 is out of range: 0 to 100 %" },
        { { "in.wav", "-o", "x.wav", "--output", "-13" }, "--output -13 is out of range: -12 to 12 dB" },
        { { "in.wav", "-o", "x.wav", "--lift", "loud" }, "--lift needs a number from -12 to 12 dB, got \"loud\"" },
        { { "in.wav", "-o", "x.wav", "--lift", "e" }, "--lift needs a number from -12 to 12 dB, got \"e\"" },
        { { "in.wav", "-o", "x.wav", "--lift", "-" }, "--lift needs a number from -12 to 12 dB, got \"-\"" },
        { { "in.wav", "-o", "x.wav", "--lift", "1-2" }, "--lift needs a number from -12 to 12 dB, got \"1-2\"" },
        { { "in.wav", "-o", "x.wav", "--output", "4dB" }, "--output needs a number from -12 to 12 dB, got \"4dB\"" },
        { { "in.wav", "-o", "x.wav", "--blend", "" }, "--blend needs a number from 0 to 100 %, got \"\"" },
        { { "in.wav", "-o", "x.wav", "--blend", " 5" }, "--blend needs a number from 0 to 100 %" },
        { { "in.wav", "-o", "x.wav", "--lift", "nan" }, "--lift needs a number" },
        { { "in.wav", "-o", "x.wav", "--mode", "hard" }, "--mode is rec or mod" },
        { { "in.wav", "-o", "x.wav", "--preset", "Bright" }, "unknown preset \"Bright\"" },
        { { "in.wav", "-o", "x.wav", "--block", "0" }, "--block 0 is out of range: 1 to 65536 samples" },
        { { "in.wav", "-o", "x.wav", "--block", "1e3" }, "--block needs a whole number from 1 to 65536 samples, got \"1e3\"" },
        { { "in.wav", "-o", "x.wav", "--block", "" }, "--block needs a whole number" },
        { { "in.wav", "-o", "x.wav", "--jobs", "0" }, "--jobs 0 is out of range: 1 to 64 files" },
        { { "in.wav", "-o", "x.wav", "--jobs", "-1" }, "--jobs needs a whole number from 1 to 64 files, got \"-1\"" },
        { { "in.wav", "-o", "x.wav", "--jobs", "99999999999" }, "--jobs 99999999999 is out of range" },
        { { "in.wav", "-o", "x.wav", "--wat" }, "unknown option --wat" },
        { { "in.wav", "-o", "x.wav", "--plugin", "KESTRILL.vst3" }, "unknown option --plugin" },
        { { "in.wav", "-o", "x.wav", "--oversampling", "3" }, "--oversampling is 1, 2, 4 or 8, got \"3\"" },
        { { "in.wav", "-o", "" }, "-o needs a file name" },
    };
    for (const auto& c : cases)
    {
        // Each case runs in the test folder, so "in.wav" and "x.wav" are relative to it.
        const auto r = render (c.args, dir);
        EXPECT_EQ (r.exitCode, 2) << c.args.joinIntoString (" ");
        EXPECT_TRUE (r.output.contains (c.message)) << c.args.joinIntoString (" ") << "\n" << r.output;
    }
    // Checked after every case has run: none of the usage errors wrote the output.
    EXPECT_FALSE (dir.getChildFile ("x.wav").exists());
}

TEST_F (RenderTest, HelpListsEveryFlagVersionAndDoubleDashEndsTheOptions)
{
    const auto help = render ({ "--help" }, dir);
    EXPECT_EQ (help.exitCode, 0);
    // The entries include their exact spacing, so a change to the help text's column layout fails
    // here. "  --   " is the entry for the end-of-options marker.
    for (const char* line : { "-o FILE", "-d FOLDER", "--preset NAME", "--lift DB       -12 to 12 dB (default 0)",
                              "--blend PCT     0 to 100 % (default 50)", "--output DB     -12 to 12 dB (default 0)",
                              "--mode rec|mod  (default rec)", "--bypass", "--state FILE", "--block N       block size, 1 to 65536 samples (default 512)",
                              "--jobs N        files rendered at once, 1 to 64 (default: the number of cores", "--float", "--force",
                              "--plot FILE.png", "--oversampling N", "--match-loudness", "--version", "--help", "  --   " })
        EXPECT_TRUE (help.output.contains (line)) << line << "\n" << help.output;

    const auto version = render ({ "--version" }, dir);
    EXPECT_EQ (version.exitCode, 0);
    // The version line must be exactly the name followed by the version string the plug-in was
    // built with.
    EXPECT_EQ (version.output.trim(), juce::String ("kestrill-render ") + JucePlugin_VersionString);

    // File names that begin with a dash, or that look like flags, after "--".
    makeWav ("-take.wav");
    makeWav ("--help.wav");
    // After "--", "-take.wav" and "--help.wav" are input names. Each output takes its input's name
    // inside the -d folder.
    const auto r = render ({ "-d", "out", "--", "-take.wav", "--help.wav" }, dir);
    EXPECT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (dir.getChildFile ("out/-take.wav").existsAsFile()) << r.output;
    EXPECT_TRUE (dir.getChildFile ("out/--help.wav").existsAsFile()) << r.output;
}

TEST_F (RenderTest, EachBadFileGetsOneLineAndTheBatchGoesOn)
{
    makeWav ("good.wav");
    dir.getChildFile ("text.wav").replaceWithText ("this is not audio");
    makeWav ("three.wav", 1);
    {
        juce::WavAudioFormat wav;
        // Replaces three.wav with a three-channel 16-bit file, which the renderer must refuse.
        writeAudio (dir.getChildFile ("three.wav"), wav, voiceLike (3, 1000, 48000.0, 0.1f), 48000.0, 16);
        // A stereo file with no samples at all.
        writeAudio (dir.getChildFile ("empty.wav"), wav, juce::AudioBuffer<float> (2, 0), 48000.0, 16);
    }

    // Inputs may come before the options. Four of the five inputs fail, and exit code 1 means
    // rendering failed for some files while the batch went on.
    const auto r = render ({ "missing.wav", "text.wav", "three.wav", "empty.wav", "good.wav", "-d", "out" }, dir);
    EXPECT_EQ (r.exitCode, 1);
    for (const char* line : { "missing.wav: no such file", "text.wav: not a WAV, AIFF or FLAC file, or damaged",
                              "three.wav: has 3 channels; only mono and stereo are supported", "empty.wav: is empty" })
        EXPECT_TRUE (r.output.contains (line)) << line << "\n" << r.output;
    EXPECT_TRUE (dir.getChildFile ("out/good.wav").existsAsFile()) << r.output;
    // Only one visible entry, good.wav; none of the four failures leaves an output behind.
    EXPECT_EQ (dir.getChildFile ("out").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);

    // An output folder that cannot be made (its parent is a file).
    dir.getChildFile ("afile").replaceWithText ("x");
    // The folder cannot be created because its parent path is a plain file. This counts as a
    // per-file failure (exit 1), not a usage error.
    const auto unwritable = render ({ "good.wav", "-d", "afile/sub" }, dir);
    EXPECT_EQ (unwritable.exitCode, 1);
    EXPECT_TRUE (unwritable.output.contains ("good.wav: cannot create the folder")) << unwritable.output;
}

TEST_F (RenderTest, NoRunReplacesAnInputOrAnExistingFileWithoutForce)
{
    const auto input = makeWav ("take.wav");
    dir.getChildFile ("other").createDirectory();
    makeWav ("other/take.wav", 1);
    // The symbolic link and the hard link both name take.wav's file. The cases below expect the
    // renderer to see them as that input, however the path is spelled.
    ASSERT_EQ (symlink ("take.wav", dir.getChildFile ("link.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (link (input.getFullPathName().toRawUTF8(), dir.getChildFile ("hard.wav").getFullPathName().toRawUTF8()), 0);
    dir.getChildFile ("folder").createDirectory();
    // A state with every default, used only as the --state file that an output may not replace.
    saveState (dir.getChildFile ("saved.state"), [] (HalcyraAudioProcessor&) {});

    struct Case { juce::StringArray args; int exitCode; const char* message; };
    // Exit code 2 means the run was refused before anything was written. Only the last case, with
    // --force over an ordinary file, renders.
    const Case cases[] = {
        // A recording is never replaced by a plot or an output, not even with --force.
        { { "take.wav", "-o", "take-air.wav", "--plot", "take.wav" }, 2, "take.wav is an input of this run; the plot may not replace it" },
        { { "take.wav", "-o", "take-air.wav", "--plot", "take.wav", "--force" }, 2, "is an input of this run" },
        { { "take.wav", "-o", "./take.wav", "--force" }, 2, "is an input of this run" },
        { { "take.wav", "-o", "other/../take.wav", "--force" }, 2, "is an input of this run" },
        { { "take.wav", "-o", "link.wav", "--force" }, 2, "link.wav is an input of this run" },
        { { "link.wav", "-o", "take.wav", "--force" }, 2, "take.wav is an input of this run" },
        { { "take.wav", "-o", "hard.wav", "--force" }, 2, "hard.wav is an input of this run" },
        { { "take.wav", "other/take.wav", "-d", ".", "--force" }, 2, "is an input of this run" },
        { { "take.wav", "-o", "saved.state", "--state", "saved.state", "--force" }, 2, "saved.state is the state file of this run" },
        // Two writes to one file.
        { { "take.wav", "-o", "new.wav", "--plot", "new.wav" }, 2, "the output of " },
        { { "take.wav", "other/take.wav", "-d", "out" }, 2, "other/take.wav would both be written to " },
        { { "take.wav", "take.wav", "-d", "out" }, 2, "would both be written to " },
        // Existing files need --force; a folder is never replaced.
        { { "take.wav", "-o", "kept.wav" }, 2, "kept.wav exists (use --force to replace it)" },
        { { "take.wav", "-o", "air.wav", "--plot", "kept.png" }, 2, "kept.png exists (use --force to replace it)" },
        { { "take.wav", "-o", "folder", "--force" }, 2, "folder is a folder" },
        { { "take.wav", "-o", "kept.wav", "--force" }, 0, "take.wav: " },
    };

    // Keeps the starting bytes of both inputs and the state file, so every case can prove none of
    // them changed.
    std::map<juce::String, juce::MemoryBlock> before;
    for (const char* name : { "take.wav", "other/take.wav", "saved.state" })
        dir.getChildFile (name).loadFileAsData (before[name]);

    for (const auto& c : cases)
    {
        // Both files are reset before every case, because the last case replaces kept.wav and the
        // earlier cases expect the originals.
        dir.getChildFile ("kept.wav").replaceWithText ("keep me");
        dir.getChildFile ("kept.png").replaceWithText ("keep me too");
        const auto r = render (c.args, dir);
        const auto what = c.args.joinIntoString (" ") + "\n" + r.output;
        EXPECT_EQ (r.exitCode, c.exitCode) << what;
        EXPECT_TRUE (r.output.contains (c.message)) << what;
        // A refused run must say so and touch nothing: kept.wav keeps its text, and neither the -o
        // target nor the -d folder appears.
        if (c.exitCode == 2)
        {
            EXPECT_TRUE (r.output.contains ("nothing was rendered")) << what;
            EXPECT_EQ (dir.getChildFile ("kept.wav").loadFileAsString(), "keep me") << what;
            EXPECT_FALSE (dir.getChildFile ("take-air.wav").exists()) << what;
            EXPECT_FALSE (dir.getChildFile ("out").exists()) << what;
        }
        for (const auto& [name, bytes] : before)
        {
            juce::MemoryBlock now;
            dir.getChildFile (name).loadFileAsData (now);
            EXPECT_TRUE (now == bytes) << name << " changed by: " << what;
        }
        // A refused or forced run must never turn the link into an ordinary file.
        EXPECT_TRUE (dir.getChildFile ("link.wav").isSymbolicLink()) << what;
    }
    // After the final forced case, kept.wav holds audio the readers can open.
    EXPECT_NE (openAudio (dir.getChildFile ("kept.wav")), nullptr);

    // No temporary files are left behind.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles), 6);
}

TEST_F (RenderTest, AStateFileThePluginWouldRefuseIsAUsageError)
{
    makeWav ("in.wav");
    // Plain text of the right length class, but not a state block.
    dir.getChildFile ("text.state").replaceWithText ("Lift=4");
    {
        juce::MemoryBlock foreign;
        // A well-formed binary XML block whose root names some other plug-in, so the refusal must
        // come from the root element, not from the framing.
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OTHERPLUGIN"), foreign);
        dir.getChildFile ("foreign.state").replaceWithData (foreign.getData(), foreign.getSize());
    }
    // A file of zero bytes.
    dir.getChildFile ("empty.state").create();
    dir.getChildFile ("folder.state").createDirectory();
    // A sparse file of 300 MB: read no further than a state can be long.
    const auto huge = dir.getChildFile ("huge.state");
    huge.create();
    // The file is sparse, so it costs no disk space. It must be refused by its size, since reading
    // it whole would waste time and memory.
    std::filesystem::resize_file (huge.getFullPathName().toStdString(), 300u << 20);

    struct Case { const char* state; const char* reason; };
    const Case cases[] = {
        { "missing.state", "missing.state: no such state file" },
        { "text.state", "text.state: is not a saved state of KESTRILL" },
        { "foreign.state", "foreign.state: is not a saved state of KESTRILL (its root element is <OTHERPLUGIN>)" },
        { "empty.state", "empty.state: is empty" },
        { "folder.state", "folder.state: is a folder" },
        { "huge.state", "huge.state: is larger than any saved state" },
        { "/dev/zero", "/dev/zero: is larger than any saved state" },
    };
    for (const auto& c : cases)
    {
        const auto r = render ({ "in.wav", "-o", "out.wav", "--state", c.state }, dir);
        EXPECT_EQ (r.exitCode, 2) << c.state << "\n" << r.output;
        EXPECT_TRUE (r.output.contains (c.reason)) << c.state << "\n" << r.output;
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists()) << c.state;
    }
}

// A state whose values are not finite numbers renders with the defaults in
// their place, exactly as without a state, and says so.
TEST_F (RenderTest, AStateValueThatIsNotFiniteTakesItsDefaultWithAWarning)
{
    makeWav ("in.wav");
    // The state names the parameters "drive" and "mix", which the messages call Lift and Blend.
    // One value is NaN and the other negative infinity.
    const auto xml = juce::parseXML ("<PARAMS><PARAM id=\"drive\" value=\"nan\"/><PARAM id=\"mix\" value=\"-inf\"/></PARAMS>");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    dir.getChildFile ("broken.state").replaceWithData (block.getData(), block.getSize());

    const auto r = render ({ "in.wav", "-o", "out.wav", "--float", "--state", "broken.state" }, dir);
    EXPECT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("broken.state: the value of \"drive\" is not a finite number; Lift takes its default")) << r.output;
    EXPECT_TRUE (r.output.contains ("broken.state: the value of \"mix\" is not a finite number; Blend takes its default")) << r.output;
    EXPECT_TRUE (r.output.contains ("settings: Lift 0.0 dB, Blend 50.0 %")) << r.output;

    // A render without any state must give the same bits as the render with the broken state.
    ASSERT_EQ (render ({ "in.wav", "-o", "defaults.wav", "--float" }, dir).exitCode, 0);
    EXPECT_TRUE (identical (readAll (dir.getChildFile ("out.wav")), readAll (dir.getChildFile ("defaults.wav"))));
}

TEST_F (RenderTest, OutputEqualsInProcessProcessingAndTheBuiltModule)
{
    const auto input = makeWav ("in.wav", 2, 48000.0, 32, 30000);
    // The preset name is written in lower case. The 256-sample blocks match the in-process loop
    // below.
    auto r = render ({ "in.wav", "-o", "linked.wav", "--preset", "vocal air", "--block", "256" }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.output;

    // The same processing in this process.
    auto expected = readAll (input);
    {
        HalcyraAudioProcessor p;
        // Preset number 2. For the identity check below to pass, it must be the preset the
        // renderer plays for "vocal air".
        writePresetParameters (p.apvts, 2);
        p.prepareToPlay (48000.0, 256);
        juce::MidiBuffer midi;
        // The audio is processed in place, 256 samples at a time. 30000 samples make 117 full
        // blocks and a last block of 48.
        for (int pos = 0; pos < expected.getNumSamples(); pos += 256)
        {
            const int n = juce::jmin (256, expected.getNumSamples() - pos);
            // This buffer refers to expected's own memory at offset pos without copying, so
            // processBlock writes its result straight into expected.
            juce::AudioBuffer<float> block (expected.getArrayOfWritePointers(), 2, pos, n);
            p.processBlock (block, midi);
        }
    }
    EXPECT_TRUE (identical (readAll (dir.getChildFile ("linked.wav")), expected));

    // The built KESTRILL.vst3, loaded by a bare VST3 host of its own, from a
    // saved state restored before processing starts, in the host's
    // 512-sample blocks.
    saveState (dir.getChildFile ("air.state"), [] (HalcyraAudioProcessor& p) { writePresetParameters (p.apvts, 2); });
    // The same preset, this time reached through a saved state, to compare against the module
    // loaded by the bare host.
    r = render ({ "in.wav", "-o", "air.wav", "--state", "air.state" }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    // The bare host reads and writes raw interleaved stereo floats, so the input is converted for
    // it.
    writeRaw (dir.getChildFile ("in.f32"), readAll (input));
    // The host restores the state, reactivates, and renders the raw input to module.f32.
    const auto host = run ({ KESTRILL_BARE_HOST_PATH, KESTRILL_VST3_PATH, "--restore", "air.state", "--reactivate", "--render", "in.f32", "module.f32" }, dir);
    ASSERT_EQ (host.exitCode, 0) << host.output;
    const auto module = readRaw (dir.getChildFile ("module.f32"));
    const auto rendered = readAll (dir.getChildFile ("air.wav"));
    EXPECT_TRUE (identical (rendered, module));
    // The output differs from the input, so the identical files above are not both just copies of
    // the input.
    EXPECT_FALSE (identical (rendered, readAll (input)));
}

// The built module never calls its host from inside the host's own state
// calls (the bare host fails the run if it does): a restore that changes the
// latency reaches the host afterwards, as a restart request from the
// plug-in's message thread.
// The built KESTRILL.clap in the small CLAP host: from the same state and in
// the same blocks, the renderer's bits; and the state it saves is the
// plug-in's state block, which the renderer reads.
TEST_F (RenderTest, TheBuiltClapRendersTheSameBitsAndTheRendererReadsItsState)
{
    const auto input = makeWav ("in.wav", 2, 48000.0, 32, 30000);
    writeRaw (dir.getChildFile ("in.f32"), readAll (input));
    saveState (dir.getChildFile ("air.state"), [] (HalcyraAudioProcessor& p) {
        // Preset 4 both in the parameters and as the stored preset index, so the saved state
        // carries both.
        writePresetParameters (p.apvts, 4);
        p.presetIndex = 4;
    });
    // 30000 samples are 58 blocks of 512 plus 304, or exactly 300 blocks of 100. Both a short last
    // block and a block size that is not a power of two are covered.
    for (const char* block : { "512", "100" })
    {
        auto r = render ({ "in.wav", "-o", "air.wav", "--state", "air.state", "--block", block, "--force" }, dir);
        ASSERT_EQ (r.exitCode, 0) << r.output;
        // The CLAP host uses the same block size as the renderer, restores the state, renders, and
        // saves its state afterwards.
        const auto host = run ({ KESTRILL_CLAP_HOST_PATH, KESTRILL_CLAP_PATH, "--block", block, "--restore", "air.state",
                                 "--reactivate", "--render", "in.f32", "clap.f32", "--save", "clap.state" },
                               dir);
        ASSERT_EQ (host.exitCode, 0) << host.output;
        const auto rendered = readAll (dir.getChildFile ("air.wav"));
        EXPECT_TRUE (identical (rendered, readRaw (dir.getChildFile ("clap.f32")))) << "block " << block;
        EXPECT_FALSE (identical (rendered, readAll (input)));

        // The state the CLAP host saves must match the state it was given, compared as text.
        EXPECT_EQ (dir.getChildFile ("clap.state").loadFileAsString(), dir.getChildFile ("air.state").loadFileAsString());
        // The renderer must accept the CLAP-saved state and give the same bits as the first
        // render.
        r = render ({ "in.wav", "-o", "from-clap.wav", "--state", "clap.state", "--block", block, "--force" }, dir);
        ASSERT_EQ (r.exitCode, 0) << r.output;
        EXPECT_TRUE (r.output.contains ("settings: Lift 6.0 dB, Blend 75.0 %")) << r.output; // Whisper
        EXPECT_TRUE (identical (readAll (dir.getChildFile ("from-clap.wav")), rendered));
    }
}

TEST_F (RenderTest, TheBuiltModuleAsksForItsRestartAfterARestoreNeverDuringIt)
{
    // Preset 3 with 4x oversampling: a state whose restore changes the plug-in's latency.
    saveState (dir.getChildFile ("x4.state"), [] (HalcyraAudioProcessor& p) {
        writePresetParameters (p.apvts, 3);
        p.presetIndex = 3;
        p.setOversampling (4);
    });
    constexpr int latencyChanged = 1 << 3; // Steinberg::Vst::kLatencyChanged
    // The host restores, waits for a restart request carrying flag value 8 (1 << 3), restores
    // again, and reports. The bare host fails the run if the plug-in calls it from inside its own
    // state calls.
    const auto host = run ({ KESTRILL_BARE_HOST_PATH, KESTRILL_VST3_PATH, "--restore", "x4.state", "--await-restart",
                             juce::String (latencyChanged), "30", "--restore", "x4.state", "--report" },
                           dir);
    EXPECT_EQ (host.exitCode, 0) << host.output;
    // The report must show that the restored preset is number 3.
    EXPECT_TRUE (host.output.contains ("state preset = 3")) << host.output;
}

// The factory preset files hosts list: each holds the plug-in's own state for
// its preset, loads in the built module (which checks the class id it names,
// as hosts do) and sounds exactly as the renderer plays the preset.
TEST_F (RenderTest, FactoryPresetFilesHoldThePresetAndSoundAsTheRendererPlaysIt)
{
    const auto input = makeWav ("in.wav");
    writeRaw (dir.getChildFile ("in.f32"), readAll (input));
    const auto folder = juce::File (KESTRILL_FACTORY_PRESETS).getChildFile ("VST3");
    // There is one preset file for every preset except the first, which is why the loop starts at
    // number 2.
    ASSERT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset").size(), (int) factoryPresets.size() - 1);

    for (int number = 2; number <= (int) factoryPresets.size(); ++number)
    {
        // Preset numbers start at 1, so number n lives at index n - 1.
        const auto& preset = factoryPresets[(size_t) number - 1];
        SCOPED_TRACE (preset.name);
        const auto file = folder.getChildFile (juce::String (preset.name) + ".vstpreset");
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        const auto* data = static_cast<const char*> (bytes.getData());
        // The preset file's fields are little-endian. These read 32- and 64-bit values at byte
        // offsets.
        auto number32 = [&] (size_t at) { return juce::ByteOrder::littleEndianInt (data + at); };
        auto number64 = [&] (size_t at) { return juce::ByteOrder::littleEndianInt64 (data + at); };

        // "VST3", version 1, the class id, then the chunk list after the
        // component state: one "Comp" entry.
        ASSERT_GT (bytes.getSize(), 48u + 28u);
        EXPECT_EQ (std::string (data, 4), "VST3");
        EXPECT_EQ (number32 (4), 1u);
        // The 64-bit value at offset 40 gives where the chunk list starts, and the list must end
        // exactly at the end of the file.
        const auto list = (size_t) number64 (40);
        ASSERT_EQ (list + 28, bytes.getSize());
        EXPECT_EQ (std::string (data + list, 4), "List");
        EXPECT_EQ (number32 (list + 4), 1u);
        EXPECT_EQ (std::string (data + list + 8, 4), "Comp");
        // The single "Comp" entry must start at byte 48, right after the header, and run up to the
        // list, so the component state fills the whole gap.
        EXPECT_EQ (number64 (list + 12), 48u);
        ASSERT_EQ (number64 (list + 20), list - 48);

        // The component state gives exactly the preset's values, and carries
        // nothing of the host's bypass.
        const std::string state (data + 48, list - 48);
        // The host-side data the framework stores under this key, such as bypass, must not be part
        // of the preset.
        EXPECT_EQ (state.find ("JUCEPrivateData"), std::string::npos);
        HalcyraAudioProcessor p;
        // Loads the component state into a fresh processor, so the checks below read exactly what
        // the file sets.
        p.setStateInformation (state.data(), (int) state.size());
        EXPECT_EQ (p.driveParam->get(), preset.values.drive);
        EXPECT_EQ (p.mixParam->get(), preset.values.mix);
        EXPECT_EQ (p.outputParam->get(), preset.values.output);
        EXPECT_EQ (p.modeParam->getIndex(), preset.values.mode);
        EXPECT_FALSE (p.bypassParam->get());
        // The stored preset index must be the preset's own number.
        EXPECT_EQ (p.presetIndex.load(), number);

        // The bare host loads the preset file itself, which also checks the class id it names, and
        // renders the raw input.
        const auto host = run ({ KESTRILL_BARE_HOST_PATH, KESTRILL_VST3_PATH, "--load-preset", file.getFullPathName(), "--reactivate",
                                 "--render", "in.f32", "module.f32" },
                               dir);
        ASSERT_EQ (host.exitCode, 0) << host.output;
        // --float gives a float WAV, which can be compared bit for bit with the host's raw float
        // output.
        const auto r = render ({ "in.wav", "-o", "preset.wav", "--force", "--float", "--preset", preset.name }, dir);
        ASSERT_EQ (r.exitCode, 0) << r.output;
        EXPECT_TRUE (identical (readRaw (dir.getChildFile ("module.f32")), readAll (dir.getChildFile ("preset.wav"))));
    }

    // A preset file of another plug-in class is refused.
    juce::MemoryBlock other;
    folder.getChildFile ("Whisper.vstpreset").loadFileAsData (other);
    // Byte 8 is the first byte of the class id, after "VST3" and the 4-byte version. Setting it to
    // '0' names another class.
    static_cast<char*> (other.getData())[8] = '0';
    dir.getChildFile ("other.vstpreset").replaceWithData (other.getData(), other.getSize());
    const auto refused = run ({ KESTRILL_BARE_HOST_PATH, KESTRILL_VST3_PATH, "--load-preset", "other.vstpreset" }, dir);
    EXPECT_NE (refused.exitCode, 0);
    // The host must refuse the file and print the altered class id.
    EXPECT_TRUE (refused.output.contains ("the preset is for the class 0BCDEF01")) << refused.output;
}

TEST_F (RenderTest, FlagsOverrideThePresetAndTheState)
{
    makeWav ("in.wav");
    {
        HalcyraAudioProcessor p;
        // The saved state sets Output to -3 and Lift to -5, so the cases can tell a state's values
        // from the defaults.
        p.outputParam->setValueNotifyingHost (p.outputParam->convertTo0to1 (-3.0f));
        p.driveParam->setValueNotifyingHost (p.driveParam->convertTo0to1 (-5.0f));
        juce::MemoryBlock state;
        p.getStateInformation (state);
        dir.getChildFile ("saved.state").replaceWithData (state.getData(), state.getSize());
    }

    struct Case { juce::StringArray args; const char* settings; };
    // Preset names match without regard to case, a flag wins even when it comes before --preset,
    // and the last --lift wins. With both --preset and --state given, the preset's values are
    // shown.
    const Case cases[] = {
        { { "--preset", "Vocal Air" }, "Lift 4.0 dB, Blend 65.0 %, Output 0.0 dB, Mode Mod, Bypass Off" },
        { { "--blend", "20", "--preset", "VOCAL AIR" }, "Lift 4.0 dB, Blend 20.0 %, Output 0.0 dB, Mode Mod" },
        { { "--lift", "1", "--lift", "2", "--mode", "rec", "--bypass" }, "Lift 2.0 dB, Blend 50.0 %, Output 0.0 dB, Mode Rec, Bypass On" },
        { { "--state", "saved.state" }, "Lift -5.0 dB, Blend 50.0 %, Output -3.0 dB, Mode Rec" },
        { { "--preset", "whisper", "--state", "saved.state" }, "Lift 6.0 dB, Blend 75.0 %, Output 0.0 dB, Mode Rec" },
        { { "--state", "saved.state", "--output", "1.5" }, "Lift -5.0 dB, Blend 50.0 %, Output 1.5 dB" },
    };
    for (const auto& c : cases)
    {
        auto args = c.args;
        // The input, output and --force come after each case's flags, and --force lets every case
        // write out.wav again.
        args.addArray ({ "in.wav", "-o", "out.wav", "--force" });
        const auto r = render (args, dir);
        EXPECT_EQ (r.exitCode, 0) << r.output;
        EXPECT_TRUE (r.output.contains (juce::String ("settings: ") + c.settings)) << c.args.joinIntoString (" ") << "\n" << r.output;
    }
}

TEST_F (RenderTest, FormatBitDepthRateAndChannelsAreKept)
{
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    writeAudio (dir.getChildFile ("mono.aiff"), aiff, voiceLike (1, 9000, 44100.0, 0.1f), 44100.0, 24);
    writeAudio (dir.getChildFile ("stereo.flac"), flac, voiceLike (2, 9000, 96000.0, 0.1f), 96000.0, 16);
    // A 16-bit WAV at 22050 Hz, a third rate and a third format alongside the AIFF and the FLAC.
    makeWav ("int16.wav", 2, 22050.0, 16, 9000);

    const auto r = render ({ "mono.aiff", "stereo.flac", "int16.wav", "-d", "out", "--preset", "Narration" }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.output;

    struct Case { const char* file; const char* format; int channels; double rate; unsigned bits; };
    // Each output must keep its input's format, channels, rate, bit depth and length of 9000
    // samples.
    for (const auto& c : { Case { "out/mono.aiff", "AIFF file", 1, 44100.0, 24 }, Case { "out/stereo.flac", "FLAC file", 2, 96000.0, 16 },
                           Case { "out/int16.wav", "WAV file", 2, 22050.0, 16 } })
    {
        auto reader = openAudio (dir.getChildFile (c.file));
        ASSERT_NE (reader, nullptr) << c.file;
        EXPECT_EQ (reader->getFormatName(), c.format);
        EXPECT_EQ ((int) reader->numChannels, c.channels) << c.file;
        EXPECT_EQ (reader->sampleRate, c.rate) << c.file;
        EXPECT_EQ (reader->bitsPerSample, c.bits) << c.file;
        EXPECT_EQ (reader->lengthInSamples, 9000) << c.file;
    }

    // --float makes 32-bit float WAV of anything.
    const auto f = render ({ "stereo.flac", "-d", "float", "--float" }, dir);
    ASSERT_EQ (f.exitCode, 0) << f.output;
    auto reader = openAudio (dir.getChildFile ("float/stereo.wav"));
    ASSERT_NE (reader, nullptr);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->bitsPerSample, 32u);
}

TEST_F (RenderTest, PlotIsAPngOfTheExpectedSize)
{
    // One second of stereo input at 48 kHz.
    makeWav ("in.wav", 2, 48000.0, 32, 48000);
    const auto r = render ({ "in.wav", "-o", "out.wav", "--preset", "Vocal Air", "--plot", "spectrum.png" }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto image = juce::ImageFileFormat::loadFrom (dir.getChildFile ("spectrum.png"));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1000);
    EXPECT_EQ (image.getHeight(), 500);
}

TEST_F (RenderTest, SummaryGivesLoudnessTruePeakAndClipping)
{
    // BS.1770's calibration: a 1 kHz sine at -20 dBFS in one channel reads
    // -23.0 LUFS; its samples peak at -20 dBFS, and so does the true peak.
    juce::AudioBuffer<float> sine (2, 5 * 48000);
    sine.clear();
    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample (0, i, 0.1f * (float) std::sin (2.0 * M_PI * 1000.0 * i / 48000.0));
    juce::WavAudioFormat wav;
    writeAudio (dir.getChildFile ("sine.wav"), wav, sine, 48000.0, 32);

    // When bypassed, every figure in the summary is the same before and after.
    auto r = render ({ "sine.wav", "-o", "same.wav", "--bypass" }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("sine.wav: 5.00 s, loudness -23.0 -> -23.0 LUFS, true peak -20.0 -> -20.0 dBTP, "
                                    "peak -20.0 -> -20.0 dBFS, took "))
        << r.output;

    // Raising the output by 6 dB takes -23.0 to about -17.0 LUFS. Checking only for "-1" accepts
    // any figure from -10 to -19.9.
    r = render ({ "sine.wav", "-o", "louder.wav", "--output", "6" }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("loudness -23.0 -> -1")) << r.output;

    // Over full scale: counted and reported for an integer output, a warning
    // and not a failure; a float output keeps it all.
    writeAudio (dir.getChildFile ("hot.wav"), wav, voiceLike (2, 24000, 48000.0, 1.5f), 48000.0, 16);
    r = render ({ "hot.wav", "-o", "hot-air.wav", "--preset", "Vocal Air", "--output", "12" }, dir);
    EXPECT_EQ (r.exitCode, 0) << r.output;
    // Warnings name the input by its full path.
    EXPECT_TRUE (r.output.contains ("warning: " + dir.getChildFile ("hot.wav").getFullPathName() + ": ")) << r.output;
    EXPECT_TRUE (r.output.contains (" samples exceeded full scale and were clipped in the 16-bit output")) << r.output;
    r = render ({ "hot.wav", "-o", "hot-air-float.wav", "--preset", "Vocal Air", "--output", "12", "--float" }, dir);
    EXPECT_EQ (r.exitCode, 0) << r.output;
    // A float output keeps samples above full scale, so nothing is clipped and no clipping is
    // reported.
    EXPECT_FALSE (r.output.contains ("clipped")) << r.output;
}

TEST_F (RenderTest, ParallelJobsGiveTheSameFilesAndLinesInInputOrder)
{
    const juce::StringArray names { "one.wav", "two.wav", "bad.wav", "four.wav", "five.wav", "six.wav" };
    for (int i = 0; i < names.size(); ++i)
        if (names[i] == "bad.wav")
            dir.getChildFile (names[i]).replaceWithText ("not audio");
        else
            makeWav (names[i], 1 + i % 2, 48000.0, 24, 20000 + 9000 * i);

    for (const int jobs : { 1, 4 })
    {
        auto args = names;
        // The jobs make the nested output folder together.
        args.addArray ({ "-d", "jobs" + juce::String (jobs) + "/a/b", "--jobs", juce::String (jobs), "--preset", "Whisper" });
        const auto r = render (args, dir);
        // bad.wav fails and the other five render, so the exit code is 1.
        EXPECT_EQ (r.exitCode, 1) << r.output;
        EXPECT_TRUE (r.output.contains ("bad.wav: not a WAV, AIFF or FLAC file")) << r.output;
        EXPECT_TRUE (r.output.contains ("5 of 6 files rendered")) << r.output;
        int last = -1;
        for (const auto& name : names)
        {
            // Each file's line must come after the previous file's. indexOf returns -1 for a
            // missing line, which also fails this check.
            const int at = r.output.indexOf (name + ": ");
            EXPECT_GT (at, last) << name << " out of order with --jobs " << jobs << "\n" << r.output;
            last = at;
        }
    }
    for (const auto& name : names)
    {
        if (name == "bad.wav")
            continue;
        juce::MemoryBlock one, four;
        ASSERT_TRUE (dir.getChildFile ("jobs1/a/b/" + name).loadFileAsData (one)) << name;
        ASSERT_TRUE (dir.getChildFile ("jobs4/a/b/" + name).loadFileAsData (four)) << name;
        // Running one job or four must give byte-identical files.
        EXPECT_TRUE (one == four) << name;
    }
}

TEST_F (RenderTest, TimeReferenceMarkersAndBroadcastFieldsSurvive)
{
    auto markers = [] (const juce::String& label)
    {
        // One cue point at sample 12000 with a text label, in the framework's metadata keys.
        juce::StringPairArray m;
        m.set ("NumCuePoints", "1");
        m.set ("Cue0Identifier", "1");
        m.set ("Cue0Offset", "12000");
        m.set ("NumCueLabels", "1");
        m.set ("CueLabel0Identifier", "1");
        m.set ("CueLabel0Text", label);
        return m;
    };
    // BWAV description, originator, reference, date, time reference (in samples) and coding
    // history, which the renderer must carry over unchanged.
    auto wavMetadata = juce::WavAudioFormat::createBWAVMetadata ("Scene 4 take 2", "KESTRILL tests", "KT0001",
                                                                 juce::Time (2024, 5, 3, 14, 30), 1728000000, "A=PCM,F=48000,W=24");
    wavMetadata.addArray (markers ("clap"));
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    // The WAV carries BWAV fields and a labelled marker; the mono AIFF carries only the marker.
    writeAudio (dir.getChildFile ("location.wav"), wav, voiceLike (2, 24000, 48000.0, 0.1f), 48000.0, 24, wavMetadata);
    writeAudio (dir.getChildFile ("take.aiff"), aiff, voiceLike (1, 24000, 48000.0, 0.1f), 48000.0, 24, markers ("verse"));
    // iXML as a location recorder writes it, of odd length; the framework
    // itself reads only its ASWG part.
    const std::string ixml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><IXML_VERSION>1.61</IXML_VERSION>"
                             "<PROJECT>Harbour</PROJECT><SCENE>4</SCENE><TAKE>2</TAKE><SPEED><TIMECODE_RATE>25/1"
                             "</TIMECODE_RATE></SPEED><ASWG><project>Harbour</project></ASWG></BWFXML>!";
    // The iXML chunk is appended after the audio data. Its odd length means it gets a pad byte.
    appendChunk (dir.getChildFile ("location.wav"), "iXML", ixml);

    ASSERT_EQ (render ({ "location.wav", "take.aiff", "-d", "out", "--preset", "Vocal Air" }, dir).exitCode, 0);
    // A second render of the WAV, this time as float, to check that the metadata also survives the
    // format change.
    ASSERT_EQ (render ({ "location.wav", "-d", "float", "--float" }, dir).exitCode, 0);

    struct Case { const char* input; const char* output; };
    for (const auto& c : { Case { "location.wav", "out/location.wav" }, Case { "location.wav", "float/location.wav" },
                           Case { "take.aiff", "out/take.aiff" } })
    {
        const auto in = openAudio (dir.getChildFile (c.input));
        const auto out = openAudio (dir.getChildFile (c.output));
        ASSERT_NE (out, nullptr) << c.output;
        for (const char* key : { "bwav description", "bwav originator", "bwav originator ref", "bwav origination date",
                                 "bwav origination time", "bwav time reference", "bwav coding history", "NumCuePoints",
                                 "Cue0Offset", "CueLabel0Text" })
            EXPECT_EQ (out->metadataValues.getValue (key, "(none)"), in->metadataValues.getValue (key, "(none)")) << c.output << " " << key;
    }
    // Also compared to fixed values, since equality alone would pass if a key were missing from
    // both files.
    EXPECT_EQ (openAudio (dir.getChildFile ("out/location.wav"))->metadataValues["bwav time reference"], "1728000000");
    EXPECT_EQ (openAudio (dir.getChildFile ("out/location.wav"))->metadataValues["CueLabel0Text"], "clap");
    EXPECT_EQ (openAudio (dir.getChildFile ("out/take.aiff"))->metadataValues["CueLabel0Text"], "verse");

    // The iXML chunk, whole and once, in both WAV outputs, which still read
    // in full.
    const auto size = juce::ByteOrder::swapIfBigEndian ((juce::uint32) ixml.size());
    const auto chunk = "iXML" + std::string (reinterpret_cast<const char*> (&size), 4) + ixml;
    for (const char* output : { "out/location.wav", "float/location.wav" })
    {
        // The whole chunk appears exactly once. The second check, on "iXML" alone, finds neither a
        // duplicate nor a partial copy.
        EXPECT_EQ (countInFile (dir.getChildFile (output), chunk), 1) << output;
        EXPECT_EQ (countInFile (dir.getChildFile (output), "iXML"), 1) << output;
        // The file still reads as 24000 samples, so the carried chunk did not disturb the audio.
        EXPECT_EQ (openAudio (dir.getChildFile (output))->lengthInSamples, 24000) << output;
    }
}

TEST_F (RenderTest, FilesThatAreNotWhatTheirHeaderSaysRenderWhatIsThereOrAreRefused)
{
    // Every fixture holds (a prefix of) the same tone: the reference, intact.
    const auto reference = dir.getChildFile ("reference.wav");
    {
        const auto wav = AudioFixtures::riff (AudioFixtures::fmt (1, 2, 16, 4)
                                              + AudioFixtures::chunk ("data", AudioFixtures::samples16 (AudioFixtures::damagedFlacFrames, 2)));
        reference.replaceWithData (wav.data(), wav.size());
    }
    // The tone read from the intact reference. Every fixture's decoded audio must equal a prefix
    // of it.
    const auto tone = readAll (reference);

    // --bypass and --float make each output hold its input's samples unchanged, so they can be
    // compared bit for bit.
    juce::StringArray args { "-d", "out", "--bypass", "--float" };
    const auto files = AudioFixtures::damagedFiles();
    for (const auto& f : files)
    {
        dir.getChildFile (f.name).replaceWithData (f.bytes.data(), f.bytes.size());
        args.add (f.name);
    }
    const auto r = render (args, dir);
    // Some fixtures are refused, so the run as a whole exits with code 1.
    EXPECT_EQ (r.exitCode, 1) << r.output;

    for (const auto& f : files)
    {
        const auto path = dir.getChildFile (f.name).getFullPathName();
        const auto output = dir.getChildFile ("out").getChildFile (juce::File (path).getFileNameWithoutExtension() + ".wav");
        // A fixture with 0 frames must be refused: its message is printed and no output is made.
        if (f.frames == 0)
        {
            EXPECT_TRUE (r.output.contains (path + ": " + f.message)) << f.name << "\n" << r.output;
            EXPECT_FALSE (output.exists()) << f.name;
            continue;
        }
        // A warning appears exactly when the fixture has a message.
        EXPECT_EQ (r.output.contains ("warning: " + path + ": "), f.message != nullptr) << f.name << "\n" << r.output;
        if (f.message != nullptr)
        {
            EXPECT_TRUE (r.output.contains ("warning: " + path + ": " + f.message)) << f.name << "\n" << r.output;
        }

        // Exactly the frames that are there, and never anything made up.
        ASSERT_TRUE (output.existsAsFile()) << f.name << "\n" << r.output;
        const auto rendered = readAll (output);
        // A positive count is exact. Otherwise the number of frames is not fixed and only has to
        // be more than 0 and fewer than the full FLAC length.
        if (f.frames > 0)
        {
            EXPECT_EQ (rendered.getNumSamples(), f.frames) << f.name;
        }
        else
            EXPECT_TRUE (rendered.getNumSamples() > 0 && rendered.getNumSamples() < AudioFixtures::damagedFlacFrames) << f.name;
        // The tone is cut to the output's length, without copying, by a buffer that refers to its
        // memory. The const_cast only fits the constructor's signature, and nothing is written
        // through it.
        EXPECT_TRUE (identical (rendered, juce::AudioBuffer<float> (const_cast<float* const*> (tone.getArrayOfReadPointers()), 2,
                                                                    rendered.getNumSamples())))
            << f.name;
    }

    // The refusals leave no temporary file behind, and the other jobs of the
    // batch go on.
    EXPECT_TRUE (hiddenFiles (dir.getChildFile ("out")).isEmpty()) << r.output;

    // The iXML chunk of an RF64 input is carried over whole.
    const auto size = juce::ByteOrder::swapIfBigEndian ((juce::uint32) std::strlen (AudioFixtures::damagedIxml));
    // The iXML chunk as it must appear in the output: id, little-endian size, and the text.
    const auto chunk = "iXML" + std::string (reinterpret_cast<const char*> (&size), 4) + AudioFixtures::damagedIxml;
    EXPECT_EQ (countInFile (dir.getChildFile ("out/rf64.wav"), chunk), 1);
}

// A FLAC file with a damaged frame in the middle, as a bad sector leaves it:
// every sample that decodes is at its own position, the samples that do not
// are silent, and the warning names them. A ramp shows where each sample came
// from.
TEST_F (RenderTest, ADamagedFlacFrameLeavesEverySampleInItsPlaceAndIsNamed)
{
    // The test is skipped where sox is not on the PATH, since it is needed to encode the FLAC
    // file.
    if (run ({ "/bin/sh", "-c", "command -v sox" }, dir).exitCode != 0)
        GTEST_SKIP() << "needs sox to encode the FLAC file";

    // 5 seconds at 48 kHz, which is 240000 samples.
    constexpr int frames = 5 * 48000;
    // A sawtooth that climbs one 16-bit step per sample and repeats every 65536 samples, so each
    // value gives the sample's position within its cycle. Sample 0 is -1.0, sample 32768 is 0.0,
    // and sample 65535 is 32767/32768.
    auto rampAt = [] (int i) { return (float) ((i % 65536) - 32768) / 32768.0f; };
    juce::AudioBuffer<float> ramp (1, frames);
    for (int i = 0; i < frames; ++i)
        ramp.setSample (0, i, rampAt (i));
    juce::WavAudioFormat wav;
    writeAudio (dir.getChildFile ("ramp.wav"), wav, ramp, 48000.0, 16);
    ASSERT_EQ (run ({ "/bin/sh", "-c", "sox ramp.wav ramp.flac" }, dir).exitCode, 0);
    const auto reference = readAll (dir.getChildFile ("ramp.wav")); // as 16 bits hold it

    juce::MemoryBlock intact;
    dir.getChildFile ("ramp.flac").loadFileAsData (intact);
    const std::string bytes (static_cast<const char*> (intact.getData()), intact.getSize());
    // The damage goes in the middle of the encoded file, leaving frames intact on both sides of
    // it.
    const auto damaged = AudioFixtures::flipped (bytes, bytes.size() / 2, 40);
    dir.getChildFile ("damaged.flac").replaceWithData (damaged.data(), damaged.size());

    // Intact, it renders to the bit and without a word.
    auto r = render ({ "ramp.flac", "-o", "intact.wav", "--bypass", "--float" }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_FALSE (r.output.contains ("warning")) << r.output;
    EXPECT_TRUE (identical (readAll (dir.getChildFile ("intact.wav")), reference));

    r = render ({ "damaged.flac", "-o", "out.wav", "--bypass", "--float" }, dir);
    // A damaged frame is a warning, not a failure, so the exit code stays 0.
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto prefix = "warning: " + dir.getChildFile ("damaged.flac").getFullPathName() + ": is damaged: ";
    ASSERT_TRUE (r.output.contains (prefix)) << r.output;

    // The warning's range: "samples FIRST to LAST (...)".
    const auto warning = r.output.fromFirstOccurrenceOf (prefix, false, false).upToFirstOccurrenceOf ("\n", false, false);
    const auto range = warning.fromFirstOccurrenceOf ("samples could not be decoded, samples ", false, false);
    // The first and last sample of the range are read from the text "samples FIRST to LAST".
    const int first = range.getIntValue();
    const int last = range.fromFirstOccurrenceOf (" to ", false, false).getIntValue();
    EXPECT_TRUE (warning.contains (" s to ")) << warning;
    EXPECT_GT (last, first) << warning;
    EXPECT_LT (last - first, 8 * 4096) << warning; // a frame or a few, not the rest of the file

    // The output must be as long as the input, so missing samples are filled in place and not
    // dropped.
    const auto out = readAll (dir.getChildFile ("out.wav"));
    ASSERT_EQ (out.getNumSamples(), frames);
    int wrong = 0, silentInRange = 0;
    for (int i = 0; i < frames; ++i)
    {
        const float v = out.getSample (0, i);
        // Samples inside the named range must be silent, and every sample outside it must equal
        // the reference at the same index.
        if (i >= first && i <= last)
            silentInRange += v == 0.0f ? 1 : 0;
        else
            wrong += v == reference.getSample (0, i) ? 0 : 1;
    }
    EXPECT_EQ (wrong, 0) << "samples outside " << first << " to " << last << " not at their own position";
    // Every sample in the range is silent, so the named range matches what was actually silenced.
    EXPECT_EQ (silentInRange, last - first + 1);

    // A frame gone without a byte out of place (cut out cleanly, or its
    // number made up in a crafted file): libFLAC fills the gap with silence
    // without a word, and silences the frame after it as well. Here the gap
    // is named, and only the gap is silent.
    const auto starts = AudioFixtures::flacFrameStarts (bytes);
    // More than 40 frames, so frame 20 has intact frames on both sides.
    ASSERT_GT (starts.size(), 40u);
    struct Case { const char* name; std::string bytes; };
    // One copy has frame 20 removed. The other keeps it but stamps it with a frame number far
    // beyond the file.
    const Case gaps[] = {
        { "cut-out.flac", AudioFixtures::withoutFlacFrame (bytes, 20) },
        { "renumbered.flac", AudioFixtures::withFlacFrameNumber (bytes, 20, 0x7fffffff) },
    };
    for (const auto& c : gaps)
    {
        dir.getChildFile (c.name).replaceWithData (c.bytes.data(), c.bytes.size());
        r = render ({ c.name, "-o", "gap.wav", "--bypass", "--float", "--force" }, dir);
        ASSERT_EQ (r.exitCode, 0) << c.name << "\n" << r.output;
        // The frames' length: the stream information's largest block size.
        const int frameLength = ((unsigned char) bytes[8 + 2] << 8) | (unsigned char) bytes[8 + 3];
        // The gap is exactly frame 20. For example, with frames of 4096 samples it runs from
        // sample 81920 to 86015.
        const int gapFirst = 20 * frameLength, gapLast = 21 * frameLength - 1;
        EXPECT_TRUE (r.output.contains (c.name + juce::String (": is damaged: ") + juce::String (frameLength)
                                        + " samples could not be decoded, samples " + juce::String (gapFirst) + " to " + juce::String (gapLast)))
            << c.name << "\n" << r.output;
        const auto gap = readAll (dir.getChildFile ("gap.wav"));
        ASSERT_EQ (gap.getNumSamples(), frames) << c.name;
        int misplaced = 0;
        // Each sample must be silent inside the gap and match the reference outside it. The frame
        // after the gap must not be silenced.
        for (int i = 0; i < frames; ++i)
            misplaced += gap.getSample (0, i) == (i >= gapFirst && i <= gapLast ? 0.0f : reference.getSample (0, i)) ? 0 : 1;
        EXPECT_EQ (misplaced, 0) << c.name;
    }

    // An MD5 signature that does not match a stream that decodes cleanly.
    auto wrongSignature = bytes;
    // The MD5 signature starts at byte 18 of the stream information block, which itself begins at
    // byte 8 of the file. Inverting that byte makes the signature wrong while every frame still
    // decodes.
    wrongSignature[8 + 18] = (char) ~wrongSignature[8 + 18];
    dir.getChildFile ("signed.flac").replaceWithData (wrongSignature.data(), wrongSignature.size());
    r = render ({ "signed.flac", "-o", "signed.wav", "--bypass", "--float" }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("signed.flac: its audio differs from the MD5 signature in its stream information")) << r.output;
    // A signature mismatch is reported, but the audio that decoded is still written in full.
    EXPECT_TRUE (identical (readAll (dir.getChildFile ("signed.wav")), reference));
}

// An AIFF of 8 KB whose marker count says 65535: what is carried over is
// bounded, and the render takes well under a second.
TEST_F (RenderTest, AMarkerCountThatExplodesIsBoundedAndRendersQuickly)
{
    const auto bytes = AudioFixtures::explodingMarkers();
    ASSERT_LT (bytes.size(), 9000u);
    dir.getChildFile ("markers.aiff").replaceWithData (bytes.data(), bytes.size());

    rusage before {}, after {};
    // RUSAGE_CHILDREN adds up the time of children that have been waited for. Because render
    // waits, the difference is the renderer's own CPU time.
    getrusage (RUSAGE_CHILDREN, &before);
    const auto r = render ({ "markers.aiff", "-d", "out", "--bypass" }, dir);
    getrusage (RUSAGE_CHILDREN, &after);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("markers.aiff: its 'MARK' chunk claims 65535 markers and holds 3; the others were left out"))
        << r.output;
    auto seconds = [] (const timeval& t) { return (double) t.tv_sec + t.tv_usec / 1e6; };
    const double cpu = seconds (after.ru_utime) - seconds (before.ru_utime) + seconds (after.ru_stime) - seconds (before.ru_stime);
    // This CPU time bound catches a render that loops over the claimed 65535 markers.
    EXPECT_LT (cpu, 5.0);

    const auto out = openAudio (dir.getChildFile ("out/markers.aiff"));
    ASSERT_NE (out, nullptr);
    // The 1800 samples of the input are all kept.
    EXPECT_EQ (out->lengthInSamples, 1800);
    // The three real markers come through first, by name.
    EXPECT_EQ (out->metadataValues["CueLabel0Text"], "verse");
    EXPECT_EQ (out->metadataValues["CueLabel2Text"], "end");
    EXPECT_EQ (out->metadataValues["Cue2Offset"], "1500");
    EXPECT_EQ (out->metadataValues["NumCuePoints"], "3");

    // A file with more markers than are carried over, each of them real.
    std::string markers;
    // 300 real markers, with ids 1 to 300, at offsets 0, 5, ... 1495, named m0 to m299.
    for (int i = 0; i < 300; ++i)
        markers += AudioFixtures::marker (i + 1, (juce::uint32) (5 * i), "m" + std::to_string (i));
    const auto many = AudioFixtures::form (AudioFixtures::comm (1, 1800, 16) + AudioFixtures::chunk ("MARK", AudioFixtures::be (300, 2) + markers, true)
                                           + AudioFixtures::ssnd (AudioFixtures::samples16 (1800, 1, true)));
    dir.getChildFile ("many.aiff").replaceWithData (many.data(), many.size());
    const auto m = render ({ "many.aiff", "-d", "out", "--bypass" }, dir);
    ASSERT_EQ (m.exitCode, 0) << m.output;
    // At most 256 markers are carried over; the other 300 - 256 = 44 are reported as left out.
    EXPECT_TRUE (m.output.contains ("many.aiff: it has 300 markers; the first 256 were carried over, the other 44 left out")) << m.output;
    const auto kept = openAudio (dir.getChildFile ("out/many.aiff"));
    ASSERT_NE (kept, nullptr);
    EXPECT_EQ (kept->metadataValues["NumCuePoints"], "256");
    // The last one kept is index 255, named "m255".
    EXPECT_EQ (kept->metadataValues["CueLabel255Text"], "m255");
}

// 32-bit AIFF inputs, integer and float (AIFF-C): the AIFF writer takes 8 to
// 24 bits, so they are refused before anything is written, and --float
// renders them.
TEST_F (RenderTest, ThirtyTwoBitAiffIsRefusedWithAWayOutThatWorks)
{
    struct Case { const char* name; bool isFloat; const char* message; };
    const Case cases[] = {
        { "int32.aiff", false, "has 32-bit samples, which an AIFF output cannot hold (it takes 8, 16 or 24-bit integers); "
                               "--float writes them to a 32-bit float WAV file" },
        { "float32.aifc", true, "has 32-bit float samples, which an AIFF output cannot hold" },
    };
    for (const auto& c : cases)
    {
        const auto bytes = AudioFixtures::aiff32 (3000, c.isFloat);
        dir.getChildFile (c.name).replaceWithData (bytes.data(), bytes.size());
        const auto out = dir.getChildFile ("out");

        // Without --float the file is refused (exit 1) and nothing is written to out.
        auto r = render ({ c.name, "-d", "out" }, dir);
        EXPECT_EQ (r.exitCode, 1) << r.output;
        EXPECT_TRUE (r.output.contains (dir.getChildFile (c.name).getFullPathName() + ": " + c.message)) << r.output;
        // The out folder holds no file at all, not even a temporary one.
        EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles), 0) << r.output;

        r = render ({ c.name, "-d", "out", "--float", "--bypass" }, dir);
        ASSERT_EQ (r.exitCode, 0) << r.output;
        const auto rendered = out.getChildFile (juce::File (c.name).getFileNameWithoutExtension() + ".wav");
        auto reader = openAudio (rendered);
        ASSERT_NE (reader, nullptr) << c.name;
        EXPECT_TRUE (reader->usesFloatingPointData);
        EXPECT_EQ (reader->lengthInSamples, 3000);
        // The input as the framework's AIFF reader reads it (it knows no ".aifc").
        std::unique_ptr<juce::AudioFormatReader> input (
            juce::AiffAudioFormat().createReaderFor (new juce::FileInputStream (dir.getChildFile (c.name)), true));
        ASSERT_NE (input, nullptr) << c.name;
        juce::AudioBuffer<float> expected (2, 3000);
        input->read (&expected, 0, 3000, 0, true, true);
        EXPECT_TRUE (identical (readAll (rendered), expected)) << c.name;
        // The float output is removed, so the next case starts with an empty out folder.
        rendered.deleteFile();
    }
}

TEST_F (RenderTest, AFailedWriteLeavesTheTargetAsItWasAndNoTemporaryFile)
{
    // A location recording with its iXML chunk after the audio: the last
    // bytes written are that chunk.
    makeWav ("take.wav", 2, 48000.0, 24, 48000);
    // The 3000-byte iXML body makes the last bytes of the output that chunk, so the nearly
    // complete limit below fails on the final write.
    appendChunk (dir.getChildFile ("take.wav"), "iXML", std::string (3000, 'x'));
    ASSERT_EQ (render ({ "take.wav", "-o", "complete.wav" }, dir).exitCode, 0);
    // The size of a complete output, from which the limits below are derived.
    const auto complete = (rlim_t) dir.getChildFile ("complete.wav").getSize();

    // A full disk, simulated by a limit on the size of any file written.
    for (const rlim_t limit : { (rlim_t) 0, complete / 2, complete - 4 })
        for (const bool force : { false, true })
        {
            const auto target = dir.getChildFile ("air.wav");
            target.deleteFile();
            // With --force the target already exists, and its text must survive the failed write.
            if (force)
                target.replaceWithText ("keep me");
            juce::StringArray args { "take.wav", "-o", "air.wav" };
            if (force)
                args.add ("--force");
            const auto r = render (args, dir, limit);
            const auto what = juce::String (limit) + (force ? " --force\n" : "\n") + r.output;
            EXPECT_EQ (r.exitCode, 1) << what;
            EXPECT_TRUE (r.output.contains ("take.wav: writing the output failed (File too large); " + target.getFullPathName()
                                            + " is left as it was"))
                << what;
            // Without --force no target may appear; with --force the old file must still be there.
            EXPECT_EQ (target.existsAsFile(), force) << what;
            if (force)
            {
                EXPECT_EQ (target.loadFileAsString(), "keep me") << what;
            }
            // No hidden temporary file may remain in the folder.
            EXPECT_TRUE (hiddenFiles (dir).isEmpty()) << what;
        }
}

TEST_F (RenderTest, AStopSignalRemovesTheTemporaryFilesOfEveryJob)
{
    // Long enough, in one-sample blocks, to be stopped half-way.
    for (const char* name : { "one.wav", "two.wav" })
    {
        // 20 seconds of mono audio for each file; rendered one sample per block, it runs long
        // enough to be stopped.
        const auto bytes = AudioFixtures::riff (AudioFixtures::fmt (1, 1, 16, 2)
                                                + AudioFixtures::chunk ("data", AudioFixtures::samples16 (48000 * 20, 1)));
        dir.getChildFile (name).replaceWithData (bytes.data(), bytes.size());
    }
    const auto out = dir.getChildFile ("out");
    out.createDirectory();

    // These are the four signals start resets to their default action in the child.
    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
    {
        const auto started = startRender ({ "one.wav", "two.wav", "-d", "out", "--jobs", "2", "--block", "1" }, dir);
        // Both jobs have a temporary file, so both are in the middle of rendering when the signal
        // arrives.
        const bool inProgress = waitForTemporaries (out, 2);
        kill (started.pid, signal);
        const auto r = finish (started);
        // Checked after finish, so that a render that never started writing still gets reaped and
        // its output shown.
        ASSERT_TRUE (inProgress) << r.output;
        // The renderer must end as killed by that very signal, which finish reports as 128 plus
        // the signal number.
        EXPECT_EQ (r.exitCode, 128 + signal) << r.output;
        // The output folder must be empty: every job's temporary file is gone and no output was
        // completed.
        EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << signal;
    }
}

TEST_F (RenderTest, AFileThatAppearsWhileRenderingIsNeverReplaced)
{
    const auto bytes = AudioFixtures::riff (AudioFixtures::fmt (1, 1, 16, 2)
                                            + AudioFixtures::chunk ("data", AudioFixtures::samples16 (48000 * 3, 1)));
    dir.getChildFile ("take.wav").replaceWithData (bytes.data(), bytes.size());

    // --force replaces what was there when the run began (see
    // NoRunReplacesAnInputOrAnExistingFileWithoutForce), not what appears.
    for (const bool force : { false, true })
    {
        const auto target = dir.getChildFile ("air.wav");
        target.deleteFile();
        juce::StringArray args { "take.wav", "-o", "air.wav", "--block", "1" };
        if (force)
            args.add ("--force");
        const auto started = startRender (args, dir);
        // The target is created once the temporary file exists, which is after the renderer's
        // checks at startup.
        const bool inProgress = waitForTemporaries (dir, 1);
        target.replaceWithText ("appeared");
        const auto r = finish (started);
        ASSERT_TRUE (inProgress) << r.output;
        // In both cases the run fails (exit 1), the new file is left alone, and the temporary file
        // is removed.
        EXPECT_EQ (r.exitCode, 1) << r.output;
        EXPECT_TRUE (r.output.contains ("take.wav: " + target.getFullPathName()
                                        + " appeared while rendering and is left as it is (run again with --force to replace it)"))
            << r.output;
        EXPECT_EQ (target.loadFileAsString(), "appeared");
        EXPECT_TRUE (hiddenFiles (dir).isEmpty()) << r.output;
    }
}

// A FAT memory card, where Take1.WAV and take1.wav are one file: a FAT image
// mounted in user space (fusefat), which needs root for /dev/fuse.
TEST_F (RenderTest, NamesAFatCardDoesNotTellApartNeverReplaceEachOther)
{
    // The test needs root, mkfs.vfat, fusefat and a /dev/fuse character device; without them it is
    // skipped.
    if (geteuid() != 0 || run ({ "/bin/sh", "-c", "command -v mkfs.vfat && command -v fusefat && test -c /dev/fuse" }, dir).exitCode != 0)
        GTEST_SKIP() << "needs root, mkfs.vfat (dosfstools), fusefat and /dev/fuse to mount a FAT card image";

    const auto card = dir.getChildFile ("card");
    card.createDirectory();
    // Creates the FAT image and mounts it read-write on the card folder.
    ASSERT_EQ (run ({ "/bin/sh", "-c", "mkfs.vfat -C card.img 8192 >/dev/null && fusefat -o rw+ card.img card" }, dir).exitCode, 0);
    // The destructor unmounts the image even when an ASSERT returns from the test early. It runs
    // from the parent folder, so the unmount is not issued from inside the mount.
    struct Unmount
    {
        juce::File folder;
        ~Unmount() { run ({ "/bin/fusermount", "-u", folder.getFullPathName() }, folder.getParentDirectory()); }
    } unmount { card };

    dir.getChildFile ("a").createDirectory();
    dir.getChildFile ("b").createDirectory();
    // The two inputs differ only in letter case. FAT stores them under one name, while the test
    // folder keeps them apart.
    makeWav ("a/Take1.WAV", 1, 48000.0, 16, 4800);
    makeWav ("b/take1.wav", 1, 48000.0, 16, 4800);
    for (const bool force : { false, true })
    {
        // A folder of its own each time: the kernel keeps what it looked up
        // in a file system in user space for a moment.
        const auto folder = card.getChildFile (force ? "forced" : "plain");
        // One job makes Take1.WAV the first to be written, so take1.wav is the one found to clash
        // with it.
        juce::StringArray args { "a/Take1.WAV", "b/take1.wav", "-d", "card/" + folder.getFileName(), "--jobs", "1" };
        if (force)
            args.add ("--force");
        const auto r = render (args, dir);
        EXPECT_EQ (r.exitCode, 1) << r.output;
        // The message names the second output as the same file as the first, which this run has
        // just written.
        EXPECT_TRUE (r.output.contains ("take1.wav: " + folder.getChildFile ("take1.wav").getFullPathName() + " is the same file as "
                                        + folder.getChildFile ("Take1.WAV").getFullPathName() + ", written by this run a moment ago"))
            << r.output;
        // The folder on the card holds one file, and the earlier output was not replaced.
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 1) << r.output;
        auto kept = openAudio (folder.getChildFile ("Take1.WAV"));
        ASSERT_NE (kept, nullptr) << r.output;
        EXPECT_EQ (kept->lengthInSamples, 4800);
    }
}

int main (int argc, char** argv)
{
    // Sets up JUCE's message manager and GUI support for the whole run. The processors, hosts'
    // states and PNG loading in the tests use them.
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

// Oversampling delays the processed audio; the renderer trims that delay, so
// the output lines up with the input and is as long, whatever the factor.
// Without the flag a state's setting applies, its offline choice first.
TEST_F (RenderTest, OversampledOutputLinesUpWithTheInput)
{
    juce::WavAudioFormat wav;
    // A single click at sample 4321 in both channels. The trimmed delay is right only if the
    // output's peak stays at that index.
    juce::AudioBuffer<float> click (2, 20000);
    click.clear();
    for (int ch = 0; ch < 2; ++ch)
        click.setSample (ch, 4321, 0.5f);
    writeAudio (dir.getChildFile ("click.wav"), wav, click, 48000.0, 32);
    // The same click at 96 kHz, where 8x oversampling would run the engine at 768 kHz.
    writeAudio (dir.getChildFile ("click96.wav"), wav, click, 96000.0, 32);
    const auto voice = makeWav ("voice.wav", 2, 48000.0, 32, 30000);
    saveState (dir.getChildFile ("os.state"), [] (HalcyraAudioProcessor& p)
    {
        // The state holds 2x as its setting and 4x as its offline choice. Since the renderer
        // renders offline, the 4x is expected without the flag.
        p.setOversampling (2);
        p.setOfflineOversampling (4);
    });

    struct Case { juce::StringArray args; const char* settings; const char* warning; };
    const Case cases[] = {
        { { "click.wav", "--oversampling", "8", "--blend", "0" }, "Oversampling 8x", nullptr },
        { { "click96.wav", "--oversampling", "8", "--blend", "0" }, "Oversampling 8x", "ran at 4x oversampling: 8x would take the engine above 384 kHz at 96000 Hz" },
        { { "click.wav", "--state", "os.state", "--blend", "0" }, "Oversampling 4x", nullptr },
        { { "click.wav", "--state", "os.state", "--oversampling", "2", "--blend", "0" }, "Oversampling 2x", nullptr },
    };
    for (const auto& c : cases)
    {
        auto args = c.args;
        // Blocks of 300 samples, which is not a power of two, are used for every case.
        args.addArray ({ "-o", "out.wav", "--force", "--block", "300" });
        const auto r = render (args, dir);
        ASSERT_EQ (r.exitCode, 0) << r.output;
        EXPECT_TRUE (r.output.contains (c.settings)) << c.args.joinIntoString (" ") << "\n" << r.output;
        // A warning appears in the output exactly when the case expects one.
        EXPECT_EQ (c.warning != nullptr, r.output.contains ("warning")) << r.output;
        if (c.warning != nullptr)
            EXPECT_TRUE (r.output.contains (c.warning)) << r.output;

        const auto out = readAll (dir.getChildFile ("out.wav"));
        // The output has as many samples as the input, so the delay was trimmed, not added to the
        // length.
        ASSERT_EQ (out.getNumSamples(), click.getNumSamples()) << c.args.joinIntoString (" ");
        int peakAt = 0;
        // Finds the earliest largest sample in the right channel.
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (std::abs (out.getSample (1, i)) > std::abs (out.getSample (1, peakAt)))
                peakAt = i;
        EXPECT_EQ (peakAt, 4321) << c.args.joinIntoString (" ");
    }

    // Bypassed at 8x, a file comes out as it went in, to the bit.
    const auto r = render ({ "voice.wav", "-o", "bypassed.wav", "--oversampling", "8", "--bypass" }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (identical (readAll (dir.getChildFile ("bypassed.wav")), readAll (voice)));
}

// --match-loudness: a gain after the plug-in brings each output to its input's
// integrated loudness, as the renderer measures it. The same bytes with any
// number of jobs; mono and stereo, at 44.1, 48 and 96 kHz, in each format,
// and oversampled.
TEST_F (RenderTest, MatchedOutputsAreAsLoudAsTheirInputs)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    using Material = std::function<juce::AudioBuffer<float> (int channels, int samples, double rate)>;
    // Each material makes a buffer for any channel count and rate, so a case only has to pick its
    // format and shape.
    const Material speech = [] (int channels, int samples, double rate) { return voiceLike (channels, samples, rate, 0.1f); };
    const Material pink = [] (int channels, int samples, double) { return pinkNoise (channels, samples, 0.3f); };
    const Material sweeping = [] (int channels, int samples, double rate) { return sweep (channels, samples, rate, 0.25f); };

    struct Case { const char* name; juce::AudioFormat& format; const Material& make; int channels; double rate; int bits; };
    const Case cases[] = {
        { "speech.wav", wav, speech, 2, 48000.0, 24 },
        { "speech-mono.wav", wav, speech, 1, 44100.0, 32 },
        { "pink.flac", flac, pink, 1, 44100.0, 16 },
        { "sweep.aiff", aiff, sweeping, 2, 96000.0, 24 },
    };
    juce::StringArray names;
    for (const auto& c : cases)
    {
        // 4 seconds at each case's rate.
        const int samples = (int) (4 * c.rate);
        writeAudio (dir.getChildFile (c.name), c.format, c.make (c.channels, samples, c.rate), c.rate, c.bits);
        names.add (c.name);
    }
    auto renderAll = [&] (const juce::String& folder, const juce::StringArray& args)
    {
        auto all = names;
        // Every batch, plain and matched, gets Lift 12 so that the processing changes the
        // loudness.
        all.addArray ({ "-d", folder, "--lift", "12" });
        all.addArray (args);
        return render (all, dir);
    };

    // The unmatched render at the same settings, used below as the reference for the gain and the
    // loudness change.
    ASSERT_EQ (renderAll ("plain", {}).exitCode, 0);
    struct Batch { const char* folder; juce::StringArray args; };
    const Batch batches[] = {
        { "one", { "--match-loudness", "--jobs", "1" } },
        { "two", { "--match-loudness", "--jobs", "2" } },
        { "x4", { "--match-loudness", "--oversampling", "4" } },
    };
    for (const auto& batch : batches)
    {
        const auto r = renderAll (batch.folder, batch.args);
        ASSERT_EQ (r.exitCode, 0) << r.output;
        EXPECT_FALSE (r.output.contains ("warning")) << r.output;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (batch.folder) + "/" + c.name);
            const auto in = measure (readAll (dir.getChildFile (c.name)), c.rate);
            // After matching, each output's integrated loudness must be within 0.1 LU of its
            // input's.
            EXPECT_NEAR (measure (readAll (dir.getChildFile (batch.folder).getChildFile (c.name)), c.rate).lufs, in.lufs, 0.1);

            // The figures printed are those of the file written.
            const auto line = r.output.fromFirstOccurrenceOf (juce::String (c.name) + ": ", false, false).upToFirstOccurrenceOf ("\n", false, false);
            ASSERT_TRUE (line.contains (" LUFS (matched with ")) << line;
            const auto figures = line.fromFirstOccurrenceOf ("loudness ", false, false).upToFirstOccurrenceOf (" LUFS", false, false);
            // The before and after figures printed in the summary line must be the same text,
            // which shows they describe the file that was written.
            EXPECT_EQ (figures.upToFirstOccurrenceOf (" -> ", false, false), figures.fromFirstOccurrenceOf (" -> ", false, false)) << line;
        }
    }

    for (const auto& c : cases)
    {
        // Without the gain, Lift 12 is louder by more than the tolerance.
        const auto in = measure (readAll (dir.getChildFile (c.name)), c.rate);
        // The unmatched render is more than 0.3 LU louder, so the 0.1 LU match above cannot pass
        // by chance.
        EXPECT_GT (measure (readAll (dir.getChildFile ("plain").getChildFile (c.name)), c.rate).lufs - in.lufs, 0.3) << c.name;

        juce::MemoryBlock one, two;
        ASSERT_TRUE (dir.getChildFile ("one").getChildFile (c.name).loadFileAsData (one)) << c.name;
        ASSERT_TRUE (dir.getChildFile ("two").getChildFile (c.name).loadFileAsData (two)) << c.name;
        // One job and two jobs must give byte-identical matched files.
        EXPECT_TRUE (one == two) << c.name;
    }

    // One gain after the plug-in: the float output is the plain render times it.
    const auto gain = gainBetween (readAll (dir.getChildFile ("plain/speech-mono.wav")), readAll (dir.getChildFile ("one/speech-mono.wav")));
    ASSERT_TRUE (gain.has_value());
    // Lift 12 made it louder, so matching has to turn it down.
    EXPECT_LT (*gain, 1.0);
}

// A matching boost that would take the true peak above -1 dBTP is held where it
// puts the peak there, as measured in the file written, with a warning that
// names the gain wanted and the gain used.
TEST_F (RenderTest, AMatchingGainIsHeldWhereTheTruePeakReachesMinusOneDbtp)
{
    // Speech-like, its samples peaking at -0.3 dBFS.
    auto loud = voiceLike (2, 4 * 48000, 48000.0, 1.0f);
    // Scales by the largest magnitude across all channels, so the loudest sample in either channel
    // lands at 0.966.
    loud.applyGain (0.966f / loud.getMagnitude (0, loud.getNumSamples()));
    juce::WavAudioFormat wav;
    writeAudio (dir.getChildFile ("loud.wav"), wav, loud, 48000.0, 32);
    writeAudio (dir.getChildFile ("loud16.wav"), wav, loud, 48000.0, 16);

    struct Case { const char* input; juce::StringArray args; };
    const Case cases[] = {
        { "loud.wav", { "--output", "-6" } },
        { "loud16.wav", { "--output", "-6", "--oversampling", "2" } },
    };
    for (const auto& c : cases)
    {
        const auto what = juce::String (c.input) + " " + c.args.joinIntoString (" ");
        SCOPED_TRACE (what);
        auto args = c.args;
        args.addArray ({ c.input, "-o", "plain.wav", "--force" });
        ASSERT_EQ (render (args, dir).exitCode, 0);
        // The arguments still hold "-o plain.wav", and "-o held.wav" follows it; the file read
        // below is held.wav.
        args.addArray ({ "-o", "held.wav", "--match-loudness" });
        const auto r = render (args, dir);
        ASSERT_EQ (r.exitCode, 0) << r.output;

        const auto plain = readAll (dir.getChildFile ("plain.wav")), held = readAll (dir.getChildFile ("held.wav"));
        const auto before = measure (readAll (dir.getChildFile (c.input)), 48000.0);
        const auto processed = measure (plain, 48000.0), after = measure (held, 48000.0);
        // wanted is the boost that would match loudness. used is the boost that brings the true
        // peak to -1 dBTP; for example, a processed true peak of -3.5 dBTP allows +2.5 dB.
        const double wanted = before.lufs - processed.lufs, used = -1.0 - processed.truePeak;
        // The full boost must really push the true peak past -1 dBTP, or this case would not test
        // the hold.
        ASSERT_GT (processed.truePeak + wanted, -1.0);

        const auto prefix = "warning: " + dir.getChildFile (c.input).getFullPathName() + ": --match-loudness held the gain at ";
        ASSERT_TRUE (r.output.contains (prefix)) << r.output;
        const auto warning = r.output.fromFirstOccurrenceOf (prefix, false, false).upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_TRUE (warning.contains (" dB, which puts the true peak at -1.0 dBTP: the ")) << warning;
        // The warning prints gains to one decimal, so a margin of ±0.05, plus a little slack,
        // covers the rounding.
        EXPECT_NEAR (warning.getDoubleValue(), used, 0.051) << warning;
        EXPECT_NEAR (numberAfter (warning, "dBTP: the "), wanted, 0.051) << warning;
        EXPECT_TRUE (r.output.contains ("LUFS (gain held at ")) << r.output;
        EXPECT_TRUE (r.output.contains (" -> -1.0 dBTP")) << r.output;

        // At -1 dBTP in the file, not above.
        EXPECT_LE (after.truePeak, -1.0);
        EXPECT_GT (after.truePeak, -1.01);
        EXPECT_NEAR (after.lufs, processed.lufs + used, 0.01);
        // The loud16.wav case gives a 16-bit output that is rounded after the gain, so only
        // loud.wav can be checked as one exact gain.
        if (juce::String (c.input) == "loud.wav")
        {
            const auto gain = gainBetween (plain, held);
            ASSERT_TRUE (gain.has_value());
            // The gain between the two files, in dB, must be within 0.002 dB of the used figure.
            EXPECT_NEAR (20.0 * std::log10 (*gain), used, 0.002);
        }
    }
}

// Where the processed audio peaks above -1 dBTP already, a boost is held at
// 0 dB, with the warning, and a cut is made as the loudness asks: the hold
// never makes a file quieter than its input to bring a peak down.
TEST_F (RenderTest, AMatchingGainNeverCutsBelowTheInputsLoudnessForThePeak)
{
    // Speech-like, its samples peaking at -0.3 dBFS.
    auto loud = voiceLike (2, 4 * 48000, 48000.0, 1.0f);
    loud.applyGain (0.966f / loud.getMagnitude (0, loud.getNumSamples()));
    juce::WavAudioFormat wav;
    writeAudio (dir.getChildFile ("loud.wav"), wav, loud, 48000.0, 32);

    struct Case { const char* output; bool held; };
    // With Output -0.5, matching would boost but the true peak is already above -1 dBTP, so the
    // gain is held at 0 dB. With Output +1, matching cuts, and the cut goes ahead.
    const Case cases[] = { { "-0.5", true }, { "1", false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        // Blend 100 and float output, so the held case can be compared bit for bit with the plain
        // render.
        const juce::StringArray settings { "loud.wav", "--blend", "100", "--output", c.output, "--float", "--force" };
        auto args = settings;
        args.addArray ({ "-o", "plain.wav" });
        ASSERT_EQ (render (args, dir).exitCode, 0);
        args = settings;
        args.addArray ({ "-o", "matched.wav", "--match-loudness" });
        const auto r = render (args, dir);
        ASSERT_EQ (r.exitCode, 0) << r.output;

        const auto plain = readAll (dir.getChildFile ("plain.wav")), matched = readAll (dir.getChildFile ("matched.wav"));
        const auto before = measure (readAll (dir.getChildFile ("loud.wav")), 48000.0);
        // In both cases the plain render already peaks above -1 dBTP.
        ASSERT_GT (measure (plain, 48000.0).truePeak, -1.0);
        EXPECT_EQ (r.output.contains ("--match-loudness held the gain at +0.0 dB"), c.held) << r.output;
        if (c.held)
            EXPECT_TRUE (identical (matched, plain));
        else
            EXPECT_NEAR (measure (matched, 48000.0).lufs, before.lufs, 0.1);
    }
}

// Silence, or too little sound to measure, gets no gain: a warning, and the
// render as without the flag.
TEST_F (RenderTest, AFileTooQuietOrShortToMeasureGetsNoGainAndAWarning)
{
    // 2 seconds of digital silence: nothing to measure.
    juce::AudioBuffer<float> silence (2, 2 * 48000);
    silence.clear();
    juce::WavAudioFormat wav;
    writeAudio (dir.getChildFile ("silence.wav"), wav, silence, 48000.0, 24);
    // 14400 samples at 48 kHz last 0.3 seconds, shorter than the 400 ms block that BS.1770 gating
    // measures over.
    writeAudio (dir.getChildFile ("short.wav"), wav, voiceLike (2, 14400, 48000.0, 0.3f), 48000.0, 24); // 300 ms

    for (const char* input : { "silence.wav", "short.wav" })
    {
        ASSERT_EQ (render ({ input, "-o", "plain.wav", "--lift", "12", "--float", "--force" }, dir).exitCode, 0);
        const auto r = render ({ input, "-o", "matched.wav", "--lift", "12", "--float", "--force", "--match-loudness" }, dir);
        EXPECT_EQ (r.exitCode, 0) << r.output;
        EXPECT_TRUE (r.output.contains ("warning: " + dir.getChildFile (input).getFullPathName()
                                        + ": --match-loudness applied no gain: its loudness cannot be measured"))
            << r.output;
        EXPECT_TRUE (r.output.contains ("loudness -inf -> -inf LUFS (not matched)")) << r.output;
        // With no gain applied, the matched render equals the plain one bit for bit.
        EXPECT_TRUE (identical (readAll (dir.getChildFile ("matched.wav")), readAll (dir.getChildFile ("plain.wav")))) << input;
    }
}

// A full disk while the processed audio is set aside, or while the matched
// output is written: the run fails, the target is as it was, and neither
// temporary file is left.
TEST_F (RenderTest, AFailedMatchingRenderLeavesTheTargetAsItWasAndNoTemporaryFile)
{
    makeWav ("take.wav", 2, 48000.0, 16, 48000);
    // One second of stereo float is 48000 × 2 × 4 = 384000 bytes, the size of the processed audio
    // set aside for this input.
    constexpr rlim_t setAside = 48000 * 2 * sizeof (float);
    struct Case { juce::StringArray args; rlim_t limit; const char* message; };
    const Case cases[] = {
        { {}, setAside / 2, "writing the processed audio set aside for --match-loudness failed (File too large)" },
        { { "--float" }, setAside + 16, "writing the output failed (File too large)" },
    };
    const auto target = dir.getChildFile ("air.wav");
    for (const auto& c : cases)
    {
        target.replaceWithText ("keep me");
        auto args = c.args;
        args.addArray ({ "take.wav", "-o", "air.wav", "--force", "--match-loudness" });
        const auto r = render (args, dir, c.limit);
        EXPECT_EQ (r.exitCode, 1) << r.output;
        EXPECT_TRUE (r.output.contains ("take.wav: " + juce::String (c.message) + "; " + target.getFullPathName() + " is left as it was"))
            << r.output;
        // The old target keeps its text in both cases.
        EXPECT_EQ (target.loadFileAsString(), "keep me");
        // Neither the set-aside file nor the output's temporary file may be left in the folder.
        EXPECT_TRUE (hiddenFiles (dir).isEmpty()) << r.output;
    }
}
