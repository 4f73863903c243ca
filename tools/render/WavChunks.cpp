/*
 * Swaps a finished WAV file's iXML chunk in place: old iXML chunks are renamed JUNK, the new one
 * is appended at the end and the RIFF size is rewritten.
 */
#include "WavChunks.h"

#include <cstring>
#include <vector>

namespace WavChunks
{
bool replaceIxml (RenderOutput& wav, const juce::MemoryBlock& ixml)
{
    auto fileSize = wav.getSize();
    const auto pad = (juce::int64) (ixml.getSize() & 1);
    char header[12];
    // An odd length would leave the new chunk misaligned, and the RIFF size field must still fit
    // in 32 bits after appending. For example, a 1000-byte file plus a 301-byte chunk and its pad
    // byte gives a size field of 1302.
    if (fileSize % 2 != 0 || fileSize + 8 + (juce::int64) ixml.getSize() + pad - 8 > 0xffffffffLL
        || ! wav.readAt (0, header, 12) || std::memcmp (header, "RIFF", 4) != 0 || std::memcmp (header + 8, "WAVE", 4) != 0)
        return false;

    std::vector<juce::int64> existing;
    for (juce::int64 at = 12; at + 8 <= fileSize;)
    {
        char chunk[8];
        if (! wav.readAt (at, chunk, 8))
            return false;
        if (std::memcmp (chunk, "iXML", 4) == 0)
            existing.push_back (at);
        const auto size = juce::ByteOrder::littleEndianInt (chunk + 4);
        // Chunks of odd size carry a pad byte that the length field leaves out.
        at += 8 + (juce::int64) size + (size & 1);
    }

    bool ok = true;
    for (const auto at : existing)
        ok = ok && wav.setPosition (at) && wav.write ("JUNK", 4);

    char chunkHeader[8];
    std::memcpy (chunkHeader, "iXML", 4);
    const auto size = juce::ByteOrder::swapIfBigEndian ((juce::uint32) ixml.getSize());
    std::memcpy (chunkHeader + 4, &size, 4);
    ok = ok && wav.setPosition (fileSize) && wav.write (chunkHeader, 8) && wav.write (ixml.getData(), ixml.getSize())
      && (pad == 0 || wav.writeByte (0));
    fileSize += 8 + (juce::int64) ixml.getSize() + pad;

    const auto riffSize = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (fileSize - 8));
    return ok && wav.setPosition (4) && wav.write (&riffSize, 4);
}
} // namespace WavChunks
