#pragma once

#include <juce_core/juce_core.h>

// Screens a saved-state block before the framework's XML parser sees it.
//
// That parser is recursive: a block nested some tens of thousands of elements
// deep overflows the stack and takes the whole host down, and entities declared
// in a document type declaration expand into more elements. It also walks the
// text as UTF-8 without checking it, so a broken sequence makes it read past
// the block. The plug-in never writes anything like this (its own state is two
// levels deep, valid UTF-8, without declarations), so such blocks are refused
// here, with a linear scan that does not recurse.
namespace StateGuard
{
// Deepest element nesting accepted. The plug-in's own state is two levels deep;
// the rest is room for children that other builds may have kept.
inline constexpr int maxNestingDepth = 64;

// Longest XML text accepted, in bytes. A real state is well under 1 KB.
inline constexpr int maxTextBytes = 1 << 20;

// True when the block may be handed to the XML parser. Blocks that the parser
// would not read at all (too short, wrong magic, bad length) pass: they are
// ignored later in the usual way.
bool isSafeToParse (const void* data, int sizeInBytes);

// The same test on XML text as the parser will see it.
bool isSafeToParse (const juce::String& xmlText);

// True when an element of the parsed tree names an attribute twice, which XML
// does not allow and the framework's value tree reads inconsistently (the
// first one counts, the last one is saved).
bool hasRepeatedAttributes (const juce::XmlElement& root);
} // namespace StateGuard
