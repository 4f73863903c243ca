#pragma once

#include <juce_core/juce_core.h>

// Screens a saved-state block before the framework's XML parser sees it.
//
// That parser is recursive: a block nested some tens of thousands of elements
// deep overflows the stack and takes the whole host down, and a document type
// declaration lets it expand entities without limit. No state this plug-in
// writes comes near either (its own state is two levels deep), so blocks that
// could only be hostile or broken are refused here, with a linear scan that
// does not recurse.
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
} // namespace StateGuard
