#include "WavChunks.h"

#include <cstring>
#include <fstream>
#include <functional>

namespace
{
using ChunkVisitor = std::function<bool (const char* id, std::streamoff headerAt, juce::uint32 size)>;

// Calls visit for each chunk of a RIFF WAVE file until it returns false;
// false when the file is not one.
bool forEachChunk (std::istream& in, std::streamoff fileSize, const ChunkVisitor& visit)
{
    char header[12];
    in.seekg (0);
    if (! in.read (header, 12) || std::memcmp (header, "RIFF", 4) != 0 || std::memcmp (header + 8, "WAVE", 4) != 0)
        return false;

    for (std::streamoff at = 12; at + 8 <= fileSize;)
    {
        char chunk[8];
        in.seekg (at);
        if (! in.read (chunk, 8))
            return false;
        const auto size = juce::ByteOrder::littleEndianInt (chunk + 4);
        if (! visit (chunk, at, size))
            return true;
        at += 8 + (std::streamoff) size + (size & 1);
    }
    return true;
}

std::streamoff sizeOf (const juce::File& file) { return (std::streamoff) file.getSize(); }
} // namespace

namespace WavChunks
{
juce::MemoryBlock readIxml (const juce::File& wav)
{
    juce::MemoryBlock ixml;
    std::ifstream in (wav.getFullPathName().toStdString(), std::ios::binary);
    const auto fileSize = sizeOf (wav);
    forEachChunk (in, fileSize, [&] (const char* id, std::streamoff at, juce::uint32 size)
    {
        if (std::memcmp (id, "iXML", 4) != 0)
            return true;
        if (at + 8 + (std::streamoff) size <= fileSize)
        {
            ixml.setSize (size);
            in.seekg (at + 8);
            if (! in.read (static_cast<char*> (ixml.getData()), (std::streamsize) size))
                ixml.reset();
        }
        return false;
    });
    return ixml;
}

bool replaceIxml (const juce::File& wav, const juce::MemoryBlock& ixml)
{
    std::fstream file (wav.getFullPathName().toStdString(), std::ios::binary | std::ios::in | std::ios::out);
    auto fileSize = sizeOf (wav);
    const auto pad = (std::streamoff) (ixml.getSize() & 1);
    if (! file || fileSize % 2 != 0 || fileSize + 8 + (std::streamoff) ixml.getSize() + pad - 8 > 0xffffffffLL)
        return false;

    std::vector<std::streamoff> existing;
    if (! forEachChunk (file, fileSize, [&] (const char* id, std::streamoff at, juce::uint32)
        {
            if (std::memcmp (id, "iXML", 4) == 0)
                existing.push_back (at);
            return true;
        }))
        return false;

    file.clear();
    for (const auto at : existing)
    {
        file.seekp (at);
        file.write ("JUNK", 4);
    }

    char header[8];
    std::memcpy (header, "iXML", 4);
    const auto size = juce::ByteOrder::swapIfBigEndian ((juce::uint32) ixml.getSize());
    std::memcpy (header + 4, &size, 4);
    file.seekp (fileSize);
    file.write (header, 8);
    file.write (static_cast<const char*> (ixml.getData()), (std::streamsize) ixml.getSize());
    if (pad != 0)
        file.put ('\0');
    fileSize += 8 + (std::streamoff) ixml.getSize() + pad;

    const auto riffSize = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (fileSize - 8));
    file.seekp (4);
    file.write (reinterpret_cast<const char*> (&riffSize), 4);
    file.flush();
    return (bool) file;
}
} // namespace WavChunks
