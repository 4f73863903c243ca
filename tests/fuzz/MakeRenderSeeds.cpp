// Writes the render fuzzer's seed corpus: small WAV, RF64, AIFF and FLAC files
// with the metadata the renderer carries over (broadcast fields, cue points
// and labels, markers, iXML), and the damaged files of the renderer's tests
// (cut short, streamed, undecodable, damaged frames, absurd rates, exploding
// marker counts, sample sizes the output cannot hold). Usage: kestrill_render_fuzz_seeds OUTDIR
#include "../tools/AudioFixtures.h"

#include <juce_events/juce_events.h>

#include <iostream>

using namespace AudioFixtures;

namespace
{
std::string written (juce::AudioFormat& format, int channels, int bits, const juce::StringPairArray& metadata)
{
    juce::MemoryBlock block;
    {
        juce::AudioBuffer<float> audio (channels, 300);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < channels; ++ch)
                audio.setSample (ch, i, 0.5f * (float) std::sin (0.05 * i * (ch + 1)));
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (block, false), 44100.0, (unsigned) channels, bits, metadata, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

juce::StringPairArray markers()
{
    juce::StringPairArray m;
    m.set ("NumCuePoints", "2");
    m.set ("NumCueLabels", "2");
    for (int i = 0; i < 2; ++i)
    {
        m.set ("Cue" + juce::String (i) + "Identifier", juce::String (i + 1));
        m.set ("Cue" + juce::String (i) + "Offset", juce::String (100 * i + 10));
        m.set ("CueLabel" + juce::String (i) + "Identifier", juce::String (i + 1));
        m.set ("CueLabel" + juce::String (i) + "Text", i == 0 ? "clap" : "slate");
    }
    return m;
}

// A WAV file with an iXML chunk appended after the audio, as recorders write it.
std::string withIxml (std::string wav)
{
    wav += chunk ("iXML", damagedIxml);
    const auto size = le (wav.size() - 8, 4);
    wav.replace (4, 4, size);
    return wav;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc != 2)
    {
        std::cerr << "usage: kestrill_render_fuzz_seeds OUTDIR" << std::endl;
        return 2;
    }
    const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    dir.createDirectory();
    int count = 0;
    auto write = [&] (const juce::String& name, const std::string& bytes)
    {
        dir.getChildFile (name).replaceWithData (bytes.data(), bytes.size());
        ++count;
    };

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    auto broadcast = juce::WavAudioFormat::createBWAVMetadata ("Scene 4 take 2", "KESTRILL", "KT0001", juce::Time (2024, 5, 3, 14, 30),
                                                               1728000000, "A=PCM,F=44100,W=16");
    broadcast.addArray (markers());
    write ("broadcast.wav", withIxml (written (wav, 2, 16, broadcast)));
    write ("mono-24.wav", written (wav, 1, 24, {}));
    write ("float.wav", withIxml (written (wav, 2, 32, markers())));
    write ("eight-bit.wav", written (wav, 1, 8, {}));
    write ("markers.aiff", written (aiff, 2, 16, markers()));
    write ("mono-24.aiff", written (aiff, 1, 24, {}));
    write ("sowt.aifc", form (comm (1, 300, 16, "sowt") + ssnd (samples16 (300, 1)), "AIFC"));
    write ("stereo.flac", written (flac, 2, 16, {}));
    write ("mono-24.flac", written (flac, 1, 24, {}));
    // What the damaged inputs taught: a FLAC stream with a damaged frame in
    // its middle, a marker count that explodes, 32-bit AIFF of both kinds.
    {
        const auto stream = flac16 (20000, 2);
        write ("damaged-frame.flac", flipped (stream, stream.size() / 2, 40));
        write ("cut-out-frame.flac", withoutFlacFrame (stream, 2));
        write ("renumbered-frame.flac", withFlacFrameNumber (stream, 2, 0x7fffffff));
    }
    write ("exploding-markers.aiff", explodingMarkers());
    write ("int32.aiff", aiff32 (300, false));
    write ("float32.aifc", aiff32 (300, true));
    for (const auto& file : damagedFiles())
        if (file.bytes.size() < 20000)
            write (juce::String ("damaged-") + file.name, file.bytes);
        else
            write (juce::String ("damaged-") + file.name, cut (file.bytes, 20000));

    std::cout << "wrote " << count << " seeds to " << dir.getFullPathName() << std::endl;
    return 0;
}
