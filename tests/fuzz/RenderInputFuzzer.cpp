// libFuzzer target: the renderer's work on one file, from arbitrary bytes: the
// container checked and opened as the renderer opens WAV, RF64, AIFF and FLAC,
// rendered, and written in the input's format with its metadata (broadcast
// fields, cue points and labels, markers, iXML) carried over. Every input
// must end in a refusal that says why, or in a complete output file that reads
// back as long as the render and holds no more frames than the input does.
#include "Renderer.h"

#include <FLAC/stream_decoder.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Past this many frames only the opening is fuzzed: rendering a FLAC stream
// of a few bytes that decodes to hours of silence is correct, just slow.
constexpr juce::int64 maxRenderedFrames = 1 << 18;

[[noreturn]] void fail (const char* what, juce::int64 a = 0, juce::int64 b = 0)
{
    fprintf (stderr, "%s (%lld, %lld)\n", what, (long long) a, (long long) b);
    std::abort();
}

// How far the frames libFLAC decodes from the bytes reach (the end of the
// last one, its own silence for missing frames included), found without the
// renderer, which places the stream's frames at their own sample numbers and
// leaves the samples between them silent. It is not told the stream's length,
// so that it never reaches less far than the renderer.
juce::int64 flacFrames (const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes (data, data + size);
    size_t start = 0;
    if (size >= 10 && std::memcmp (data, "ID3", 3) == 0)
        start = 10 + (size_t) (((data[6] & 0x7f) << 21) | ((data[7] & 0x7f) << 14) | ((data[8] & 0x7f) << 7) | (data[9] & 0x7f))
              + ((data[5] & 0x10) != 0 ? 10 : 0);
    if (start + 8 + 18 <= size)
    {
        auto* total = bytes.data() + start + 8 + 13; // in the stream information block
        total[0] &= 0xf0;
        std::memset (total + 1, 0, 4);
    }

    struct Source
    {
        const uint8_t* data;
        size_t size, at = 0;
        juce::int64 frames = 0;
    } source { bytes.data(), size };

    auto* decoder = FLAC__stream_decoder_new();
    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        auto& s = *static_cast<Source*> (client);
        *bytes = std::min (*bytes, s.size - s.at);
        std::memcpy (buffer, s.data + s.at, *bytes);
        s.at += *bytes;
        return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    };
    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* client)
    {
        auto& s = *static_cast<Source*> (client);
        s.frames = std::max (s.frames, (juce::int64) (frame->header.number.sample_number + frame->header.blocksize));
        // libFLAC fills a gap before a frame numbered far ahead with silence,
        // frame by frame: past what is rendered here, the count is left open.
        if (s.frames > 4 * maxRenderedFrames)
        {
            s.frames = std::numeric_limits<juce::int64>::max();
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    // Seekable, as a file is: after a damaged frame the decoder goes back to
    // look for the next one.
    const auto seek = [] (const FLAC__StreamDecoder*, FLAC__uint64 to, void* client)
    {
        auto& s = *static_cast<Source*> (client);
        s.at = (size_t) std::min<FLAC__uint64> (to, s.size);
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    };
    const auto tell = [] (const FLAC__StreamDecoder*, FLAC__uint64* at, void* client)
    {
        *at = static_cast<Source*> (client)->at;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    };
    const auto length = [] (const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* client)
    {
        *bytes = static_cast<Source*> (client)->size;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    };
    const auto atEnd = [] (const FLAC__StreamDecoder*, void* client) -> FLAC__bool
    {
        const auto& s = *static_cast<Source*> (client);
        return s.at >= s.size;
    };
    if (FLAC__stream_decoder_init_stream (decoder, read, seek, tell, length, atEnd, write, nullptr, error, &source)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
    FLAC__stream_decoder_delete (decoder);
    return source.frames;
}

// One input, as Renderer::render takes it: a refusal or a complete render.
void renderOne (const uint8_t* data, size_t size)
{
    AudioInput input;
    if (const auto refusal = openAudioInput (std::make_unique<juce::MemoryInputStream> (data, size, false), input))
    {
        if (refusal->isEmpty())
            fail ("a refusal without a reason");
        return;
    }

    auto& reader = *input.reader;
    const auto frames = reader.lengthInSamples;
    if (frames <= 0 || reader.numChannels < 1 || reader.numChannels > 2)
        fail ("opened without frames or with an unsupported channel count", frames, reader.numChannels);
    if (reader.getFormatName() == juce::FlacAudioFormat().getFormatName())
    {
        if (frames > flacFrames (data, size))
            fail ("more FLAC frames than libFLAC decodes", frames, flacFrames (data, size));
    }
    else if (frames * reader.numChannels * (reader.bitsPerSample / 8) > (juce::int64) size)
    {
        fail ("more frames than the bytes can hold", frames, (juce::int64) size);
    }
    if (frames > maxRenderedFrames)
        return;

    static const RenderOptions options = []
    {
        RenderOptions o;
        o.jobs = 1;
        return o;
    }();
    static const juce::MemoryBlock noState;
    const Renderer renderer (options, noState);

    MemoryRenderOutput output;
    std::atomic<float> progress { 0.0f };
    Outcome outcome;
    if (const auto failure = renderer.renderTo (input, output, "input", "output", progress, outcome))
    {
        if (failure->reason.isEmpty())
            fail ("a failure without a reason");
        return;
    }
    if (outcome.frames != frames)
        fail ("rendered another number of frames than opened", outcome.frames, frames);

    // The output is a complete file of its format, as long as the render.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto bytes = output.getBlock();
    std::unique_ptr<juce::AudioFormatReader> written (formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes, false)));
    if (written == nullptr)
        fail ("the output does not read back");
    if (written->lengthInSamples != frames)
        fail ("the output's length differs from the render", written->lengthInSamples, frames);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never shut down: libFuzzer leaves through exit(), after the framework's
    // own statics are gone.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    try
    {
        renderOne (data, size);
    }
    catch (const std::exception& e)
    {
        // A failure of the file, as the renderer reports it (Renderer::render).
        if (std::strlen (e.what()) == 0)
            fail ("an exception without a reason");
    }
    return 0;
}
