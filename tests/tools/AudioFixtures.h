#pragma once

// Audio files composed byte by byte, so that a test can give them the headers
// that recorders and streaming tools leave behind: sizes cut short, sizes
// unknown, RF64, sample formats no reader decodes.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace AudioFixtures
{
inline std::string le (juce::uint64 v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s += (char) (v >> (8 * i));
    return s;
}

inline std::string be (juce::uint64 v, int bytes)
{
    std::string s;
    for (int i = bytes; --i >= 0;)
        s += (char) (v >> (8 * i));
    return s;
}

// A chunk with its body padded to an even length; `size` overrides the size
// written in its header.
inline std::string chunk (const char* id, const std::string& body, bool bigEndian = false, std::optional<juce::uint64> size = {})
{
    const auto n = size.value_or (body.size());
    return std::string (id, 4) + (bigEndian ? be (n, 4) : le (n, 4)) + body + ((body.size() & 1) != 0 ? std::string (1, '\0') : "");
}

// A tone in 16-bit samples, interleaved, different in each channel.
inline std::string samples16 (int frames, int channels, bool bigEndian = false)
{
    std::string s;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto v = (juce::int16) std::lround (9000.0 * std::sin (2.0 * M_PI * i * (ch + 1) / 97.0));
            s += bigEndian ? be ((juce::uint16) v, 2) : le ((juce::uint16) v, 2);
        }
    return s;
}

// WAV.
inline std::string fmt (int tag, int channels, int bits, int blockAlign, int rate = 48000)
{
    return chunk ("fmt ", le ((juce::uint64) tag, 2) + le ((juce::uint64) channels, 2) + le ((juce::uint64) rate, 4)
                              + le ((juce::uint64) (rate * blockAlign), 4) + le ((juce::uint64) blockAlign, 2) + le ((juce::uint64) bits, 2));
}

inline std::string riff (const std::string& chunks, std::optional<juce::uint32> size = {})
{
    return "RIFF" + le (size.value_or ((juce::uint32) (4 + chunks.size())), 4) + "WAVE" + chunks;
}

// RF64: the sizes are in the ds64 chunk; the data chunk says "see ds64".
inline std::string rf64 (const std::string& chunksBeforeData, const std::string& audio, juce::uint64 frames)
{
    const auto ds64Bytes = 8 + 28;
    const juce::uint64 riffSize = 4 + ds64Bytes + chunksBeforeData.size() + 8 + audio.size();
    return "RF64" + le (0xffffffff, 4) + "WAVE" + chunk ("ds64", le (riffSize, 8) + le (audio.size(), 8) + le (frames, 8) + le (0, 4))
         + chunksBeforeData + "data" + le (0xffffffff, 4) + audio;
}

// AIFF: big-endian, the rate an 80-bit extended float.
inline std::string extended (int rate)
{
    int exponent = 0;
    while ((rate >> (exponent + 1)) != 0)
        ++exponent;
    return be ((juce::uint64) (16383 + exponent), 2) + be ((juce::uint64) rate << (63 - exponent), 8);
}

inline std::string comm (int channels, juce::uint32 frames, int bits, const char* compression = nullptr, int rate = 48000)
{
    auto body = be ((juce::uint64) channels, 2) + be (frames, 4) + be ((juce::uint64) bits, 2) + extended (rate);
    if (compression != nullptr)
        body += std::string (compression, 4) + std::string (2, '\0'); // an empty Pascal string, padded
    return chunk ("COMM", body, true);
}

inline std::string ssnd (const std::string& audio, std::optional<juce::uint64> size = {})
{
    return chunk ("SSND", be (0, 4) + be (0, 4) + audio, true, size);
}

inline std::string form (const std::string& chunks, const char* type = "AIFF")
{
    return "FORM" + be (4 + chunks.size(), 4) + std::string (type, 4) + chunks;
}

// FLAC of the same tone, encoded by the framework's writer.
inline std::string flac16 (int frames, int channels)
{
    juce::MemoryBlock block;
    {
        // Left-justified 32-bit integers, which the writer shifts down to 16 bits.
        std::vector<std::vector<int>> pcm ((size_t) channels, std::vector<int> ((size_t) frames));
        const auto bytes = samples16 (frames, channels);
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch)
                pcm[(size_t) ch][(size_t) i] = (juce::int16) juce::ByteOrder::littleEndianShort (bytes.data() + 2 * (i * channels + ch)) * 65536;
        std::vector<const int*> pointers;
        for (const auto& channel : pcm)
            pointers.push_back (channel.data());
        pointers.push_back (nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::FlacAudioFormat().createWriterFor (new juce::MemoryOutputStream (block, false), 48000.0, (unsigned) channels, 16, {}, 0));
        writer->write (pointers.data(), frames);
    }
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// The total number of samples in a FLAC stream's information block (0: unknown).
inline std::string withFlacTotal (std::string flac, juce::uint64 samples)
{
    constexpr size_t totalAt = 4 + 4 + 13; // "fLaC", the block header, then 13 bytes into the block
    flac[totalAt] = (char) ((flac[totalAt] & 0xf0) | (int) ((samples >> 32) & 0x0f));
    const auto low = be (samples & 0xffffffff, 4);
    flac.replace (totalAt + 1, 4, low);
    return flac;
}
// A FLAC stream whose stream information block comes twice.
inline std::string withSecondFlacInfo (const std::string& flac)
{
    auto first = flac.substr (4, 4 + 34);
    const auto second = first;
    first[0] = (char) (first[0] & 0x7f); // no longer the last metadata block
    return "fLaC" + first + second + flac.substr (4 + 4 + 34);
}

// A file with `count` bytes from `at` on inverted, as a bad sector or a
// damaged download leaves it.
inline std::string flipped (std::string file, size_t at, size_t count)
{
    for (size_t i = at; i < at + count && i < file.size(); ++i)
        file[i] = (char) ~file[i];
    return file;
}

// An AIFF marker: its identifier, position and name (a Pascal string, padded
// to an even length).
inline std::string marker (int identifier, juce::uint32 position, const std::string& name)
{
    auto pascal = std::string (1, (char) name.size()) + name;
    if (pascal.size() % 2 != 0)
        pascal += '\0';
    return be ((juce::uint64) identifier, 2) + be (position, 4) + pascal;
}

// An 8 KB AIFF whose marker count was mutated from 3 to 65535: a reader that
// trusts the count reads tens of thousands of markers out of the bytes that
// follow, and a writer that is handed them all stalls.
inline std::string explodingMarkers()
{
    constexpr int frames = 1800;
    const auto markers = chunk ("MARK", be (0xffff, 2) + marker (1, 100, "verse") + marker (2, 900, "chorus") + marker (3, 1500, "end"), true);
    return form (comm (2, frames, 16) + markers + ssnd (samples16 (frames, 2, true)));
}

// 32-bit samples in AIFF: integers, and floats in AIFF-C.
inline std::string aiff32 (int frames, bool isFloat)
{
    std::string audio;
    for (int i = 0; i < frames * 2; ++i)
    {
        const float v = 0.25f * (float) std::sin (0.01 * i);
        juce::uint32 bits;
        if (isFloat)
            std::memcpy (&bits, &v, 4);
        else
            bits = (juce::uint32) (juce::int32) std::lround (v * 2147483647.0);
        audio += be (bits, 4);
    }
    return isFloat ? form (comm (2, (juce::uint32) frames, 32, "fl32") + ssnd (audio), "AIFC")
                   : form (comm (2, (juce::uint32) frames, 32) + ssnd (audio));
}

// FLAC frames, found by their sync code and header checksum (CRC-8).
inline int flacCrc8 (const std::string& bytes, size_t from, size_t to)
{
    int crc = 0;
    for (size_t i = from; i < to; ++i)
    {
        crc ^= (unsigned char) bytes[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
    }
    return crc;
}

inline int flacCrc16 (const std::string& bytes)
{
    int crc = 0;
    for (const char c : bytes)
    {
        crc ^= (unsigned char) c << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x8005) & 0xffff : (crc << 1) & 0xffff;
    }
    return crc;
}

// The length of a frame header (without its CRC-8) at `at`, and of its coded
// frame number; 0 when there is none.
inline std::pair<size_t, size_t> flacHeaderLength (const std::string& f, size_t at)
{
    if (at + 16 > f.size() || (unsigned char) f[at] != 0xff || ((unsigned char) f[at + 1] & 0xfe) != 0xf8)
        return { 0, 0 };
    const auto first = (unsigned char) f[at + 4];
    size_t number = 1;
    if ((first & 0x80) != 0)
        while (number < 7 && (first & (0x80 >> number)) != 0)
            ++number;
    const int blockCode = (unsigned char) f[at + 2] >> 4, rateCode = (unsigned char) f[at + 2] & 15;
    const size_t length = 4 + number + (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode >= 13 && rateCode <= 14 ? 2 : 0);
    return { length, number };
}

inline std::vector<size_t> flacFrameStarts (const std::string& f)
{
    std::vector<size_t> starts;
    for (size_t at = 4; at + 16 < f.size(); ++at)
        if (const auto [length, number] = flacHeaderLength (f, at); length > 0 && flacCrc8 (f, at, at + length) == (unsigned char) f[at + length])
            starts.push_back (at);
    return starts;
}

// A FLAC stream without its frame `index`, cut out cleanly: no byte out of place.
inline std::string withoutFlacFrame (const std::string& f, size_t index)
{
    const auto starts = flacFrameStarts (f);
    return f.substr (0, starts[index]) + f.substr (starts[index + 1]);
}

// A FLAC stream whose frame `index` claims to be frame `number`, its
// checksums made to match: a crafted file.
inline std::string withFlacFrameNumber (const std::string& f, size_t index, juce::uint32 number)
{
    const auto starts = flacFrameStarts (f);
    const auto at = starts[index], end = starts[index + 1];
    const auto [length, codedLength] = flacHeaderLength (f, at);
    std::string coded; // the frame number in UTF-8's scheme
    if (number < 0x80)
        coded = std::string (1, (char) number);
    else
    {
        int n = 2; // bytes, which hold 5n + 1 bits
        while (n < 6 && number >= (1u << (5 * n + 1)))
            ++n;
        coded = std::string (1, (char) (((0xff00 >> n) & 0xff) | (number >> (6 * (n - 1)))));
        for (int k = 1; k < n; ++k)
            coded += (char) (0x80 | ((number >> (6 * (n - 1 - k))) & 0x3f));
    }
    auto header = f.substr (at, 4) + coded + f.substr (at + 4 + codedLength, length - 4 - codedLength);
    header += (char) flacCrc8 (header, 0, header.size());
    auto frame = header + f.substr (at + length + 1, end - 2 - (at + length + 1));
    const int crc = flacCrc16 (frame);
    frame += be ((juce::uint64) crc, 2);
    return f.substr (0, at) + frame + f.substr (end);
}

// The first `bytes` bytes of a file, as a recorder that stopped leaves it.
inline std::string cut (const std::string& file, size_t bytes) { return file.substr (0, bytes); }

// Files whose headers say something else than their contents, each with what
// rendering it must give: the frames rendered (the tone of samples16 from its
// start; -1: fewer than claimed, as many as decode) or 0 for a refusal, and a
// part of the warning or the refusal (none: no warning).
struct Damaged
{
    const char* name;
    std::string bytes;
    juce::int64 frames;
    const char* message;
};

inline constexpr int damagedFrames = 1000; // most of them hold this many stereo frames
inline constexpr int damagedFlacFrames = 20000;
inline const char* const damagedIxml = "<?xml version=\"1.0\"?><BWFXML><SCENE>9</SCENE><TAKE>4</TAKE></BWFXML>";

inline std::vector<Damaged> damagedFiles()
{
    constexpr int n = damagedFrames;
    const auto stereo16 = fmt (1, 2, 16, 4);
    const auto data = [] (juce::uint64 size, const std::string& audio) { return "data" + le (size, 4) + audio; };
    const auto wav = riff (stereo16 + data (2 * n * 4, samples16 (2 * n, 2)));
    const auto aiff = form (comm (2, 2 * n, 16) + ssnd (samples16 (2 * n, 2, true)));
    const auto flac = flac16 (damagedFlacFrames, 2);
    const std::string odd (3, '\x55'); // part of a frame
    return {
        { "intact.wav", riff (stereo16 + data (n * 4, samples16 (n, 2))), n, nullptr },
        { "cut.wav", cut (wav, 44 + n * 4 + 3), n, "is cut short: its header claims 2000 frames (0.04 s), the file holds 1000 (0.02 s); "
                                                   "the 1000 missing frames (0.02 s) were not rendered" },
        { "streamed.wav", riff (stereo16 + data (0xffffffff, samples16 (n, 2) + odd), 0xffffffff), n, nullptr },
        { "streamed-zero.wav", riff (stereo16 + data (0, samples16 (n, 2)), 0), n, nullptr },
        { "oversized.wav", riff (stereo16 + data (0x7ffffff0, samples16 (n, 2))), n, "is cut short: its header claims 536870908 frames" },
        { "cut-in-ixml.wav", cut (riff (stereo16 + data (n * 4, samples16 (n, 2)) + chunk ("iXML", damagedIxml)), 44 + n * 4 + 20), n,
          "its 'iXML' chunk is cut short and was left out" },
        { "rf64.wav", rf64 (stereo16 + chunk ("iXML", damagedIxml), samples16 (n, 2), n), n, nullptr },
        { "cut-form.aiff", cut (aiff, 12 + 26 + 16 + n * 4 + 3), n, "is cut short: its header claims 2000 frames" },
        { "short-sound.aiff", form (comm (2, 2 * n, 16) + ssnd (samples16 (n, 2, true)) + chunk ("ANNO", "said after the sound", true)), n,
          "is cut short: its header claims 2000 frames" },
        { "cut-stream.flac", cut (flac, flac.size() * 6 / 10), -1, "is cut short: its header claims 20000 frames" },
        { "unknown-length.flac", withFlacTotal (flac, 0), damagedFlacFrames, nullptr },
        { "two-infos.flac", withSecondFlacInfo (flac), 0, "is damaged: its FLAC stream information is given twice" },
        { "20-bit.wav", riff (fmt (1, 2, 20, 6) + data (n * 6, std::string (n * 6, '\x11'))), 0,
          "has 20-bit samples, which cannot be decoded (8, 16, 24 and 32-bit PCM and 32-bit float can)" },
        { "misaligned.wav", riff (fmt (1, 2, 24, 5) + data (n * 5, std::string (n * 5, '\x11'))), 0,
          "is damaged: its block alignment (5 bytes) contradicts its 2 channels of 24 bits (6 bytes per frame)" },
        { "two-data.wav", riff (stereo16 + data (n * 4, samples16 (n, 2)) + data (n * 4, samples16 (n, 2))), 0,
          "is damaged: it has two audio ('data') chunks" },
        { "adpcm.wav", riff (fmt (2, 2, 4, 2048) + data (4096, std::string (4096, '\x11'))), 0, "is compressed (WAV format 0x0002)" },
        { "12-bit.aiff", form (comm (2, n, 12) + ssnd (samples16 (n, 2, true))), 0, "has 12-bit samples" },
        { "ulaw.aifc", form (comm (2, n, 16, "ulaw") + ssnd (samples16 (n, 2, true)), "AIFC"), 0, "is compressed (AIFF-C 'ulaw')" },
        // Sample rates nothing here is made for (the loudness meter took 16
        // and 17 Hz, and then crashed).
        { "1-hz.wav", riff (fmt (1, 2, 16, 4, 1) + data (n * 4, samples16 (n, 2))), 0,
          "has a sample rate of 1 Hz, which cannot be rendered (rates from 8000 to 2822400 Hz can)" },
        { "16-hz.wav", riff (fmt (1, 2, 16, 4, 16) + data (n * 4, samples16 (n, 2))), 0, "has a sample rate of 16 Hz, which cannot be rendered" },
        { "17-hz.aiff", form (comm (2, n, 16, nullptr, 17) + ssnd (samples16 (n, 2, true))), 0, "has a sample rate of 17 Hz, which cannot be rendered" },
        { "7999-hz.wav", riff (fmt (1, 2, 16, 4, 7999) + data (n * 4, samples16 (n, 2))), 0, "has a sample rate of 7999 Hz" },
        { "8000-hz.wav", riff (fmt (1, 2, 16, 4, 8000) + data (n * 4, samples16 (n, 2))), n, nullptr },
    };
}
} // namespace AudioFixtures
