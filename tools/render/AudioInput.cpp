#include "AudioInput.h"

#include "FlacInput.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using juce::int64;
using juce::uint32;

// The "size unknown" a writer leaves in a header it could not go back to
// (a WAV streamed to a pipe).
constexpr uint32 unknownSize = 0xffffffffu;
constexpr int64 maxSize32 = 0xffffffffLL;

bool readAt (juce::InputStream& in, int64 at, void* dest, int n)
{
    return in.setPosition (at) && in.read (dest, n) == n;
}

bool isId (const void* bytes, const char* id) { return std::memcmp (bytes, id, 4) == 0; }

juce::String quoted (const void* id)
{
    juce::String s;
    for (int i = 0; i < 4; ++i)
    {
        const auto c = static_cast<const unsigned char*> (id)[i];
        s << juce::String::charToString (c >= 32 && c < 127 ? (juce::juce_wchar) c : (juce::juce_wchar) '?');
    }
    return "'" + s + "'";
}

void putLe32 (unsigned char* p, uint32 v) { for (int i = 0; i < 4; ++i) p[i] = (unsigned char) (v >> (8 * i)); }
void putLe64 (unsigned char* p, juce::uint64 v) { for (int i = 0; i < 8; ++i) p[i] = (unsigned char) (v >> (8 * i)); }
void putBe32 (unsigned char* p, uint32 v) { for (int i = 0; i < 4; ++i) p[i] = (unsigned char) (v >> (8 * (3 - i))); }

// A file made of pieces: bytes of its own and ranges of the source file. The
// reader sees only this view, never the source's own header.
class ViewStream final : public juce::InputStream
{
public:
    explicit ViewStream (std::unique_ptr<juce::InputStream> s) : source (std::move (s)) {}

    juce::InputStream& original() { return *source; }

    void addBytes (const void* data, size_t n)
    {
        pieces.push_back ({ total, (int64) n, -1, own.getSize() });
        own.append (data, n);
        total += (int64) n;
    }

    void addSource (int64 offset, int64 n)
    {
        if (n > 0)
        {
            pieces.push_back ({ total, n, offset, 0 });
            total += n;
        }
    }

    // A chunk: an 8-byte header of ours, the body from the source, and the
    // pad byte that keeps the next chunk at an even offset.
    void addChunk (const void* id, uint32 size, int64 bodyAt, bool bigEndian)
    {
        unsigned char header[8];
        std::memcpy (header, id, 4);
        bigEndian ? putBe32 (header + 4, size) : putLe32 (header + 4, size);
        addBytes (header, 8);
        addSource (bodyAt, size);
        addPad (size);
    }

    void addPad (int64 size)
    {
        if ((size & 1) != 0)
            addBytes ("", 1);
    }

    int64 getTotalLength() override { return total; }
    bool isExhausted() override { return position >= total; }
    int64 getPosition() override { return position; }
    bool setPosition (int64 p) override
    {
        position = juce::jlimit ((int64) 0, total, p);
        return true;
    }

    int read (void* dest, int n) override
    {
        auto* out = static_cast<char*> (dest);
        int done = 0;
        while (done < n && position < total)
        {
            const auto& piece = *std::prev (std::upper_bound (pieces.begin(), pieces.end(), position,
                                                              [] (int64 p, const Piece& x) { return p < x.start; }));
            const auto within = position - piece.start;
            const int wanted = (int) std::min ((int64) (n - done), piece.length - within);
            int got = wanted;
            if (piece.sourceAt < 0)
                std::memcpy (out + done, static_cast<const char*> (own.getData()) + piece.ownAt + within, (size_t) wanted);
            else if (! source->setPosition (piece.sourceAt + within) || (got = source->read (out + done, wanted)) < 0)
                got = 0;
            done += got;
            position += got;
            if (got < wanted)
                break; // the source ended early (it shrank while being read)
        }
        return done;
    }

private:
    struct Piece
    {
        int64 start, length;
        int64 sourceAt; // -1: own bytes
        size_t ownAt;
    };

    std::unique_ptr<juce::InputStream> source;
    juce::MemoryBlock own;
    std::vector<Piece> pieces;
    int64 total = 0, position = 0;
};

// What a container says about its audio.
struct Plan
{
    std::unique_ptr<juce::AudioFormat> format;
    int channels = 0;
    std::optional<int64> claimedFrames; // empty: the header does not know
    int64 presentFrames = -1;           // -1: known only once decoded (FLAC)
};

// The rates a file may have: the engine is made for 8 kHz and up, and the
// loudness meter takes no more than 2822.4 kHz (below 20 Hz it takes rates it
// then fails on).
std::optional<juce::String> checkRate (double rate)
{
    if (! (std::isfinite (rate) && rate > 0.0))
        return juce::String ("has no valid sample rate");
    const auto hz = [] (double r) { return r == std::floor (r) ? juce::String ((int64) r) : juce::String (r, 3); };
    if (rate < minRenderRate || rate > maxRenderRate)
        return "has a sample rate of " + hz (rate) + " Hz, which cannot be rendered (rates from " + hz (minRenderRate) + " to "
             + hz (maxRenderRate) + " Hz can)";
    return {};
}

juce::String cannotDecode (const juce::String& what)
{
    return what + ", which cannot be decoded (8, 16, 24 and 32-bit PCM and 32-bit float can)";
}

bool isPcmDepth (int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// Chunks the framework's WAV reader turns into metadata, carried into the view.
bool isWavMetadata (const unsigned char* id)
{
    for (const char* name : { "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn" })
        if (isId (id, name))
            return true;
    return false;
}

struct Chunk
{
    unsigned char id[4];
    int64 bodyAt;
    uint32 size;
    std::optional<juce::uint16> heldCount; // a count of entries that replaces the chunk's own (AIFF markers, comments)
};

// What tells the two containers' chunks apart: RIFF WAVE is little-endian,
// its format in 'fmt ' and its audio in 'data'; AIFF is big-endian, with
// 'COMM' and 'SSND'. The rules of the walk are the same for both.
struct Container
{
    bool bigEndian;
    const char* formatId;
    const char* formatName; // in the messages: "format ('fmt ')"
    const char* audioId;
    const char* audioName;
    bool (*isMetadata) (const unsigned char* id);
};

// The chunks a walk found.
struct Chunks
{
    std::optional<Chunk> format;
    std::vector<Chunk> metadata;
    bool hasAudio = false;
};

// Walks the chunks from `at` to `end` (the container's end, at most the
// file's). The audio chunk is handed to `audio`, which refuses it or says
// where the next chunk begins; none when the audio runs to the end of the file
// (or past it), where the walk ends. A chunk cut short by the end of the file
// ends the walk as well, with a warning when the reader would have used it.
// A container has one format chunk and one audio chunk.
template <typename AudioChunk>
std::optional<juce::String> walkChunks (juce::InputStream& in, int64 at, int64 end, int64 total, const Container& c, Chunks& found,
                                        juce::StringArray& warnings, AudioChunk&& audio)
{
    while (at + 8 <= end)
    {
        Chunk chunk;
        unsigned char header[8];
        if (! readAt (in, at, header, 8))
            break;
        std::memcpy (chunk.id, header, 4);
        chunk.size = c.bigEndian ? juce::ByteOrder::bigEndianInt (header + 4) : juce::ByteOrder::littleEndianInt (header + 4);
        chunk.bodyAt = at + 8;

        if (isId (chunk.id, c.audioId))
        {
            if (found.hasAudio)
                return "is damaged: it has two " + juce::String (c.audioName) + " chunks";
            found.hasAudio = true;
            std::optional<int64> next;
            if (auto refusal = audio (chunk, next))
                return refusal;
            if (! next)
                break;
            at = *next;
            continue;
        }

        const bool isFormat = isId (chunk.id, c.formatId);
        if (chunk.bodyAt + chunk.size > total)
        {
            if (isFormat || c.isMetadata (chunk.id))
                warnings.add ("its " + quoted (chunk.id) + " chunk is cut short and was left out");
            break;
        }
        if (isFormat)
        {
            if (found.format)
                return "is damaged: it has two " + juce::String (c.formatName) + " chunks";
            found.format = chunk;
        }
        else if (c.isMetadata (chunk.id))
        {
            found.metadata.push_back (chunk);
        }
        at = chunk.bodyAt + chunk.size + (chunk.size & 1);
    }

    if (! found.format)
        return "is damaged: it has no " + juce::String (c.formatName) + " chunk";
    if (! found.hasAudio)
        return "is damaged: it has no " + juce::String (c.audioName) + " chunk";
    return {};
}

int64 chunkBytes (uint32 size) { return 8 + (int64) size + (size & 1); }

// The metadata chunks in the view, as found.
int64 metadataBytes (const Chunks& found)
{
    int64 bytes = 0;
    for (const auto& c : found.metadata)
        bytes += chunkBytes (c.size);
    return bytes;
}

void addMetadata (ViewStream& view, const Chunks& found, bool bigEndian)
{
    for (const auto& c : found.metadata)
    {
        if (! c.heldCount)
        {
            view.addChunk (c.id, c.size, c.bodyAt, bigEndian);
            continue;
        }
        unsigned char header[8 + 2];
        std::memcpy (header, c.id, 4);
        putBe32 (header + 4, c.size);
        header[8] = (unsigned char) (*c.heldCount >> 8);
        header[9] = (unsigned char) (*c.heldCount & 0xff);
        view.addBytes (header, sizeof (header));
        view.addSource (c.bodyAt + 2, (int64) c.size - 2);
        view.addPad (c.size);
    }
}

// RIFF WAVE and RF64.
std::optional<juce::String> planWav (ViewStream& view, int64 total, Plan& plan, AudioInput& result)
{
    auto& in = view.original();
    unsigned char head[12];
    if (! readAt (in, 0, head, 12) || ! isId (head + 8, "WAVE"))
        return juce::String ("not a WAV, AIFF or FLAC file, or damaged");
    const bool rf64 = isId (head, "RF64");

    std::optional<int64> riffSize, ds64DataSize;
    int64 at = 12;
    if (rf64)
    {
        unsigned char ds64[8 + 16];
        if (! readAt (in, 12, ds64, (int) sizeof (ds64)) || ! isId (ds64, "ds64") || juce::ByteOrder::littleEndianInt (ds64 + 4) < 16)
            return juce::String ("is damaged: an RF64 file needs a 'ds64' chunk first");
        const auto known = [] (juce::uint64 v) { return v != 0 && v != ~(juce::uint64) 0 ? std::optional<int64> ((int64) std::min (v, (juce::uint64) 1 << 62)) : std::nullopt; };
        riffSize = known (juce::ByteOrder::littleEndianInt64 (ds64 + 8));
        ds64DataSize = known (juce::ByteOrder::littleEndianInt64 (ds64 + 16));
        const auto size = juce::ByteOrder::littleEndianInt (ds64 + 4);
        at = 12 + 8 + (int64) size + (size & 1);
    }
    else if (const auto size = juce::ByteOrder::littleEndianInt (head + 4); size != 0 && size != unknownSize)
    {
        riffSize = size;
    }
    const int64 riffEnd = riffSize ? std::min (8 + *riffSize, total) : total;

    static constexpr Container riffWave { false, "fmt ", "format ('fmt ')", "data", "audio ('data')", isWavMetadata };
    Chunks found;
    std::optional<int64> dataAt, claimedBytes;
    auto audio = [&] (const Chunk& c, std::optional<int64>& next) -> std::optional<juce::String>
    {
        dataAt = c.bodyAt;
        if (rf64 && c.size == unknownSize)
            claimedBytes = ds64DataSize;
        else if (c.size == unknownSize || (c.size == 0 && (! riffSize || 8 + *riffSize <= c.bodyAt)))
            claimedBytes.reset(); // streamed: the audio runs to the end of the file
        else
            claimedBytes = c.size;
        if (claimedBytes && c.bodyAt + *claimedBytes <= total)
            next = c.bodyAt + *claimedBytes + (*claimedBytes & 1);
        return {};
    };
    if (auto refusal = walkChunks (in, at, riffEnd, total, riffWave, found, result.warnings, audio))
        return refusal;
    const auto& fmt = found.format;

    for (const auto& c : found.metadata)
        if (isId (c.id, "iXML") && c.size > 0)
        {
            result.ixml.setSize (c.size);
            if (! readAt (in, c.bodyAt, result.ixml.getData(), (int) c.size))
                result.ixml.reset();
            break;
        }

    unsigned char f[40] = {};
    if (fmt->size < 16 || ! readAt (in, fmt->bodyAt, f, (int) std::min<uint32> (fmt->size, 40)))
        return juce::String ("is damaged: its format chunk is too short");
    const int tag = juce::ByteOrder::littleEndianShort (f);
    const int channels = juce::ByteOrder::littleEndianShort (f + 2);
    const auto rate = juce::ByteOrder::littleEndianInt (f + 4);
    const int blockAlign = juce::ByteOrder::littleEndianShort (f + 12);
    const int bits = juce::ByteOrder::littleEndianShort (f + 14);

    bool isFloat = tag == 3;
    if (tag == 0xfffe) // WAVE_FORMAT_EXTENSIBLE: the sub-format says what the samples are
    {
        static constexpr unsigned char guidTail[] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        static constexpr unsigned char ambisonicPcm[] = { 0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xd3, 0x11,
                                                          0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };
        if (fmt->size < 40)
            return juce::String ("is damaged: its extensible format chunk is too short");
        const auto sub = juce::ByteOrder::littleEndianInt (f + 24);
        const bool standard = std::memcmp (f + 28, guidTail, sizeof (guidTail)) == 0;
        isFloat = standard && sub == 3;
        if (! (standard && (sub == 1 || sub == 3)) && std::memcmp (f + 24, ambisonicPcm, 16) != 0)
            return cannotDecode ("has samples in a format of its own (extensible sub-format " + juce::String::toHexString ((int) sub) + ")");
    }
    else if (tag != 1 && tag != 3)
    {
        return "is compressed (WAV format 0x" + juce::String::toHexString (tag).paddedLeft ('0', 4)
             + "), which cannot be decoded (PCM and 32-bit float can)";
    }

    if (isFloat && bits != 32)
        return cannotDecode ("has " + juce::String (bits) + "-bit float samples");
    if (! isPcmDepth (bits))
        return cannotDecode ("has " + juce::String (bits) + "-bit samples");
    if (channels > 0 && blockAlign != channels * bits / 8)
        return "is damaged: its block alignment (" + juce::String (blockAlign) + " bytes) contradicts its "
             + juce::String (channels) + " channels of " + juce::String (bits) + " bits (" + juce::String (channels * bits / 8)
             + " bytes per frame)";
    if (rate == 0 || rate > (uint32) std::numeric_limits<int>::max())
        return juce::String ("has no valid sample rate");

    plan.format = std::make_unique<juce::WavAudioFormat>();
    plan.channels = channels;
    if (channels < 1)
        return {};

    const int64 available = total - *dataAt;
    const int64 present = claimedBytes ? std::min (*claimedBytes, available) : available;
    if (claimedBytes)
        plan.claimedFrames = *claimedBytes / blockAlign;
    plan.presentFrames = present / blockAlign;
    const int64 frames = plan.claimedFrames ? std::min (*plan.claimedFrames, plan.presentFrames) : plan.presentFrames;
    const int64 dataBytes = frames * blockAlign;

    // The view: the format chunk, the metadata chunks and the audio that is
    // there, in a RIFF header, or an RF64 one when the audio outgrows it.
    const int64 chunksBytes = chunkBytes (fmt->size) + metadataBytes (found);
    const int64 riffBytes = 4 + chunksBytes + 8 + dataBytes + (dataBytes & 1);
    const bool viewIsRf64 = riffBytes + 36 > maxSize32;

    unsigned char header[12 + 36];
    std::memcpy (header, viewIsRf64 ? "RF64" : "RIFF", 4);
    putLe32 (header + 4, viewIsRf64 ? unknownSize : (uint32) riffBytes);
    std::memcpy (header + 8, "WAVE", 4);
    if (viewIsRf64)
    {
        std::memcpy (header + 12, "ds64", 4);
        putLe32 (header + 16, 28);
        putLe64 (header + 20, (juce::uint64) (riffBytes + 36));
        putLe64 (header + 28, (juce::uint64) dataBytes);
        putLe64 (header + 36, (juce::uint64) frames);
        putLe32 (header + 44, 0);
    }
    view.addBytes (header, viewIsRf64 ? sizeof (header) : 12);
    view.addChunk (fmt->id, fmt->size, fmt->bodyAt, false);
    addMetadata (view, found, false);
    unsigned char dataHeader[8];
    std::memcpy (dataHeader, "data", 4);
    putLe32 (dataHeader + 4, viewIsRf64 ? unknownSize : (uint32) dataBytes);
    view.addBytes (dataHeader, 8);
    view.addSource (*dataAt, dataBytes);
    view.addPad (dataBytes);
    return {};
}

// Chunks the framework's AIFF reader turns into metadata (markers, comments,
// instrument, loop and category information).
bool isAiffMetadata (const unsigned char* id)
{
    for (const char* name : { "MARK", "COMT", "INST", "basc", "cate" })
        if (isId (id, name))
            return true;
    return false;
}

// An AIFF marker ('MARK') or comment ('COMT') chunk begins with the number of
// its entries, which the reader takes at its word: it reads on past the chunk
// for as many as it says, and a damaged count of a few bytes becomes tens of
// thousands of markers made of whatever follows. The count is held to the
// entries the chunk's body holds.
void holdEntryCount (juce::InputStream& in, Chunk& c, juce::StringArray& warnings)
{
    const bool markers = isId (c.id, "MARK");
    if (! (markers || isId (c.id, "COMT")) || c.size < 2)
        return;
    juce::MemoryBlock block (c.size);
    if (! readAt (in, c.bodyAt, block.getData(), (int) c.size))
        return;
    const auto* body = static_cast<const unsigned char*> (block.getData());
    const int claimed = (body[0] << 8) | body[1];
    int held = 0;
    for (size_t at = 2; held < claimed; ++held)
    {
        // A marker: identifier, position and a Pascal string padded to an even
        // length; a comment: time, marker, and a text of its own length.
        size_t entry;
        if (markers)
            entry = at + 7 <= c.size ? 7 + body[at + 6] + ((body[at + 6] & 1) == 0 ? 1 : 0) : SIZE_MAX;
        else
        {
            const size_t length = at + 8 <= c.size ? (size_t) ((body[at + 6] << 8) | body[at + 7]) : SIZE_MAX;
            entry = length == SIZE_MAX ? SIZE_MAX : 8 + length + (length & 1);
        }
        if (entry == SIZE_MAX || at + entry > c.size)
            break;
        at += entry;
    }
    if (held < claimed)
    {
        c.heldCount = (juce::uint16) held;
        warnings.add ("its " + quoted (c.id) + " chunk claims " + juce::String (claimed) + (markers ? " markers" : " comments")
                      + " and holds " + juce::String (held) + "; the others were left out");
    }
}

// AIFF and AIFF-C.
std::optional<juce::String> planAiff (ViewStream& view, int64 total, Plan& plan, AudioInput& result)
{
    auto& in = view.original();
    unsigned char head[12];
    if (! readAt (in, 0, head, 12) || ! (isId (head + 8, "AIFF") || isId (head + 8, "AIFC")))
        return juce::String ("not a WAV, AIFF or FLAC file, or damaged");
    const auto formSize = juce::ByteOrder::bigEndianInt (head + 4);
    const int64 formEnd = formSize != 0 && formSize != unknownSize ? std::min (8 + (int64) formSize, total) : total;

    static constexpr Container aiff { true, "COMM", "common ('COMM')", "SSND", "sound data ('SSND')", isAiffMetadata };
    Chunks found;
    std::optional<int64> dataAt, claimedBytes;
    auto audio = [&] (const Chunk& c, std::optional<int64>& next) -> std::optional<juce::String>
    {
        unsigned char offset[4] = {};
        readAt (in, c.bodyAt, offset, 4); // a chunk cut before its offset holds no audio
        dataAt = c.bodyAt + 8 + juce::ByteOrder::bigEndianInt (offset);
        if (c.size == 0 || c.size == unknownSize)
            claimedBytes.reset(); // streamed: the sound runs to the end of the file
        else if (c.size < 8 || c.bodyAt + c.size < *dataAt)
            return juce::String ("is damaged: its sound data ('SSND') chunk is too short for its own offset");
        else
            claimedBytes = c.bodyAt + c.size - *dataAt;
        if (claimedBytes && c.bodyAt + c.size <= total)
            next = c.bodyAt + c.size + (c.size & 1);
        return {};
    };
    if (auto refusal = walkChunks (in, 12, formEnd, total, aiff, found, result.warnings, audio))
        return refusal;
    const auto& comm = found.format;
    for (auto& c : found.metadata)
        holdEntryCount (in, c, result.warnings);

    // The reader takes a compression type from any COMM chunk longer than 18
    // bytes (AIFF-C's), so one of 19 to 21 bytes would have it read the next
    // chunk.
    juce::MemoryBlock body;
    if (comm->size < 18 || (comm->size > 18 && comm->size < 22))
        return juce::String ("is damaged: its common ('COMM') chunk has the wrong size");
    body.setSize (comm->size);
    if (! readAt (in, comm->bodyAt, body.getData(), (int) comm->size))
        return juce::String ("is damaged: its common ('COMM') chunk cannot be read");
    auto* b = static_cast<unsigned char*> (body.getData());
    const int channels = juce::ByteOrder::bigEndianShort (b);
    const auto claimedFrames = juce::ByteOrder::bigEndianInt (b + 2);
    const int bits = juce::ByteOrder::bigEndianShort (b + 6);

    bool isFloat = false;
    if (comm->size > 18)
    {
        const auto* type = b + 18;
        if (isId (type, "fl32") || isId (type, "FL32"))
            isFloat = true;
        else if (! (isId (type, "NONE") || isId (type, "twos") || isId (type, "sowt")))
            return "is compressed (AIFF-C " + quoted (type) + "), which cannot be decoded (PCM and 32-bit float can)";
    }
    if (isFloat && bits != 32)
        return cannotDecode ("has " + juce::String (bits) + "-bit float samples");
    if (! isPcmDepth (bits))
        return cannotDecode ("has " + juce::String (bits) + "-bit samples");

    plan.format = std::make_unique<juce::AiffAudioFormat>();
    plan.channels = channels;
    if (channels < 1)
        return {};

    const int64 bytesPerFrame = channels * bits / 8;
    const int64 available = std::max ((int64) 0, total - *dataAt);
    plan.presentFrames = (claimedBytes ? std::min (*claimedBytes, available) : available) / bytesPerFrame;
    if (claimedFrames != unknownSize && (claimedFrames != 0 || claimedBytes))
        plan.claimedFrames = claimedFrames;
    else if (claimedBytes)
        plan.claimedFrames = *claimedBytes / bytesPerFrame;
    const int64 frames = plan.claimedFrames ? std::min (*plan.claimedFrames, plan.presentFrames) : plan.presentFrames;
    const int64 dataBytes = frames * bytesPerFrame;

    const int64 formBytes = 4 + chunkBytes (comm->size) + metadataBytes (found) + 16 + dataBytes + (dataBytes & 1);
    if (formBytes > maxSize32)
        return juce::String ("holds more sound than an AIFF file can describe");

    unsigned char header[12];
    std::memcpy (header, "FORM", 4);
    putBe32 (header + 4, (uint32) formBytes);
    std::memcpy (header + 8, head + 8, 4);
    view.addBytes (header, 12);
    putBe32 (b + 2, (uint32) frames);
    unsigned char commHeader[8];
    std::memcpy (commHeader, "COMM", 4);
    putBe32 (commHeader + 4, comm->size);
    view.addBytes (commHeader, 8);
    view.addBytes (body.getData(), body.getSize());
    view.addPad (comm->size);
    addMetadata (view, found, true);
    unsigned char ssnd[16] = {};
    std::memcpy (ssnd, "SSND", 4);
    putBe32 (ssnd + 4, (uint32) (8 + dataBytes));
    view.addBytes (ssnd, 16); // offset and block size 0: the sound follows
    view.addSource (*dataAt, dataBytes);
    view.addPad (dataBytes);
    return {};
}

// FLAC: the stream information's total number of samples is a claim that only
// decoding can check (FlacInput decodes the stream once and compares).
std::optional<juce::String> planFlac (juce::InputStream& in, Plan& plan)
{
    int64 start = 0;
    unsigned char id3[10];
    if (readAt (in, 0, id3, 10) && std::memcmp (id3, "ID3", 3) == 0)
    {
        // An ID3v2 tag before the stream, which the decoder skips as well.
        const int64 size = ((int64) (id3[6] & 0x7f) << 21) | ((id3[7] & 0x7f) << 14) | ((id3[8] & 0x7f) << 7) | (id3[9] & 0x7f);
        start = 10 + size + ((id3[5] & 0x10) != 0 ? 10 : 0);
    }

    unsigned char head[8 + 34];
    if (! readAt (in, start, head, (int) sizeof (head)) || ! isId (head, "fLaC"))
        return juce::String ("not a WAV, AIFF or FLAC file, or damaged");
    const int blockLength = (head[5] << 16) | (head[6] << 8) | head[7];
    if ((head[4] & 0x7f) != 0 || blockLength < 34)
        return juce::String ("is damaged: its FLAC stream information is missing");

    // A second stream information block would be taken as the stream's
    // information again, its claimed length and channels with it.
    bool lastBlock = (head[4] & 0x80) != 0;
    for (int64 at = start + 8 + blockLength; ! lastBlock;)
    {
        unsigned char block[4];
        if (! readAt (in, at, block, 4))
            break; // cut short in its metadata: the decoder decides
        if ((block[0] & 0x7f) == 0)
            return juce::String ("is damaged: its FLAC stream information is given twice");
        lastBlock = (block[0] & 0x80) != 0;
        at += 4 + ((block[1] << 16) | (block[2] << 8) | block[3]);
    }

    const auto* info = head + 8;
    const auto samples = ((juce::uint64) (info[13] & 0x0f) << 32) | juce::ByteOrder::bigEndianInt (info + 14);
    plan.channels = ((info[12] >> 1) & 7) + 1;
    if (samples != 0)
        plan.claimedFrames = (int64) samples;
    return {};
}

juce::String describeSamples (int64 from, int64 to, double rate)
{
    return "samples " + juce::String (from) + " to " + juce::String (to - 1) + " (" + juce::String ((double) from / rate, 3) + " s to "
         + juce::String ((double) to / rate, 3) + " s)";
}

// One warning for the ranges a damaged FLAC stream lost.
juce::String describeDamage (const std::vector<std::pair<int64, int64>>& ranges, double rate)
{
    constexpr size_t listed = 4;
    juce::StringArray parts;
    int64 total = 0;
    for (size_t i = 0; i < ranges.size(); ++i)
    {
        total += ranges[i].second - ranges[i].first;
        if (i < listed)
            parts.add (describeSamples (ranges[i].first, ranges[i].second, rate));
    }
    if (ranges.size() > listed)
        parts.add ("and " + juce::String (ranges.size() - listed) + " more ranges");
    return "is damaged: " + juce::String (total) + " samples could not be decoded, " + parts.joinIntoString (", ")
         + "; they are silent in the output, and every other sample is in its place";
}
} // namespace

std::optional<juce::String> openAudioInput (std::unique_ptr<juce::InputStream> bytes, AudioInput& result)
{
    result = {};
    const int64 total = bytes->getTotalLength();
    unsigned char magic[4] = {};
    const bool hasMagic = readAt (*bytes, 0, magic, 4);

    Plan plan;
    std::optional<juce::String> refusal;
    if (hasMagic && (isId (magic, "fLaC") || std::memcmp (magic, "ID3", 3) == 0))
    {
        refusal = planFlac (*bytes, plan);
        if (refusal)
            return refusal;
        if (plan.channels < 1 || plan.channels > 2)
            return "has " + juce::String (plan.channels) + " channels; only mono and stereo are supported";
        FlacInput::Opened flac;
        if (const auto failure = FlacInput::open (std::move (bytes), plan.claimedFrames, flac))
            return failure;
        result.reader = std::move (flac.reader);
        if (const auto r = checkRate (result.reader->sampleRate))
            return r;
        if (! flac.damaged.empty())
            result.warnings.add (describeDamage (flac.damaged, result.reader->sampleRate));
        if (flac.signatureMismatch)
            result.warnings.add ("its audio differs from the MD5 signature in its stream information, although every frame "
                                 "decoded cleanly: it may be damaged in a way its frame checksums do not show; rendered as decoded");
    }
    else
    {
        auto view = std::make_unique<ViewStream> (std::move (bytes));
        if (hasMagic && (isId (magic, "RIFF") || isId (magic, "RF64")))
            refusal = planWav (*view, total, plan, result);
        else if (hasMagic && isId (magic, "FORM"))
            refusal = planAiff (*view, total, plan, result);
        else
            refusal = juce::String ("not a WAV, AIFF or FLAC file, or damaged");
        if (refusal)
            return refusal;
        if (plan.channels < 1 || plan.channels > 2)
            return "has " + juce::String (plan.channels) + " channels; only mono and stereo are supported";

        result.reader.reset (plan.format->createReaderFor (view.release(), true));
        if (result.reader == nullptr)
            return juce::String ("not a WAV, AIFF or FLAC file, or damaged");
        if (const auto r = checkRate (result.reader->sampleRate))
            return r;
    }
    if ((int) result.reader->numChannels != plan.channels)
        return juce::String ("is damaged: its channel count is given twice, differently");

    const int64 present = plan.presentFrames >= 0 ? plan.presentFrames : std::max ((int64) 0, result.reader->lengthInSamples);
    const int64 frames = plan.claimedFrames ? std::min (*plan.claimedFrames, present) : present;
    result.framesMissing = plan.claimedFrames ? *plan.claimedFrames - frames : 0;
    result.reader->lengthInSamples = frames;
    if (frames == 0)
        return result.framesMissing > 0 ? "is cut short before its first sample (its header claims "
                                              + juce::String (result.framesMissing) + " frames)"
                                        : juce::String ("is empty (no samples)");
    return {};
}
