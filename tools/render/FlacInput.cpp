#include "FlacInput.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
using juce::int64;

// One libFLAC decoder over an input stream, handing over the frames it
// decoded from the stream's bytes, one at a time.
//
// libFLAC (1.4) hands over more than that. Where frames are missing it makes
// up frames of silence to fill the gap, without a word when no byte was out
// of place (a frame cut out cleanly, a frame number made up), and the frame
// after the gap goes silent with them; a frame whose checksum fails comes as
// silence too, with an error. A step of the decoder decodes at most one frame
// of the stream, so a second frame in a step means a gap being filled: the
// step is abandoned and decoding resumes after the last frame of the stream.
// A frame of silence that comes with an error is left out: had it been
// decoded, it would have been silent all the same, and its samples are named
// as damaged.
class Decoder
{
public:
    struct Frame
    {
        int64 start = 0;
        int length = 0;
        int channels = 0;
        unsigned bits = 0;
        int64 byteEnd = 0; // where in the stream the decoder stood after it
        bool silent = false;
        std::vector<std::vector<int>> samples;
    };

    Decoder (juce::InputStream& in, bool checkSignature) : input (in)
    {
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return;
        FLAC__stream_decoder_set_md5_checking (decoder, checkSignature);
        ok = FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback, lengthCallback, eofCallback,
                                               writeCallback, metadataCallback, errorCallback, this)
             == FLAC__STREAM_DECODER_INIT_STATUS_OK
          && FLAC__stream_decoder_process_until_end_of_metadata (decoder);
    }

    ~Decoder()
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    bool isOpen() const { return ok && info.has_value(); }
    const FLAC__StreamMetadata_StreamInfo& streamInfo() const { return *info; }

    // The next frame decoded from the stream; false at its end.
    bool next (Frame& frame)
    {
        while (ok)
        {
            const auto state = FLAC__stream_decoder_get_state (decoder);
            if (state >= FLAC__STREAM_DECODER_END_OF_STREAM)
                return false;

            framesInStep = 0;
            errorInStep = madeUpInStep = false;
            const bool stepped = FLAC__stream_decoder_process_single (decoder) != 0;
            if (madeUpInStep)
            {
                // The frames of this step were made up. Without the memory of
                // the frame before the gap, which a flush clears, the decoder
                // reads on from the end of the last frame of the stream as it
                // is: the frame after the gap, which it would otherwise have
                // made silent as well. (At least a byte further each time.)
                resumeAt = std::max (lastRealByteEnd, resumeAt + 1);
                ok = FLAC__stream_decoder_flush (decoder) != 0 && input.setPosition (resumeAt);
                errors = true;
                continue;
            }
            ok = stepped;
            if (framesInStep == 0)
                continue;

            // A frame whose checksum failed comes as silence, with an error.
            if (last.silent && errorInStep)
                continue;
            lastRealByteEnd = last.byteEnd;
            frame = std::move (last);
            return true;
        }
        return false;
    }

    // Ends decoding; false when the stream's MD5 signature was checked and differs.
    bool finish() { return FLAC__stream_decoder_finish (decoder) != 0; }

    bool rewind()
    {
        lastRealByteEnd = 0;
        resumeAt = -1;
        return FLAC__stream_decoder_reset (decoder) && FLAC__stream_decoder_process_until_end_of_metadata (decoder);
    }

    bool errors = false; // a decoding error, or a frame made up, so far

private:
    static Decoder& self (void* client) { return *static_cast<Decoder*> (client); }

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        auto& in = self (client).input;
        const int wanted = (int) std::min (*bytes, (size_t) 1 << 20);
        const int got = in.read (buffer, wanted);
        *bytes = (size_t) std::max (got, 0);
        return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 at, void* client)
    {
        auto& in = self (client).input;
        return at <= (FLAC__uint64) in.getTotalLength() && in.setPosition ((int64) at) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                                     : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* at, void* client)
    {
        *at = (FLAC__uint64) self (client).input.getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* client)
    {
        *bytes = (FLAC__uint64) self (client).input.getTotalLength();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* client) { return self (client).input.isExhausted(); }

    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder* decoder, const FLAC__Frame* f,
                                                         const FLAC__int32* const buffer[], void* client)
    {
        auto& d = self (client);
        FLAC__uint64 position = 0;
        const int64 byteEnd = FLAC__stream_decoder_get_decode_position (decoder, &position) ? (int64) position : d.input.getTotalLength();
        const auto start = (int64) f->header.number.sample_number;
        const auto length = (int) f->header.blocksize;

        // A step decodes one frame of the stream: a second one means that the
        // decoder is filling a gap with silence.
        if (d.framesInStep > 0)
        {
            d.madeUpInStep = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        ++d.framesInStep;
        auto& frame = d.last;
        frame.start = start;
        frame.length = length;
        frame.channels = (int) f->header.channels;
        frame.bits = f->header.bits_per_sample;
        frame.byteEnd = byteEnd;
        frame.silent = true;
        frame.samples.resize ((size_t) frame.channels);
        for (int ch = 0; ch < frame.channels; ++ch)
        {
            auto& out = frame.samples[(size_t) ch];
            out.assign (buffer[ch], buffer[ch] + length);
            frame.silent = frame.silent && std::all_of (out.begin(), out.end(), [] (int v) { return v == 0; });
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client)
    {
        if (m->type == FLAC__METADATA_TYPE_STREAMINFO && ! self (client).info)
            self (client).info = m->data.stream_info;
    }

    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
    {
        self (client).errorInStep = true;
        self (client).errors = true;
    }

    juce::InputStream& input;
    FLAC__StreamDecoder* decoder = nullptr;
    bool ok = false;
    std::optional<FLAC__StreamMetadata_StreamInfo> info;
    Frame last; // the last frame of the current step
    int framesInStep = 0;
    bool errorInStep = false, madeUpInStep = false;
    int64 lastRealByteEnd = 0, resumeAt = -1;

public:
    // The most samples a gap may span after `bytes` bytes of stream: a FLAC
    // frame takes at least 8 bytes and holds at most 65535 samples.
    static int64 gapBound (int64 bytes) { return (std::max ((int64) 0, bytes) / 8 + 1) * 65536; }
};

// Where frames go: each at its own sample number, after the frames before it.
// A frame that overlaps what is already placed, or that does not match the
// stream's channels and sample size, is not taken. Nor is one that would leave
// a gap longer than the bytes since the last frame could have held, so that a
// frame number made up (a crafted stream) cannot turn a few bytes into hours
// of silence.
struct Placement
{
    int channels;
    unsigned bits;
    int64 limit; // no frame is placed at or past this sample
    int64 end = 0;
    int64 byteEnd = 0;

    bool take (const Decoder::Frame& f)
    {
        if (f.start < end || f.start >= limit || f.length <= 0 || f.channels != channels || f.bits != bits)
            return false;
        if (f.start - end > Decoder::gapBound (f.byteEnd - byteEnd))
            return false;
        end = std::min (limit, f.start + f.length);
        byteEnd = std::max (byteEnd, f.byteEnd);
        return true;
    }
};

class PlacedReader final : public juce::AudioFormatReader
{
public:
    PlacedReader (std::unique_ptr<juce::InputStream> in, const FLAC__StreamMetadata_StreamInfo& info, int64 length)
        : juce::AudioFormatReader (nullptr, "FLAC file"), source (std::move (in)), decoder (*source, false),
          placement { (int) info.channels, info.bits_per_sample, length }
    {
        sampleRate = info.sample_rate;
        numChannels = info.channels;
        bitsPerSample = info.bits_per_sample;
        lengthInSamples = length;
        usesFloatingPointData = false;
    }

    bool readSamples (int* const* dest, int numDestChannels, int offset, int64 start, int numSamples) override
    {
        if (start < frameFrom && ! restart())
            return false;

        const int shift = 32 - (int) bitsPerSample;
        for (int done = 0; done < numSamples;)
        {
            const int64 at = start + done;
            const int64 frameEnd = frame.start + frame.length;
            int n;
            if (haveFrame && at >= frame.start && at < frameEnd)
            {
                n = (int) std::min ((int64) (numSamples - done), frameEnd - at);
                for (int ch = 0; ch < numDestChannels; ++ch)
                    if (dest[ch] != nullptr)
                    {
                        const auto& from = frame.samples[(size_t) std::min (ch, frame.channels - 1)];
                        for (int i = 0; i < n; ++i)
                            dest[ch][offset + done + i] = (int) ((juce::uint32) from[(size_t) (at - frame.start + i)] << shift);
                    }
            }
            else if ((haveFrame && at < frame.start) || ended)
            {
                // Samples that could not be decoded, or past the last frame.
                n = (int) (ended ? (int64) (numSamples - done) : std::min ((int64) (numSamples - done), frame.start - at));
                for (int ch = 0; ch < numDestChannels; ++ch)
                    if (dest[ch] != nullptr)
                        std::fill (dest[ch] + offset + done, dest[ch] + offset + done + n, 0);
            }
            else
            {
                nextFrame();
                continue;
            }
            done += n;
        }
        return true;
    }

private:
    void nextFrame()
    {
        const auto before = placement.end;
        Decoder::Frame f;
        do
        {
            if (! decoder.next (f))
            {
                ended = true;
                haveFrame = false;
                frameFrom = before;
                return;
            }
        } while (! placement.take (f));
        frame = std::move (f);
        frame.length = (int) (placement.end - frame.start);
        haveFrame = true;
        frameFrom = before;
    }

    bool restart()
    {
        if (! decoder.rewind())
            return false;
        placement.end = placement.byteEnd = 0;
        frameFrom = 0;
        haveFrame = ended = false;
        return true;
    }

    std::unique_ptr<juce::InputStream> source;
    Decoder decoder;
    Placement placement;
    Decoder::Frame frame;
    bool haveFrame = false, ended = false;
    int64 frameFrom = 0; // samples from here on are served without decoding from the start again
};
} // namespace

namespace FlacInput
{
std::optional<juce::String> open (std::unique_ptr<juce::InputStream> bytes, std::optional<int64> claimedFrames, Opened& result)
{
    result = {};
    std::optional<FLAC__StreamMetadata_StreamInfo> info;
    Placement placement { 0, 0, 0 };
    std::vector<std::pair<int64, int64>> damaged;
    auto markDamaged = [&damaged] (int64 from, int64 to)
    {
        if (to <= from)
            return;
        if (! damaged.empty() && damaged.back().second >= from)
            damaged.back().second = std::max (damaged.back().second, to);
        else
            damaged.emplace_back (from, to);
    };

    bool clean = false;
    if (! bytes->setPosition (0))
        return juce::String ("cannot be read");
    {
        Decoder decoder (*bytes, true);
        if (! decoder.isOpen())
            return juce::String ("not a WAV, AIFF or FLAC file, or damaged");
        info = decoder.streamInfo();
        if (info->channels < 1 || info->bits_per_sample < 4 || info->bits_per_sample > 32)
            return juce::String ("is damaged: its FLAC stream information is not valid");

        // Frames past a known total are not taken: the stream information
        // says where the stream ends.
        placement = { (int) info->channels, info->bits_per_sample, claimedFrames.value_or (std::numeric_limits<int64>::max()) };
        Decoder::Frame f;
        while (decoder.next (f))
        {
            const auto before = placement.end;
            if (placement.take (f))
                markDamaged (before, f.start);
        }
        const bool errors = decoder.errors;
        const bool signatureChecked = std::any_of (std::begin (info->md5sum), std::end (info->md5sum), [] (auto b) { return b != 0; });
        const bool signatureMatches = decoder.finish();
        clean = ! errors && damaged.empty() && (! claimedFrames || placement.end == *claimedFrames);
        result.signatureMismatch = clean && signatureChecked && ! signatureMatches;
    }

    if (! bytes->setPosition (0))
        return juce::String ("cannot be read again");
    result.damaged = std::move (damaged);
    result.reader = std::make_unique<PlacedReader> (std::move (bytes), *info, placement.end);
    return {};
}
} // namespace FlacInput
