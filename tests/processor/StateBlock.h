#pragma once

#include <juce_core/juce_core.h>

#include <optional>

#include <string>

// A saved-state block as the framework writes it: "VC2!", the text length (or
// the one given, to make broken blocks), the text's bytes and a zero byte
// (left off when asked, as in a block cut short). The bytes need not be UTF-8.
inline juce::MemoryBlock stateBlockFromBytes (const std::string& bytes, std::optional<juce::uint32> lengthField = {},
                                              bool zeroByte = true)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) lengthField.value_or ((juce::uint32) bytes.size()));
    out.write (bytes.data(), bytes.size());
    if (zeroByte)
        out.writeByte (0);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock stateBlock (const juce::String& xml, std::optional<juce::uint32> lengthField = {})
{
    return stateBlockFromBytes (xml.toStdString(), lengthField);
}
