// kestrill-render end to end, through the executable.
#include "processor/Presets.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct Run
{
    int exitCode;
    juce::String output; // stdout and stderr
};

Run render (const juce::StringArray& args, const juce::File& cwd)
{
    juce::StringArray command { KESTRILL_RENDER_PATH };
    command.addArray (args);
    const auto previous = juce::File::getCurrentWorkingDirectory();
    cwd.setAsCurrentWorkingDirectory();
    juce::ChildProcess child;
    const bool started = child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    previous.setAsCurrentWorkingDirectory();
    if (! started)
        return { -1, "could not start" };
    const auto text = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    return { (int) child.getExitCode(), text };
}

juce::AudioBuffer<float> voiceLike (int channels, int samples, double rate, float amplitude)
{
    juce::AudioBuffer<float> b (channels, samples);
    juce::Random random (7);
    double phase = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / rate;
        phase += 2.0 * M_PI * (140.0 + 30.0 * std::sin (2.0 * M_PI * 1.3 * t)) / rate;
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin (h * phase) / h;
        for (int ch = 0; ch < channels; ++ch)
            b.setSample (ch, i, amplitude * (float) (v * 0.4 * (0.5 + 0.5 * std::sin (2.0 * M_PI * 4.0 * t)) + 0.02 * (random.nextFloat() - 0.5f)));
    }
    return b;
}

void writeAudio (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    file.deleteFile();
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, rate, (unsigned) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

std::unique_ptr<juce::AudioFormatReader> openAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

juce::AudioBuffer<float> readAll (const juce::File& file)
{
    auto reader = openAudio (file);
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = juce::File::createTempFile ("kestrill-render-test");
        dir.createDirectory();
    }
    void TearDown() override { dir.deleteRecursively(); }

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

TEST_F (RenderTest, ArgumentErrorsNameTheProblem)
{
    makeWav ("in.wav");
    struct Case { juce::StringArray args; const char* message; };
    const Case cases[] = {
        { {}, "no input files" },
        { { "in.wav" }, "give an output" },
        { { "in.wav", "in.wav", "-o", "x.wav" }, "-o takes one input" },
        { { "in.wav", "-o", "x.wav", "--lift", "15" }, "--lift 15 is out of range: -12 to 12 dB" },
        { { "in.wav", "-o", "x.wav", "--blend", "101" }, "--blend 101 is out of range: 0 to 100 %" },
        { { "in.wav", "-o", "x.wav", "--output", "-13" }, "--output -13 is out of range: -12 to 12 dB" },
        { { "in.wav", "-o", "x.wav", "--lift", "loud" }, "--lift needs a number" },
        { { "in.wav", "-o", "x.wav", "--mode", "hard" }, "--mode is rec or mod" },
        { { "in.wav", "-o", "x.wav", "--preset", "Bright" }, "unknown preset \"Bright\"" },
        { { "in.wav", "-o", "x.wav", "--block", "0" }, "--block 0 is out of range: 1 to 65536" },
        { { "in.wav", "-o", "x.wav", "--wat" }, "unknown option --wat" },
        { { "in.wav", "-o", "x.wav", "--state", "missing.state" }, "no such state file" },
        { { "in.wav", "-o", "x.wav", "--plugin", "in.wav" }, "not a loadable VST3 plug-in" },
    };
    for (const auto& c : cases)
    {
        const auto r = render (c.args, dir);
        EXPECT_EQ (r.exitCode, 2) << c.args.joinIntoString (" ");
        EXPECT_TRUE (r.output.contains (c.message)) << c.args.joinIntoString (" ") << "\n" << r.output;
    }
    EXPECT_FALSE (dir.getChildFile ("x.wav").exists());
}

TEST_F (RenderTest, EachBadFileGetsOneLineAndTheBatchGoesOn)
{
    makeWav ("good.wav");
    dir.getChildFile ("text.wav").replaceWithText ("this is not audio");
    makeWav ("three.wav", 1);
    {
        juce::WavAudioFormat wav;
        writeAudio (dir.getChildFile ("three.wav"), wav, voiceLike (3, 1000, 48000.0, 0.1f), 48000.0, 16);
        writeAudio (dir.getChildFile ("empty.wav"), wav, juce::AudioBuffer<float> (2, 0), 48000.0, 16);
    }

    const auto r = render ({ "missing.wav", "text.wav", "three.wav", "empty.wav", "good.wav", "-d", "out" }, dir);
    EXPECT_EQ (r.exitCode, 1);
    for (const char* line : { "missing.wav: no such file", "text.wav: not a WAV, AIFF or FLAC file, or damaged",
                              "three.wav: has 3 channels; only mono and stereo are supported", "empty.wav: is empty" })
        EXPECT_TRUE (r.output.contains (line)) << line << "\n" << r.output;
    EXPECT_TRUE (dir.getChildFile ("out/good.wav").existsAsFile()) << r.output;
    EXPECT_EQ (dir.getChildFile ("out").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);

    // An output folder that cannot be made (its parent is a file).
    dir.getChildFile ("afile").replaceWithText ("x");
    const auto unwritable = render ({ "good.wav", "-d", "afile/sub" }, dir);
    EXPECT_EQ (unwritable.exitCode, 1);
    EXPECT_TRUE (unwritable.output.contains ("good.wav: cannot create the folder")) << unwritable.output;
}

TEST_F (RenderTest, ExistingFilesAreNeverOverwrittenUnlessAsked)
{
    const auto input = makeWav ("in.wav");
    const auto inputBytes = input.loadFileAsString();
    dir.getChildFile ("out.wav").replaceWithText ("keep me");

    auto r = render ({ "in.wav", "-o", "out.wav" }, dir);
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (r.output.contains ("exists (use --force to replace it)")) << r.output;
    EXPECT_EQ (dir.getChildFile ("out.wav").loadFileAsString(), "keep me");

    r = render ({ "in.wav", "-o", "out.wav", "--force" }, dir);
    EXPECT_EQ (r.exitCode, 0) << r.output;
    EXPECT_NE (openAudio (dir.getChildFile ("out.wav")), nullptr);

    r = render ({ "in.wav", "-o", "in.wav", "--force" }, dir);
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (r.output.contains ("would overwrite the input")) << r.output;
    EXPECT_EQ (input.loadFileAsString(), inputBytes);

    // No temporary files are left behind.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST_F (RenderTest, OutputEqualsInProcessProcessingAndTheBuiltModule)
{
    const auto input = makeWav ("in.wav", 2, 48000.0, 32, 30000);
    auto r = render ({ "in.wav", "-o", "linked.wav", "--preset", "vocal air", "--block", "256" }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.output;

    // The same processing in this process.
    auto expected = readAll (input);
    {
        HalcyraAudioProcessor p;
        writePresetParameters (p.apvts, 2);
        p.prepareToPlay (48000.0, 256);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < expected.getNumSamples(); pos += 256)
        {
            const int n = juce::jmin (256, expected.getNumSamples() - pos);
            juce::AudioBuffer<float> block (expected.getArrayOfWritePointers(), 2, pos, n);
            p.processBlock (block, midi);
        }
    }
    const auto linked = readAll (dir.getChildFile ("linked.wav"));
    EXPECT_TRUE (identical (linked, expected));

    r = render ({ "in.wav", "-o", "module.wav", "--preset", "vocal air", "--block", "256", "--plugin", KESTRILL_VST3_PATH }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (identical (readAll (dir.getChildFile ("module.wav")), linked));
}

TEST_F (RenderTest, FlagsOverrideThePresetAndTheState)
{
    makeWav ("in.wav");
    {
        HalcyraAudioProcessor p;
        p.outputParam->setValueNotifyingHost (p.outputParam->convertTo0to1 (-3.0f));
        p.driveParam->setValueNotifyingHost (p.driveParam->convertTo0to1 (-5.0f));
        juce::MemoryBlock state;
        p.getStateInformation (state);
        dir.getChildFile ("saved.state").replaceWithData (state.getData(), state.getSize());
    }

    struct Case { juce::StringArray args; const char* settings; };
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
    makeWav ("int16.wav", 2, 22050.0, 16, 9000);

    const auto r = render ({ "mono.aiff", "stereo.flac", "int16.wav", "-d", "out", "--preset", "Narration" }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.output;

    struct Case { const char* file; const char* format; int channels; double rate; unsigned bits; };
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
    makeWav ("in.wav", 2, 48000.0, 32, 48000);
    const auto r = render ({ "in.wav", "-o", "out.wav", "--preset", "Vocal Air", "--plot", "spectrum.png" }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto image = juce::ImageFileFormat::loadFrom (dir.getChildFile ("spectrum.png"));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1000);
    EXPECT_EQ (image.getHeight(), 500);
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
