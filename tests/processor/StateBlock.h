#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// A saved-state block as the framework writes it: "VC2!", the text length (or
// the one given, to make broken blocks), the UTF-8 text and a zero byte.
inline juce::MemoryBlock stateBlock (const juce::String& xml, std::optional<juce::uint32> lengthField = {})
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    const auto utf8 = xml.toStdString();
    out.writeInt ((int) lengthField.value_or ((juce::uint32) utf8.size()));
    out.write (utf8.data(), utf8.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}
